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

// The lock file for Name: in $XDG_RUNTIME_DIR when that is a private folder of ours
// (OwnRuntimeFolder), else in "VestlaRozedu" in the user's cache folder ($XDG_CACHE_HOME or
// ~/.cache; made 0700 if missing, checked as EnsurePrivateFolder does). Empty when neither is
// usable.
QString OneInstanceLockFile(const QString& Name);

// The local socket the copy holding the lock for Name serves later starts on
// (TInstanceChannel), beside the lock file; named after Name, or, where that path would not
// fit in a socket's address, after a digest of it. Empty when no folder is usable.
QString OneInstanceSocketFile(const QString& Name);

} // namespace vestla
