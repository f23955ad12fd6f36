// A library the termination tests load with dlopen, as SANE's dll backend loads a backend:
// from a thread of its own, it resets SIGTERM and SIGINT the way a backend's reader does.
#include <csignal>
#include <thread>

extern "C" int ResetTerminationSignalsFromThread() {
    int Result = 0;
    std::thread([&Result] {
        struct sigaction Default = {};
        Default.sa_handler = SIG_DFL;
        sigemptyset(&Default.sa_mask);
        Result = sigaction(SIGTERM, &Default, nullptr) | sigaction(SIGINT, &Default, nullptr);
    }).join();
    return Result;
}
