#include "logging/log_format.h"

#include <fmt/format.h>

#include <algorithm>

namespace vestla {

std::string_view LogLevelName(TLogType Level) {
    switch (Level) {
    case TLogType::Debug:
        return "DEBUG";
    case TLogType::Info:
        return "INFO";
    case TLogType::Warning:
        return "WARNING";
    case TLogType::Error:
        return "ERROR";
    }
    return "ERROR";
}

std::string FormatLogTimestamp(const std::tm& Local, int Milliseconds) {
    const bool Midnight =
        Local.tm_hour == 0 && Local.tm_min == 0 && Local.tm_sec == 0 && Milliseconds == 0;
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}:{:03d}{}", Local.tm_year + 1900,
                       Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec,
                       Milliseconds, Midnight ? "" : " ");
}

std::string FormatLogTimestamp(std::chrono::system_clock::time_point Time) {
    using namespace std::chrono;
    const std::time_t Seconds = system_clock::to_time_t(Time);
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    // to_time_t truncates towards zero; the milliseconds are what is left of that second.
    const auto Millis = duration_cast<milliseconds>(Time - system_clock::from_time_t(Seconds));
    return FormatLogTimestamp(Local, static_cast<int>(Millis.count()));
}

std::string EscapeControlCharacters(std::string_view Text) {
    const auto IsControl = [](char C) {
        const auto Code = static_cast<unsigned char>(C);
        return Code < 0x20 || Code == 0x7F;
    };
    if (std::none_of(Text.begin(), Text.end(), IsControl)) {
        return std::string(Text);
    }
    std::string Escaped;
    Escaped.reserve(Text.size() + 16);
    for (const char C : Text) {
        switch (C) {
        case '\r':
            Escaped += "\\r";
            break;
        case '\n':
            Escaped += "\\n";
            break;
        case '\t':
            Escaped += "\\t";
            break;
        default:
            if (IsControl(C)) {
                Escaped += fmt::format("\\x{:02x}", static_cast<unsigned char>(C));
            } else {
                Escaped += C;
            }
        }
    }
    return Escaped;
}

std::string ComposeLogLine(std::string_view Timestamp, std::uint64_t ThreadId, TLogType Level,
                           std::string_view Message, std::string_view Tag) {
    return fmt::format("{} [TID {:>10}][{:<8}] {} [{}]\r\n", Timestamp, ThreadId,
                       LogLevelName(Level), EscapeControlCharacters(Message), Tag);
}

std::string RotateMarkerLine(std::string_view Timestamp) {
    return fmt::format("#[ROTATE LOG {}]\r\n", Timestamp);
}

std::string StartMarkerLine(std::string_view Timestamp) {
    return fmt::format("#[START LOG {}]\r\n", Timestamp);
}

std::string LogFileName(std::string_view ProgramName, int Number, std::string_view Tag) {
    return fmt::format("{}.{:02d}.{}.log", ProgramName, Number, Tag);
}

std::string ComposeDebugOutputLine(std::string_view ProgramFileName, std::string_view Timestamp,
                                   std::uint64_t ThreadId, TLogType Level, std::string_view Message,
                                   std::string_view Tag) {
    return fmt::format("({}) {} [TID {:<8}][{:<10}] {} [{}]\n", ProgramFileName, Timestamp,
                       ThreadId, LogLevelName(Level), EscapeControlCharacters(Message), Tag);
}

} // namespace vestla
