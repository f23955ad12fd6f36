#include "common/termination_handlers.h"

#include <atomic>
#include <csignal>

namespace vestla {
namespace {

std::atomic<void (*)(int)> GHandler = nullptr;

void Install(int Signal, void (*Handler)(int)) {
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(Signal, &Action, nullptr);
}

} // namespace

void InstallTerminationHandler(void (*Handler)(int)) {
    GHandler = Handler;
    for (const int Signal : {SIGTERM, SIGINT})
        Install(Signal, Handler ? Handler : SIG_DFL);
}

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
