#pragma once

#include "logging/log_writer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vestla {

// 10000 kilobytes.
inline constexpr std::uint64_t DefaultMaxLogFileSize = 10'240'000;

struct TLogWriterSettings {
    std::filesystem::path Folder; // created with every missing level
    std::string ProgramName;      // without extension: names the log files
    std::string ProgramFileName;  // with extension: starts each standard-error line
    std::uint64_t MaxFileSize = DefaultMaxLogFileSize;
};

// The logger: one queue and one writer thread for every tag; appender 0 writes the per-tag
// rotating files (threshold Debug), appender 1 standard error (threshold Warning at first).
// Destroying it writes everything still queued, stops the thread and closes the files.
class TAsyncLogWriter final : public ILogWriter {
public:
    explicit TAsyncLogWriter(TLogWriterSettings Settings);
    ~TAsyncLogWriter() override;
    TAsyncLogWriter(const TAsyncLogWriter&) = delete;
    TAsyncLogWriter& operator=(const TAsyncLogWriter&) = delete;

    using ILogWriter::Debug;
    using ILogWriter::Error;
    using ILogWriter::Info;
    using ILogWriter::Warn;

    void Debug(std::string_view Message, std::string_view Tag) override;
    void Info(std::string_view Message, std::string_view Tag) override;
    void Warn(std::string_view Message, std::string_view Tag) override;
    void Error(std::string_view Message, std::string_view Tag) override;
    // Throws std::out_of_range for an index other than 0 or 1.
    std::shared_ptr<ILogAppender> GetAppenders(int Index) override;
    void Flush() override;

private:
    void Log(TLogType Level, std::string_view Message, std::string_view Tag);

    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vestla
