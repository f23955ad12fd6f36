#include "common/termination_handlers.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <pthread.h>

namespace vestla {
namespace {

// The system's sigaction (a sanitizer's, else the C library's) when the program replaced it
// with its own (own_sigaction.cpp, in the executable); without one, ::sigaction is the
// system's.
TSystemSigaction GSystemSigaction = nullptr;

int CallSystemSigaction(int Signal, const struct sigaction* New, struct sigaction* Old) {
    return GSystemSigaction ? GSystemSigaction(Signal, New, Old) : ::sigaction(Signal, New, Old);
}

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
    CallSystemSigaction(Signal, &Action, nullptr);
}

void PutBackBefore() {
    for (size_t Index = 0; Index < std::size(TerminationSignals); ++Index)
        CallSystemSigaction(TerminationSignals[Index], &GBefore[Index], nullptr);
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
            CallSystemSigaction(TerminationSignals[Index], nullptr, &GBefore[Index]);
    }
    GHandler = Handler;
    for (const int Signal : TerminationSignals)
        Install(Signal, Handler);
}

// Puts back what a library changed without sigaction (signal(), whose glibc form does not
// pass through the program's own sigaction).
void RestoreTerminationHandlers() {
    void (*const Handler)(int) = GHandler;
    if (!Handler)
        return;
    for (const int Signal : TerminationSignals) {
        struct sigaction Current = {};
        if (CallSystemSigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler != Handler)
            Install(Signal, Handler);
    }
}

void UseSystemSigaction(TSystemSigaction System) {
    GSystemSigaction = System;
}

int GuardedSigaction(int Signal, const struct sigaction* New, struct sigaction* Old) {
    if (New && IsTermination(Signal) && GHandler.load())
        return CallSystemSigaction(Signal, nullptr, Old);
    return CallSystemSigaction(Signal, New, Old);
}

} // namespace vestla
