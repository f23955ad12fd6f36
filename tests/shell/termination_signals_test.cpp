#include "shell/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

// How many one-byte writes a socket pair like the wake-up one takes before it is full
// (a few hundred: each write takes a buffer of its own).
int SocketPairCapacity() {
    int Pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Pair) != 0)
        return 0;
    int Count = 0;
    const char Byte = 1;
    while (::write(Pair[0], &Byte, 1) == 1)
        ++Count;
    ::close(Pair[0]);
    ::close(Pair[1]);
    return Count;
}

// Raises SIGTERM on a thread of its own, errno set before each time. The number of times
// errno was not as set afterwards; nothing when the raises did not return within a minute
// (a handler that blocks; its thread is left behind).
std::optional<int> RaiseOnThread(int Times) {
    const auto Result = std::make_shared<std::promise<int>>();
    std::future<int> Changed = Result->get_future();
    std::thread([Times, Result] {
        int Changed = 0;
        for (int Time = 0; Time < Times; ++Time) {
            errno = ENOTRECOVERABLE;
            std::raise(SIGTERM);
            Changed += errno != ENOTRECOVERABLE;
        }
        Result->set_value(Changed);
    }).detach();
    if (Changed.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        return std::nullopt;
    return Changed.get();
}

// A signal can come while any code of the program runs: the handler leaves that code's errno
// as it was and never waits, not even when nobody has read the wake-ups for a while. All the
// wake-ups waiting reach the GUI thread as one request to end.
TEST(TerminationSignals, AWakeUpNeverBlocksNorChangesErrno) {
    TTerminationSignals Signals;
    int Received = 0;
    QObject::connect(&Signals, &TTerminationSignals::Received, [&Received] { ++Received; });
    const struct {
        const char* Name;
        int Raises;
    } Cases[] = {
        {"one signal", 1},
        {"more than the socket holds, none read", 2 * SocketPairCapacity() + 1},
        {"one more after the socket was full", 1},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Received = 0;
        const std::optional<int> ErrnoChanged = RaiseOnThread(Case.Raises);
        ASSERT_TRUE(ErrnoChanged) << "the signal handler blocked";
        EXPECT_EQ(*ErrnoChanged, 0) << "times errno was changed";
        for (int Tries = 0; Tries < 600 && Received == 0; ++Tries)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QCoreApplication::processEvents();
        EXPECT_EQ(Received, 1);
    }
}

} // namespace
} // namespace vestla
