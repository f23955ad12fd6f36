/*
 * Writes log lines to standard error or another descriptor without ever blocking, and provides a
 * byte budget that refills with time. The constructor sorts the descriptor into a kind once.
 * Sockets get non-blocking sends. Pipes and terminals are reopened non-blocking where possible,
 * and otherwise written only as far as poll allows. Anything else is written directly. Write first
 * finishes the tail an earlier line left, then hands the new line to WriteNow and keeps what it
 * did not take in FUnfinished for the next call.
 */
#include "logging/standard_error_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

namespace vestla {

TByteBudget::TByteBudget(std::size_t BytesPerSecond, std::size_t Burst)
    : FBytesPerSecond(static_cast<double>(BytesPerSecond)), FBurst(static_cast<double>(Burst)),
      FAvailable(FBurst), FLast(TClock::now()) {
}

// Refills by elapsed time before taking, capped at FBurst: at 1000 bytes per second with 1000
// available, 0.5 s later 1500 are there. A Now that is not after FLast adds nothing.
bool TByteBudget::Take(std::size_t Bytes, TClock::time_point Now) {
    if (Now > FLast) {
        const double Seconds = std::chrono::duration<double>(Now - FLast).count();
        FAvailable = std::min(FBurst, FAvailable + Seconds * FBytesPerSecond);
        FLast = Now;
    }
    if (static_cast<double>(Bytes) > FAvailable)
        return false;
    FAvailable -= static_cast<double>(Bytes);
    return true;
}

TStandardErrorOutput::TStandardErrorOutput(int Fd) : FFd(Fd) {
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0) {
        FKind = TKind::Gone;
        return;
    }
    if (S_ISSOCK(Info.st_mode)) {
        FKind = TKind::Socket;
        return;
    }
    // Regular files and other devices stay Direct, on the caller's own descriptor.
    if (!S_ISFIFO(Info.st_mode) && !::isatty(Fd))
        return;
    const std::string Path = "/proc/self/fd/" + std::to_string(Fd);
    int Own = -1;
    do {
        Own = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (Own < 0 && errno == EINTR);
    if (Own >= 0) {
        FFd = Own;
        FOwnsFd = true;
    } else {
        // No reader is left on the pipe (ENXIO), or /proc is not there.
        FKind = errno == ENXIO ? TKind::Gone : TKind::Polled;
    }
}

TStandardErrorOutput::~TStandardErrorOutput() {
    if (FOwnsFd)
        ::close(FFd);
}

bool TStandardErrorOutput::Write(std::string_view Line) {
    if (!FUnfinished.empty()) {
        FUnfinished.erase(0, WriteNow(FUnfinished));
        if (!FUnfinished.empty())
            return false;
    }
    const std::size_t Written = WriteNow(Line);
    if (Written == 0)
        return false;
    // When the stream took only part, the rest waits here, and the next Write sends it before any
    // new line.
    FUnfinished.assign(Line.substr(Written));
    return true;
}

std::size_t TStandardErrorOutput::WriteNow(std::string_view Bytes) {
    std::size_t Written = 0;
    while (Written < Bytes.size() && FKind != TKind::Gone) {
        std::size_t Size = Bytes.size() - Written;
        if (FKind == TKind::Polled) {
            // A pipe with room for one more write takes PIPE_BUF bytes without waiting.
            pollfd Poll{FFd, POLLOUT, 0};
            if (::poll(&Poll, 1, 0) != 1 || (Poll.revents & POLLOUT) == 0)
                break;
            Size = std::min<std::size_t>(Size, PIPE_BUF);
        }
        const char* Start = Bytes.data() + Written;
        const ssize_t Result = FKind == TKind::Socket
                                   ? ::send(FFd, Start, Size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(FFd, Start, Size);
        if (Result < 0 && errno == EINTR)
            continue;
        if (Result <= 0) {
            // Full (EAGAIN) for now; a reader gone (EPIPE) for good.
            if (Result < 0 && errno == EPIPE)
                FKind = TKind::Gone;
            break;
        }
        Written += static_cast<std::size_t>(Result);
    }
    return Written;
}

} // namespace vestla
