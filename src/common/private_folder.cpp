#include "common/private_folder.h"

#include "common/descriptor.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vestla {

namespace {

constexpr mode_t FolderMode = 0700;
constexpr mode_t FileMode = 0600;

// "/a/b/" names the same folder as "/a/b", but a trailing '/' would make open follow a
// symbolic link at the end.
QByteArray WithoutTrailingSlashes(const QString& Path) {
    QByteArray Native = QFile::encodeName(Path);
    while (Native.size() > 1 && Native.endsWith('/'))
        Native.chop(1);
    return Native;
}

// The folder above Native; empty for the root and for a relative path of one step.
QByteArray Parent(const QByteArray& Native) {
    const qsizetype Slash = Native.lastIndexOf('/');
    if (Slash < 0 || Native == "/")
        return {};
    return Slash == 0 ? QByteArray("/") : Native.left(Slash);
}

TDescriptor OpenFolder(const QByteArray& Native) {
    return TDescriptor(::open(Native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsOwnFolder(const struct stat& Info) {
    return S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid();
}

// Makes one folder, or takes the one there, and leaves it 0700 when it is ours.
bool MakePrivateLevel(const QByteArray& Native) {
    if (::mkdir(Native.constData(), FolderMode) != 0 && errno != EEXIST)
        return false;
    const TDescriptor Folder = OpenFolder(Native);
    struct stat Info {};
    if (!Folder.IsOpen() || ::fstat(Folder.Get(), &Info) != 0 || !IsOwnFolder(Info))
        return false;
    // Also a folder made under a umask that took the owner's own rights.
    if ((Info.st_mode & 07777) != FolderMode)
        return ::fchmod(Folder.Get(), FolderMode) == 0;
    return true;
}

} // namespace

bool IsPrivateFolder(const QString& Path) {
    const QByteArray Native = WithoutTrailingSlashes(Path);
    if (Native.isEmpty())
        return false;
    const TDescriptor Folder = OpenFolder(Native);
    struct stat Info {};
    return Folder.IsOpen() && ::fstat(Folder.Get(), &Info) == 0 && IsOwnFolder(Info) &&
           (Info.st_mode & 077) == 0;
}

bool EnsurePrivateFolder(const QString& Path) {
    const QByteArray Native = WithoutTrailingSlashes(Path);
    if (Native.isEmpty())
        return false;
    std::vector<QByteArray> Missing;
    struct stat Info {};
    for (QByteArray Level = Parent(Native);
         !Level.isEmpty() && ::stat(Level.constData(), &Info) != 0 && errno == ENOENT;
         Level = Parent(Level))
        Missing.push_back(Level);
    for (auto Level = Missing.rbegin(); Level != Missing.rend(); ++Level) {
        if (!MakePrivateLevel(*Level))
            return false;
    }
    return MakePrivateLevel(Native);
}

QString OwnRuntimeFolder() {
    const QByteArray Native = WithoutTrailingSlashes(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (!Native.startsWith('/'))
        return {};
    const QString Folder = QFile::decodeName(Native);
    return IsPrivateFolder(Folder) ? Folder : QString();
}

bool RestrictFileToOwner(int Fd) {
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0 || Info.st_uid != ::geteuid())
        return false;
    return (Info.st_mode & 07777) == FileMode || ::fchmod(Fd, FileMode) == 0;
}

bool CreateOwnerOnlyFile(const QString& Path) {
    // O_NONBLOCK: a FIFO in its place would otherwise hold the caller.
    const TDescriptor File(::open(QFile::encodeName(Path).constData(),
                                  O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                  FileMode));
    struct stat Info {};
    return File.IsOpen() && ::fstat(File.Get(), &Info) == 0 && S_ISREG(Info.st_mode) &&
           RestrictFileToOwner(File.Get());
}

} // namespace vestla
