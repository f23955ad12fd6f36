#include "common/termination_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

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

// SANE backends reset SIGTERM from their reader threads; the program's handler stays in
// place whatever thread asks and whenever, and the defaults come back once the program lets go.
TEST(TerminationHandlers, ALibraryCannotTakeTheProgramsHandlerAway) {
    InstallTerminationHandler(&Count);
    std::thread([] {
        struct sigaction Default = {};
        Default.sa_handler = SIG_DFL;
        EXPECT_EQ(sigaction(SIGTERM, &Default, nullptr), 0);
        struct sigaction Previous = {};
        EXPECT_EQ(sigaction(SIGINT, &Default, &Previous), 0);
        EXPECT_EQ(Previous.sa_handler, &Count) << "a library still reads what is there";
    }).join();
    EXPECT_EQ(CurrentHandler(SIGTERM), &Count);
    EXPECT_EQ(CurrentHandler(SIGINT), &Count);

    // glibc's signal() may change it past the guard: the device layer puts it back.
    std::signal(SIGTERM, SIG_DFL);
    RestoreTerminationHandlers();
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(Caught, 2);

    InstallTerminationHandler(nullptr);
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
    struct sigaction Ignore = {};
    Ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(sigaction(SIGINT, &Ignore, nullptr), 0);
    EXPECT_EQ(CurrentHandler(SIGINT), SIG_IGN) << "without the program's handler nothing is kept";
    std::signal(SIGINT, SIG_DFL);
}

} // namespace
} // namespace vestla
