#include "common/private_folder.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestla {

QString PrivateTempFolder() {
    return QStringLiteral("/tmp/VestlaRozedu-") + QString::number(geteuid());
}

bool EnsurePrivateFolder(const QString& Path) {
    const QByteArray NativePath = QFile::encodeName(Path);
    if (::mkdir(NativePath.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a symbolic link, so what is checked is what gets tightened.
    const int Folder =
        ::open(NativePath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Folder < 0)
        return false;
    struct stat Info {};
    bool Private = ::fstat(Folder, &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == geteuid();
    // A folder found open to others (made by an older version, by hand, under another umask)
    // is closed to them before anything is put in it.
    if (Private && (Info.st_mode & 07777) != 0700)
        Private = ::fchmod(Folder, 0700) == 0;
    ::close(Folder);
    return Private;
}

} // namespace vestla
