#include "shell/single_instance.h"

#include "common/private_folder.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vestla {

namespace {

// The lock of this process; -1 when none is held.
int InstanceLock = -1;

// The name as one file name: '%' and '/' are escaped, so no name can leave the folder or
// take the file of another name.
QString InstanceFileName(const QString& Name, const QString& Suffix) {
    QString Escaped = Name;
    Escaped.replace(QLatin1Char('%'), QStringLiteral("%25"));
    Escaped.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    // The suffix also keeps "", "." and ".." from naming a folder.
    return Escaped + Suffix;
}

QString LockFolder() {
    const QString RuntimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!RuntimeFolder.isEmpty() && QFileInfo(RuntimeFolder).isDir())
        return RuntimeFolder;
    const QString Private = PrivateTempFolder();
    return EnsurePrivateFolder(Private) ? Private : QString();
}

QString InstanceFile(const QString& Name, const QString& Suffix) {
    const QString Folder = LockFolder();
    if (Folder.isEmpty())
        return QString();
    return Folder + QLatin1Char('/') + InstanceFileName(Name, Suffix);
}

} // namespace

QString OneInstanceLockFile(const QString& Name) {
    return InstanceFile(Name, QStringLiteral(".lock"));
}

QString OneInstanceSocketFile(const QString& Name) {
    return InstanceFile(Name, QStringLiteral(".socket"));
}

bool CheckOneInstance(const QString& Name) {
    const QString Path = OneInstanceLockFile(Name);
    if (Path.isEmpty())
        return true;
    // O_CLOEXEC: a program we start must not inherit the lock and outlive us with it.
    const int Fd = ::open(QFile::encodeName(Path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0)
        return true;
    int Result;
    do {
        Result = ::flock(Fd, LOCK_EX | LOCK_NB);
    } while (Result != 0 && errno == EINTR);
    if (Result != 0) {
        const bool HeldElsewhere = errno == EWOULDBLOCK;
        ::close(Fd);
        return !HeldElsewhere;
    }
    ReleaseOneInstance();
    InstanceLock = Fd;
    return true;
}

void ReleaseOneInstance() {
    if (InstanceLock >= 0) {
        ::close(InstanceLock);
        InstanceLock = -1;
    }
}

} // namespace vestla
