#pragma once

#include "logging/log_writer.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vestla {

// Pure text helpers of the log files and the standard-error output, kept apart from the
// sinks so that every column can be checked without a logger.

// "DEBUG", "INFO", "WARNING", "ERROR".
std::string_view LogLevelName(TLogType Level);

// "YYYY-MM-DD HH:MM:SS:ZZZ" plus the blank that ends a non-empty time part, so the blank is
// missing only at exactly 00:00:00.000.
std::string FormatLogTimestamp(const std::tm& Local, int Milliseconds);
// The same for a clock value, in local time.
std::string FormatLogTimestamp(std::chrono::system_clock::time_point Time);

// The text with every control character written visibly: C0 and DEL as \r, \n, \t, or \x and
// two hex digits, C1 (U+0080 to U+009F in UTF-8) as \u and four. Messages carry outside input
// (paths, headers, bodies, a web service's answer); a raw line break there would let it forge
// log lines, an escape sequence would command the terminal that shows it.
std::string EscapeControlCharacters(std::string_view Text);

// One log file line, CRLF included: "<timestamp> [TID <id right-aligned in 10>][<level padded
// to 8>] <message> [<tag>]", the message's control characters escaped.
std::string ComposeLogLine(std::string_view Timestamp, std::uint64_t ThreadId, TLogType Level,
                           std::string_view Message, std::string_view Tag);

// Last line of a file that is rotated away / first line of its successor, CRLF included.
std::string RotateMarkerLine(std::string_view Timestamp);
std::string StartMarkerLine(std::string_view Timestamp);

// "<program>.<two-digit number>.<tag>.log".
std::string LogFileName(std::string_view ProgramName, int Number, std::string_view Tag);

// One standard-error line, LF included: "(<program file>) <timestamp> [TID <id left-aligned in
// 8>][<level padded to 10>] <message> [<tag>]".
std::string ComposeDebugOutputLine(std::string_view ProgramFileName, std::string_view Timestamp,
                                   std::uint64_t ThreadId, TLogType Level, std::string_view Message,
                                   std::string_view Tag);

// What the writer logs after it dropped Count lines because its queue was full / after
// standard error did not take Count lines.
std::string QueueDropMessage(std::uint64_t Count);
std::string StandardErrorDropMessage(std::uint64_t Count);

} // namespace vestla
