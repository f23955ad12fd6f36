#pragma once

#include <QString>

namespace vestla {

// Folders and files that hold what only the user may read (scans, logs, settings, the
// single-instance lock). A folder is checked on what was opened: its last step is not
// followed when it is a symbolic link, and its owner and mode are read from the open
// descriptor, so what passes is what is used.

// True when Path is a real folder (not a symbolic link) of this user on which nobody else has
// any permission. Changes nothing.
bool IsPrivateFolder(const QString& Path);

// Makes Path with mode 0700, and each missing folder above it the same way; a folder of ours
// found open to others (made by an older version, by hand, under another umask) is closed to
// them (0700) before anything is put in it. Folders above Path that exist are left as they are
// (the user's own, such as a home or Documents folder that is a symbolic link). True when Path
// then is a private folder; false when it is a symbolic link, a file, someone else's or cannot
// be made.
bool EnsurePrivateFolder(const QString& Path);

// $XDG_RUNTIME_DIR, without a trailing '/', when it is an absolute path to a private folder
// (IsPrivateFolder: ours, mode 0700 or closer); empty otherwise. A runtime folder of another
// user, open to others or a symbolic link is not used, and not changed either.
QString OwnRuntimeFolder();

// Closes an open file of this user to others (mode 0600), whatever the umask made it or an
// older version left it. False when the file is not ours or its mode cannot be changed.
bool RestrictFileToOwner(int Fd);

// Makes the file at Path (empty) when it is missing, with mode 0600, and closes an existing
// one of ours to others: for files written whole by a library that keeps the mode it finds
// (QSaveFile, libzip). False when Path is not a regular file of ours.
bool CreateOwnerOnlyFile(const QString& Path);

} // namespace vestla
