#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vestla {

// A budget of bytes: BytesPerSecond on average, at most Burst at once. It starts full.
class TByteBudget final {
public:
    using TClock = std::chrono::steady_clock;

    TByteBudget(std::size_t BytesPerSecond, std::size_t Burst);
    // Takes Bytes at Now; false, taking nothing, when the budget holds fewer.
    bool Take(std::size_t Bytes, TClock::time_point Now);

private:
    double FBytesPerSecond;
    double FBurst;
    double FAvailable;
    TClock::time_point FLast;
};

// Standard error (or another stream) as the log writer writes to it: never waiting. A stream
// that does not take a line now loses it; a line goes whole or not at all, and what a stream
// took only in part is finished before another line goes.
//
// Pipes and terminals are opened anew without blocking (/proc/self/fd), since the open stream
// is shared with other processes and must keep its own mode; sockets get each write without
// blocking; files and other devices never keep a writer waiting. The thread that writes blocks
// SIGPIPE, else a reader that went away would end the process.
class TStandardErrorOutput final {
public:
    explicit TStandardErrorOutput(int Fd = STDERR_FILENO);
    ~TStandardErrorOutput();
    TStandardErrorOutput(const TStandardErrorOutput&) = delete;
    TStandardErrorOutput& operator=(const TStandardErrorOutput&) = delete;

    // False when no part of Line was written.
    bool Write(std::string_view Line);

private:
    enum class TKind {
        Gone,   // a pipe nobody can read any more
        Direct, // never waits, or opened anew without blocking
        Socket, // each send without blocking
        Polled, // a pipe or terminal that could not be opened anew: only what poll allows
    };

    // How many bytes of Bytes the stream took now.
    std::size_t WriteNow(std::string_view Bytes);

    int FFd = -1;
    bool FOwnsFd = false;
    TKind FKind = TKind::Direct;
    std::string FUnfinished;
};

} // namespace vestla
