#include "common/termination_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

std::atomic<int> Caught = 0;

void Count(int) {
    ++Caught;
}

void (*CurrentHandler(int Signal))(int) {
    struct sigaction Current = {};
    sigaction(Signal, nullptr, &Current);
    return Current.sa_handler;
}

void SetHandler(int Signal, void (*Handler)(int)) {
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    sigaction(Signal, &Action, nullptr);
}

// Every test starts from the defaults and leaves them.
class TerminationHandlers : public testing::Test {
protected:
    void SetUp() override {
        SetHandler(SIGTERM, SIG_DFL);
        SetHandler(SIGINT, SIG_DFL);
        Caught = 0;
    }
    void TearDown() override {
        InstallTerminationHandler(nullptr);
        SetHandler(SIGTERM, SIG_DFL);
        SetHandler(SIGINT, SIG_DFL);
    }
};

// SANE backends reset SIGTERM from their reader threads, and SANE loads them with dlopen:
// the program's handler stays in place whoever asks, and a library still reads what is there.
TEST_F(TerminationHandlers, ALibraryCannotTakeTheProgramsHandlerAway) {
    const struct {
        const char* Name;
        std::function<void()> Reset;
    } Cases[] = {
        {"a thread of the program",
         [] {
             std::thread([] {
                 struct sigaction Default = {};
                 Default.sa_handler = SIG_DFL;
                 EXPECT_EQ(sigaction(SIGTERM, &Default, nullptr), 0);
                 struct sigaction Previous = {};
                 EXPECT_EQ(sigaction(SIGINT, &Default, &Previous), 0);
                 EXPECT_EQ(Previous.sa_handler, &Count);
             }).join();
         }},
        {"a thread of a library loaded with dlopen",
         [] {
             void* const Library = dlopen(TERMINATION_LIBRARY_PROBE, RTLD_NOW | RTLD_LOCAL);
             ASSERT_NE(Library, nullptr) << dlerror();
             const auto Reset =
                 reinterpret_cast<int (*)()>(dlsym(Library, "ResetTerminationSignalsFromThread"));
             ASSERT_NE(Reset, nullptr) << dlerror();
             EXPECT_EQ(Reset(), 0) << "the change is reported as done";
             dlclose(Library);
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        InstallTerminationHandler(&Count);
        Caught = 0;
        Case.Reset();
        EXPECT_EQ(CurrentHandler(SIGTERM), &Count);
        EXPECT_EQ(CurrentHandler(SIGINT), &Count);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_EQ(Caught, 2);
    }
}

// glibc's signal() changes a disposition past the guard: the device layer puts it back. Once
// the program lets go, the process has what it had before, and nothing is kept any more.
TEST_F(TerminationHandlers, PutBackAfterSignalAndGivenBackAtTheEnd) {
    SetHandler(SIGINT, SIG_IGN); // as a shell starts a program in the background
    InstallTerminationHandler(&Count);
    std::signal(SIGTERM, SIG_DFL);
    RestoreTerminationHandlers();
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(Caught, 2);

    InstallTerminationHandler(nullptr);
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(CurrentHandler(SIGINT), SIG_IGN);
    SetHandler(SIGTERM, SIG_IGN);
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_IGN) << "without the program's handler nothing is kept";
}

// The program's handler wakes the program through a descriptor a forked child shares, as
// TTerminationSignals' socket pair is shared.
int GWakeUp[2] = {-1, -1};

void WakeTheProgram(int) {
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = ::write(GWakeUp[1], &Byte, 1);
}

constexpr int ChildsOwnCode = 42;

void EndWithOwnCode(int) {
    _exit(ChildsOwnCode);
}

// Sends SIGTERM to Child and returns its wait status; nothing when it has not ended within
// half a minute (it is killed). ThreadSanitizer in a forked child can hold a signal back for
// good when it comes between two calls, so the signal is sent again every half second; a
// child that took the first one is gone by then.
std::optional<int> TerminateChild(pid_t Child) {
    for (int Tries = 0; Tries < 3000; ++Tries) {
        if (Tries % 50 == 0)
            ::kill(Child, SIGTERM);
        int Status = 0;
        if (::waitpid(Child, &Status, WNOHANG) == Child)
            return Status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(Child, SIGKILL);
    ::waitpid(Child, nullptr, 0);
    return std::nullopt;
}

// Backends that read in a forked process (sharp, mustek_pp) set the child's own SIGTERM
// handler and stop the child with SIGTERM. In the child the guard is off and the dispositions
// are what the process had without the program, from the first moment: the program's
// handler never runs there, and the parent keeps its handler, its guard and its signal mask.
// The test forks from a process with one thread: ThreadSanitizer runs no signal handler in a
// child forked from many.
TEST_F(TerminationHandlers, AForkedChildIsNotTheProgram) {
    const struct {
        const char* Name;
        bool OwnHandler; // the child sets its own SIGTERM handler
        bool AtOnce;     // SIGTERM is sent before the child says it is ready
        bool Exits;      // the child exits with its own code, else SIGTERM ends it
    } Cases[] = {
        {"the child sets its own handler", true, false, true},
        {"the child keeps what the process had", false, false, false},
        {"SIGTERM as soon as the child exists", false, true, false},
    };
    ASSERT_EQ(::pipe2(GWakeUp, O_CLOEXEC | O_NONBLOCK), 0);
    InstallTerminationHandler(&WakeTheProgram);
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        int Ready[2];
        ASSERT_EQ(::pipe2(Ready, O_CLOEXEC), 0);
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            // Only async-signal-safe calls from here on.
            if (Case.OwnHandler) {
                struct sigaction Own = {};
                Own.sa_handler = EndWithOwnCode;
                sigemptyset(&Own.sa_mask);
                sigaction(SIGTERM, &Own, nullptr);
            }
            const char Byte = 1;
            [[maybe_unused]] const ssize_t Written = ::write(Ready[1], &Byte, 1);
            for (;;)
                pause();
        }
        ::close(Ready[1]);
        if (!Case.AtOnce) {
            pollfd Wait = {Ready[0], POLLIN, 0};
            EXPECT_EQ(::poll(&Wait, 1, 30'000), 1) << "the child did not start";
        }
        ::close(Ready[0]);
        const std::optional<int> Status = TerminateChild(Child);
        ASSERT_TRUE(Status) << "SIGTERM did not end the child";
        if (Case.Exits) {
            EXPECT_TRUE(WIFEXITED(*Status) && WEXITSTATUS(*Status) == ChildsOwnCode) << *Status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(*Status) && WTERMSIG(*Status) == SIGTERM) << *Status;
        }

        char Byte;
        EXPECT_EQ(::read(GWakeUp[0], &Byte, 1), -1) << "the program's handler ran in the child";
        EXPECT_EQ(CurrentHandler(SIGTERM), &WakeTheProgram);
        SetHandler(SIGTERM, SIG_DFL);
        EXPECT_EQ(CurrentHandler(SIGTERM), &WakeTheProgram) << "the parent's guard";
        sigset_t Mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &Mask);
        EXPECT_FALSE(sigismember(&Mask, SIGTERM) || sigismember(&Mask, SIGINT))
            << "the parent's signal mask";
    }
    InstallTerminationHandler(nullptr);
    for (int& End : GWakeUp) {
        ::close(End);
        End = -1;
    }
}

} // namespace
} // namespace vestla
