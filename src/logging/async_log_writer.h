#pragma once

#include "logging/log_writer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vestla {

// 10000 kilobytes.
inline constexpr std::uint64_t DefaultMaxLogFileSize = 10'240'000;

// What of the log may go to standard error besides the files.
struct TStandardErrorUse {
    // Lines below this level never go there, whatever the appender is set to.
    TLogType Lowest = TLogType::Debug;
    // At most StandardErrorBytesPerSecond on average (StandardErrorBurst at once), else every
    // line the appender lets through.
    bool Bounded = true;
};

// A terminal is read by a person as it is written: the whole log, as the appender's level says.
// Any other standard error may be a pipe nobody reads or a journal that keeps everything: a
// program without a screen, for which it is the only view, gets the log within a budget; a
// program with windows (whose standard error is a desktop session's journal) only its warnings
// and errors, within the same budget.
TStandardErrorUse StandardErrorUseFor(bool Headless, bool Terminal);
inline constexpr std::size_t StandardErrorBytesPerSecond = 8 * 1024;
inline constexpr std::size_t StandardErrorBurst = 256 * 1024;

// Items, and bytes of their text: a caller never waits for the writer, so a flood of lines
// beyond these is dropped (and counted in the log) rather than kept in memory.
inline constexpr std::size_t DefaultLogQueueRecords = 16384;
inline constexpr std::size_t DefaultLogQueueBytes = 16 * 1024 * 1024;

struct TLogWriterSettings {
    std::filesystem::path Folder; // made 0700 with every missing level (EnsurePrivateFolder)
    std::string ProgramName;      // without extension: names the log files
    std::string ProgramFileName;  // with extension: starts each standard-error line
    std::uint64_t MaxFileSize = DefaultMaxLogFileSize;
    TStandardErrorUse StandardError = {};
    std::size_t QueueRecords = DefaultLogQueueRecords;
    std::size_t QueueBytes = DefaultLogQueueBytes;
};

// The logger: one queue and one writer thread for every tag; appender 0 writes the per-tag
// rotating files (threshold Debug), appender 1 standard error (threshold Warning at first).
//
// A call never waits: it queues the item, or drops it when the queue is full, and the writer
// later logs how many it lost ("N línum sleppt: skráningarröðin var full", tag main). The
// writer masks credentials in every line (MaskSecretsInText) before it goes anywhere, and never
// waits for standard error either (TDebugOutputSink).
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
    using ILogWriter::ToStandardError;
    using ILogWriter::Warn;

    void Debug(std::string_view Message, TLogTag Tag) override;
    void Info(std::string_view Message, TLogTag Tag) override;
    void Warn(std::string_view Message, TLogTag Tag) override;
    void Error(std::string_view Message, TLogTag Tag) override;
    void ToStandardError(std::string_view Text) override;
    // Throws std::out_of_range for an index other than 0 or 1.
    std::shared_ptr<ILogAppender> GetAppenders(int Index) override;
    void Flush() override;

private:
    void Log(TLogType Level, std::string_view Message, TLogTag Tag);

    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vestla
