#pragma once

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

} // namespace vestla
