#pragma once

#include <csignal>

namespace vestla {

// The program's handler of SIGTERM and SIGINT, kept where every thread can put it back.
// Signal dispositions are process-wide, and some SANE backends reset SIGTERM to its default
// in their reader threads (SANE's test backend does), which would let a plain SIGTERM kill
// the program without its shutdown. While it is installed, other code's sigaction for these
// two signals is reported as done and changes nothing, except in a forked child: there the
// handler and the guard are gone, and the dispositions are the ones the process had before.

// Installs Handler for SIGTERM and SIGINT and remembers it; null forgets it and puts back
// what the process had before.
void InstallTerminationHandler(void (*Handler)(int));

// Puts the remembered handler back where a library changed it; does nothing when none is
// installed. Cheap enough to call after every device call.
void RestoreTerminationHandlers();

// For the program's own sigaction (src/shell/own_sigaction.cpp, linked into the executable
// and into the tests of it, not into the libraries): every library's call, a backend's loaded
// with dlopen included, binds to it before the system's.
using TSystemSigaction = int (*)(int, const struct sigaction*, struct sigaction*);
// The system's sigaction, which the functions above call from then on. Called while the
// executable loads, before any thread or handler exists.
void UseSystemSigaction(TSystemSigaction System);
// sigaction, except that while the program's handler is installed a change of SIGTERM or
// SIGINT is reported as done and changes nothing. Async-signal-safe, as sigaction is.
int GuardedSigaction(int Signal, const struct sigaction* New, struct sigaction* Old);

} // namespace vestla
