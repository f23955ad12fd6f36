#pragma once

#include <QString>

namespace vestla {

// The per-user temporary folder used when $TMPDIR is not set: "/tmp/VestlaRozedu-<uid>".
QString PrivateTempFolder();

// Creates the folder with mode 0700 when it is missing, and sets an existing one of ours to
// 0700. True when it then is a real folder (not a symbolic link) owned by the user and open to
// nobody else: in a shared parent such as /tmp anybody could have made it first and would
// then read or replace what we put there.
bool EnsurePrivateFolder(const QString& Path);

} // namespace vestla
