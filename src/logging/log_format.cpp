/*
 * Builds every text of the log: level names, timestamps, file and standard-error lines, markers,
 * file names and drop messages. Each message passes through EscapeControlCharacters before it is
 * laid out. Nothing here keeps state or touches a sink.
 */
#include "logging/log_format.h"

#include "common/icelandic_number.h"

#include <fmt/format.h>

namespace vestla {

// Reached only for a value outside the four enumerators.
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
    // std::tm counts years from 1900 and months from 0, hence the additions. Example: 09:05:07
    // with 42 ms gives "09:05:07:042 " with the trailing blank.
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

namespace {

bool IsControl(unsigned char Code) {
    return Code < 0x20 || Code == 0x7F;
}

// The UTF-8 form of U+0080 to U+009F.
bool StartsC1(std::string_view Text, std::size_t At) {
    // At + 1 < size is checked before reading the second byte, so a lone 0xC2 at the end is not
    // read past.
    return static_cast<unsigned char>(Text[At]) == 0xC2 && At + 1 < Text.size() &&
           static_cast<unsigned char>(Text[At + 1]) >= 0x80 &&
           static_cast<unsigned char>(Text[At + 1]) <= 0x9F;
}

// "línu" after a number ending in 1 but not in 11, else "línum".
std::string Lines(std::uint64_t Count) {
    return fmt::format("{} {}", Count, TakesSingular(Count) ? "línu" : "línum");
}

} // namespace

// The first pass only looks for something to escape, so the common clean line costs one copy.
std::string EscapeControlCharacters(std::string_view Text) {
    bool Found = false;
    for (std::size_t At = 0; At < Text.size() && !Found; ++At) {
        Found = IsControl(static_cast<unsigned char>(Text[At])) || StartsC1(Text, At);
    }
    if (!Found) {
        return std::string(Text);
    }
    std::string Escaped;
    Escaped.reserve(Text.size() + 16);
    for (std::size_t At = 0; At < Text.size(); ++At) {
        const char C = Text[At];
        const auto Code = static_cast<unsigned char>(C);
        if (C == '\r') {
            Escaped += "\\r";
        } else if (C == '\n') {
            Escaped += "\\n";
        } else if (C == '\t') {
            Escaped += "\\t";
        } else if (IsControl(Code)) {
            // Example: ESC (0x1B) becomes "\x1b", DEL becomes "\x7f".
            Escaped += fmt::format("\\x{:02x}", Code);
        } else if (StartsC1(Text, At)) {
            Escaped += fmt::format("\\u{:04x}", static_cast<unsigned char>(Text[++At]));
        } else {
            Escaped += C;
        }
    }
    return Escaped;
}

std::string ComposeLogLine(std::string_view Timestamp, std::uint64_t ThreadId, TLogType Level,
                           std::string_view Message, std::string_view Tag) {
    // Only the message is escaped; the tag and timestamp are written as they are.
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
    // {:02d} is a minimum width: 0 gives "prog.00.main.log", 100 gives "prog.100.main.log".
    return fmt::format("{}.{:02d}.{}.log", ProgramName, Number, Tag);
}

std::string ComposeDebugOutputLine(std::string_view ProgramFileName, std::string_view Timestamp,
                                   std::uint64_t ThreadId, TLogType Level, std::string_view Message,
                                   std::string_view Tag) {
    return fmt::format("({}) {} [TID {:<8}][{:<10}] {} [{}]\n", ProgramFileName, Timestamp,
                       ThreadId, LogLevelName(Level), EscapeControlCharacters(Message), Tag);
}

std::string QueueDropMessage(std::uint64_t Count) {
    return Lines(Count) + " sleppt: skráningarröðin var full";
}

std::string StandardErrorDropMessage(std::uint64_t Count) {
    return Lines(Count) + " sleppt á staðalvillu: of mikið í einu eða hún var ekki lesin (allt er "
                          "í atburðarskránum)";
}

} // namespace vestla
