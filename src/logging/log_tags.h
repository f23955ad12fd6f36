#pragma once

#include <string_view>

namespace vestla {

// The tag of a log line: it names the file the line goes to (<program>.00.<tag>.log) and
// ends the line. Only LogTag's tags exist, so a misspelt tag does not compile.
class TLogTag final {
public:
    constexpr std::string_view Name() const { return FName; }
    constexpr bool operator==(const TLogTag&) const = default;

private:
    friend struct LogTag;
    constexpr explicit TLogTag(std::string_view Name) : FName(Name) {}

    std::string_view FName;
};

// Every tag of the program's log.
struct LogTag final {
    // The program's start and end, the tray and its tools, the settings dialog, the log itself.
    static constexpr TLogTag Main{std::string_view("main")};
    // A scan job from its start to its upload, and the job queue.
    static constexpr TLogTag Scan{std::string_view("sc")};
    // The command server: requests, commands, its start and end.
    static constexpr TLogTag Server{std::string_view("ss")};
    // Problems reading or writing the settings file or the autostart entry.
    static constexpr TLogTag Prefs{std::string_view("prefs")};

    static constexpr TLogTag All[] = {Main, Scan, Server, Prefs};
};

} // namespace vestla
