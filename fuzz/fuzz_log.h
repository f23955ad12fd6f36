#pragma once

#include "logging/log_format.h"
#include "logging/log_writer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vestla::fuzz {

// A logger that formats every line as the log file would and keeps none of them. A line
// break that survives the formatting is a finding: outside input could forge log lines.
class TFormattingLog final : public ILogWriter {
public:
    using ILogWriter::Debug;
    using ILogWriter::Error;
    using ILogWriter::Info;
    using ILogWriter::ToStandardError;
    using ILogWriter::Warn;

    void Debug(std::string_view Message, TLogTag Tag) override { Line(Message, Tag.Name()); }
    void Info(std::string_view Message, TLogTag Tag) override { Line(Message, Tag.Name()); }
    void Warn(std::string_view Message, TLogTag Tag) override { Line(Message, Tag.Name()); }
    void Error(std::string_view Message, TLogTag Tag) override { Line(Message, Tag.Name()); }
    void ToStandardError(std::string_view Text) override { Line(Text, {}); }
    std::shared_ptr<ILogAppender> GetAppenders(int) override { return nullptr; }
    void Flush() override {}

private:
    static void Line(std::string_view Message, std::string_view Tag) {
        const std::string Composed =
            ComposeLogLine("2024-01-01 00:00:00:000 ", 1, TLogType::Debug, Message, Tag);
        if (Composed.find_first_of("\r\n") != Composed.size() - 2) {
            std::fprintf(stderr, "a log line holds a line break: %s\n", Composed.c_str());
            std::abort();
        }
    }
};

} // namespace vestla::fuzz
