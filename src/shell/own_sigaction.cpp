// The program's own sigaction. SANE backends written for reader processes reset SIGTERM, or
// set a handler that ends the process, from their reader threads; dispositions are
// process-wide, so any of them would let a SIGTERM end the program without its shutdown, and
// putting the handler back after each device call leaves a window while the reader starts
// and while a read blocks. Defined in the executable, every library's call binds to it before
// the system's (the executable exports it); the libraries and their tests keep the system's.
#include "common/termination_handlers.h"

#include <csignal>
#include <dlfcn.h>

namespace {

// The executable's preinit functions run before every shared library's initialiser (some of
// which call sigaction) and before any signal handler exists, so the system's sigaction is
// never looked up later, which would not be async-signal-safe.
void FindSystemSigaction(int, char**, char**) {
    vestla::UseSystemSigaction(
        reinterpret_cast<vestla::TSystemSigaction>(dlsym(RTLD_NEXT, "sigaction")));
}

using TPreinit = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] TPreinit FindAtLoad = FindSystemSigaction;

} // namespace

extern "C" int sigaction(int Signal, const struct sigaction* __restrict New,
                         struct sigaction* __restrict Old) noexcept {
    return vestla::GuardedSigaction(Signal, New, Old);
}
