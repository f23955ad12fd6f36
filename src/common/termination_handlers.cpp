#include "common/termination_handlers.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <dlfcn.h>
#include <iterator>
#include <pthread.h>

namespace vestla {
namespace {

using TSigaction = int (*)(int, const struct sigaction*, struct sigaction*);

// The sigaction the process would have without the one below (a sanitizer's, else the C
// library's). Found while the executable loads: its preinit functions run before every
// shared library's initialiser (some of which call sigaction) and before any signal handler
// exists, so the override never has to look it up, which would not be async-signal-safe.
TSigaction GSystemSigaction = nullptr;

void FindSystemSigaction(int, char**, char**) {
    GSystemSigaction = reinterpret_cast<TSigaction>(dlsym(RTLD_NEXT, "sigaction"));
}

using TPreinit = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] TPreinit FindAtLoad = FindSystemSigaction;

constexpr int TerminationSignals[] = {SIGTERM, SIGINT};

std::atomic<void (*)(int)> GHandler = nullptr;
// What the process had before the program installed its handler; written before GHandler.
struct sigaction GBefore[std::size(TerminationSignals)];

bool IsTermination(int Signal) {
    return Signal == SIGTERM || Signal == SIGINT;
}

void Install(int Signal, void (*Handler)(int)) {
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    GSystemSigaction(Signal, &Action, nullptr);
}

void PutBackBefore() {
    for (size_t Index = 0; Index < std::size(TerminationSignals); ++Index)
        GSystemSigaction(TerminationSignals[Index], &GBefore[Index], nullptr);
}

// A forked child is not the program. Backends that read in a child process (sharp,
// mustek_pp) set the child's own SIGTERM handler and stop it with SIGTERM: with the program's
// guard and handler kept, that SIGTERM would wake the program's shutdown through the socket
// both share. The child gets what the process had without the program. Both signals stay
// blocked across the fork, so one sent to the new child waits until that is in place.
thread_local sigset_t GMaskBeforeFork;

void BlockAroundFork() {
    sigset_t Termination;
    sigemptyset(&Termination);
    for (const int Signal : TerminationSignals)
        sigaddset(&Termination, Signal);
    pthread_sigmask(SIG_BLOCK, &Termination, &GMaskBeforeFork);
}

void UnblockInParent() {
    pthread_sigmask(SIG_SETMASK, &GMaskBeforeFork, nullptr);
}

void LetGoInChild() {
    if (GHandler.exchange(nullptr))
        PutBackBefore();
    pthread_sigmask(SIG_SETMASK, &GMaskBeforeFork, nullptr);
}

} // namespace

void InstallTerminationHandler(void (*Handler)(int)) {
    [[maybe_unused]] static const int ForkHandled =
        pthread_atfork(BlockAroundFork, UnblockInParent, LetGoInChild);
    if (!Handler) {
        if (GHandler.exchange(nullptr))
            PutBackBefore();
        return;
    }
    if (!GHandler.load()) {
        for (size_t Index = 0; Index < std::size(TerminationSignals); ++Index)
            GSystemSigaction(TerminationSignals[Index], nullptr, &GBefore[Index]);
    }
    GHandler = Handler;
    for (const int Signal : TerminationSignals)
        Install(Signal, Handler);
}

// Puts back what a library changed without sigaction (signal(), whose glibc form does not
// pass through the sigaction below).
void RestoreTerminationHandlers() {
    void (*const Handler)(int) = GHandler;
    if (!Handler)
        return;
    for (const int Signal : TerminationSignals) {
        struct sigaction Current = {};
        if (GSystemSigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler != Handler)
            Install(Signal, Handler);
    }
}

} // namespace vestla

// The program's own sigaction, which every library's call binds to before the system's: once
// the program has installed its handler, a change of SIGTERM or SIGINT is reported as done
// and changes nothing. SANE backends written for reader processes reset SIGTERM, or set a
// handler that ends the process, from their reader threads; dispositions are process-wide,
// so any of them would let a SIGTERM end the program without its shutdown, and putting the
// handler back after each device call leaves a window while the reader starts and while a
// read blocks. Async-signal-safe, as sigaction is.
extern "C" int sigaction(int Signal, const struct sigaction* __restrict New,
                         struct sigaction* __restrict Old) noexcept {
    if (New && vestla::IsTermination(Signal) && vestla::GHandler.load())
        return vestla::GSystemSigaction(Signal, nullptr, Old);
    return vestla::GSystemSigaction(Signal, New, Old);
}
