#pragma once

namespace vestla {

// The program's handler of SIGTERM and SIGINT, kept where every thread can put it back.
// Signal dispositions are process-wide, and some SANE backends reset SIGTERM to its default
// in their reader threads (SANE's test backend does), which would let a plain SIGTERM kill
// the program without its shutdown.

// Installs Handler for SIGTERM and SIGINT and remembers it; null forgets it and restores
// the defaults.
void InstallTerminationHandler(void (*Handler)(int));

// Puts the remembered handler back where a library changed it; does nothing when none is
// installed. Cheap enough to call after every device call.
void RestoreTerminationHandlers();

} // namespace vestla
