#include "common/termination_handlers.h"

#include <atomic>
#include <csignal>
#include <dlfcn.h>

namespace vestla {
namespace {

std::atomic<void (*)(int)> GHandler = nullptr;

using TSigaction = int (*)(int, const struct sigaction*, struct sigaction*);

// The sigaction the process would have without the one below.
TSigaction SystemSigaction() {
    static const auto Next = reinterpret_cast<TSigaction>(dlsym(RTLD_NEXT, "sigaction"));
    return Next;
}

bool IsTermination(int Signal) {
    return Signal == SIGTERM || Signal == SIGINT;
}

void Install(int Signal, void (*Handler)(int)) {
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    SystemSigaction()(Signal, &Action, nullptr);
}

} // namespace

void InstallTerminationHandler(void (*Handler)(int)) {
    GHandler = Handler;
    for (const int Signal : {SIGTERM, SIGINT})
        Install(Signal, Handler ? Handler : SIG_DFL);
}

// Puts back what a library changed without sigaction (signal(), whose glibc form does not
// pass through the sigaction below).
void RestoreTerminationHandlers() {
    void (*const Handler)(int) = GHandler;
    if (!Handler)
        return;
    for (const int Signal : {SIGTERM, SIGINT}) {
        struct sigaction Current = {};
        if (sigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler != Handler)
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
// read blocks.
extern "C" int sigaction(int Signal, const struct sigaction* __restrict New,
                         struct sigaction* __restrict Old) noexcept {
    if (New && vestla::IsTermination(Signal) && vestla::GHandler.load())
        return vestla::SystemSigaction()(Signal, nullptr, Old);
    return vestla::SystemSigaction()(Signal, New, Old);
}
