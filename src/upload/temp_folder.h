#pragma once

#include "common/descriptor.h"
#include "logging/log_writer.h"

#include <QString>

namespace vestla {

// The program's private temporary folder, which the scan folder "Vevara" lies in, kept for
// one run. With a runtime folder of ours ($XDG_RUNTIME_DIR, OwnRuntimeFolder) it is
// "VestlaRozedu" there, the same in every run. Else it is a folder of a new name that mkdtemp
// makes in $TMPDIR (its missing levels made) or, when that cannot hold one, in /tmp:
// "VestlaRozedu-<uid>-XXXXXX". A folder of a name known before it exists would be in the
// hands of whoever makes it first in a shared folder.
//
// A made folder is held open and locked (flock) while the run uses it; what is in it stays
// after the run, as the latest job's PDF stays until the next job starts. Whenever a folder is
// made, the made folders of this user in the same place that no run holds (left by runs that
// ended, or crashed) are removed first.
//
// The folder is checked again at each use, and one that no longer passes (removed, or
// replaced) is given up for a new one. Job thread.
class TTempFolder final {
public:
    TTempFolder() = default;
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // The folder, with a trailing '/', private now. Throws EVestlaError
    // "Gat ekki lesið skráarsvæði: <temporary folder>" when no private folder can be had.
    QString Take(ILogWriter& Log);

private:
    bool StillPrivate() const;
    bool MakeIn(const QString& Parent);

    QString FPath;
    // The made folder, holding its lock; none for the folder in the runtime folder.
    TDescriptor FMade;
};

// "VestlaRozedu-<uid>-": a made folder's name before the six characters mkdtemp picks.
QString MadeTempFolderPrefix();

} // namespace vestla
