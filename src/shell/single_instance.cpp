#include "shell/single_instance.h"

#include "common/private_folder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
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

// A socket's address holds its path and a closing zero.
constexpr qsizetype SocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;

// The runtime folder when it is ours; else a folder of ours in the user's cache folder, which
// every start of the user finds by the same name and no other user can make first.
QString LockFolder() {
    if (const QString Runtime = OwnRuntimeFolder(); !Runtime.isEmpty())
        return Runtime;
    const QString Cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (Cache.isEmpty())
        return QString();
    const QString Folder = Cache + QStringLiteral("/VestlaRozedu");
    return EnsurePrivateFolder(Folder) ? Folder : QString();
}

} // namespace

QString OneInstanceLockFile(const QString& Name) {
    const QString Folder = LockFolder();
    if (Folder.isEmpty())
        return QString();
    return Folder + QLatin1Char('/') + InstanceFileName(Name, QStringLiteral(".lock"));
}

QString OneInstanceSocketFile(const QString& Name) {
    const QString Folder = LockFolder();
    if (Folder.isEmpty())
        return QString();
    const QString Path =
        Folder + QLatin1Char('/') + InstanceFileName(Name, QStringLiteral(".socket"));
    if (QFile::encodeName(Path).size() <= SocketPathLimit)
        return Path;
    // In a deep folder (a long home folder's cache) the name is made short from the whole.
    const QByteArray Digest =
        QCryptographicHash::hash(Name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return Folder + QLatin1Char('/') + QString::fromLatin1(Digest) + QStringLiteral(".socket");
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
