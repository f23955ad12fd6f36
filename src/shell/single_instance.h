#pragma once

#include <QString>

namespace vestla {

// Lets one copy of the program run per user. Main thread, at start and at exit.

// Takes the lock named Name and keeps it until ReleaseOneInstance or the end of the
// process (the kernel drops it then, also after a crash). False only when another process
// holds it; true in every other case, also when the lock file cannot be made, so a broken
// lock never keeps the program from starting.
bool CheckOneInstance(const QString& Name);

// Drops the lock taken by CheckOneInstance, if any.
void ReleaseOneInstance();

// The lock file for Name: in $XDG_RUNTIME_DIR when that is a folder, else in the private
// temporary folder (made if missing). Empty when neither is usable.
QString OneInstanceLockFile(const QString& Name);

// The local socket the copy holding the lock for Name serves later starts on
// (TInstanceChannel), beside the lock file. Empty when no folder is usable.
QString OneInstanceSocketFile(const QString& Name);

} // namespace vestla
