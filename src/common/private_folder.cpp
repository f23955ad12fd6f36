#include "common/private_folder.h"

#include <QFile>
#include <cerrno>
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
    struct stat Info {};
    return ::lstat(NativePath.constData(), &Info) == 0 && S_ISDIR(Info.st_mode) &&
           Info.st_uid == geteuid();
}

} // namespace vestla
