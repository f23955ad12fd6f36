#include "upload/temp_folder.h"

#include "common/errors.h"
#include "common/private_folder.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vestla {

namespace {

const QString SharedTempFolder = QStringLiteral("/tmp");
// The folder in the runtime folder.
const QString RuntimeTempName = QStringLiteral("VestlaRozedu");
// A made folder holds the scan folder and what is in it; nothing of ours lies deeper.
constexpr int RemovalDepth = 4;

void Log(ILogWriter& Log, const QString& Text) {
    Log.Debug(Text, LogTag::Scan);
}

TDescriptor OpenFolderAt(int Parent, const char* Name) {
    return TDescriptor(::openat(Parent, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsOwnPrivateFolder(const struct stat& Info) {
    return S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid() && (Info.st_mode & 077) == 0;
}

struct TDirCloser {
    void operator()(DIR* Dir) const { ::closedir(Dir); }
};

// The names in the open folder, "." and ".." left out; empty when it cannot be read.
std::vector<QByteArray> EntryNames(int Folder) {
    std::vector<QByteArray> Names;
    const int Copy = ::fcntl(Folder, F_DUPFD_CLOEXEC, 0);
    if (Copy < 0)
        return Names;
    const std::unique_ptr<DIR, TDirCloser> Dir(::fdopendir(Copy));
    if (!Dir) {
        ::close(Copy);
        return Names;
    }
    ::rewinddir(Dir.get());
    while (const dirent* Entry = ::readdir(Dir.get())) {
        const QByteArray Name(Entry->d_name);
        if (Name != "." && Name != "..")
            Names.push_back(Name);
    }
    return Names;
}

// Removes what the open folder holds, never following a symbolic link. False when something
// stays.
bool RemoveContents(int Folder, int DepthLeft) {
    bool Removed = true;
    for (const QByteArray& Name : EntryNames(Folder)) {
        struct stat Info {};
        if (::fstatat(Folder, Name.constData(), &Info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(Info.st_mode)) {
            const TDescriptor Inner = OpenFolderAt(Folder, Name.constData());
            Removed = DepthLeft > 0 && Inner.IsOpen() &&
                      RemoveContents(Inner.Get(), DepthLeft - 1) &&
                      ::unlinkat(Folder, Name.constData(), AT_REMOVEDIR) == 0 && Removed;
        } else {
            Removed = ::unlinkat(Folder, Name.constData(), 0) == 0 && Removed;
        }
    }
    return Removed;
}

// Whether a folder made in Parent stays where it was made: in a folder others may write to,
// only the sticky bit keeps them from renaming it away and putting something else under its
// name, which is used by its path afterwards.
bool MayHoldPrivateFolders(const QString& Parent) {
    struct stat Info {};
    if (::stat(QFile::encodeName(Parent).constData(), &Info) != 0 || !S_ISDIR(Info.st_mode))
        return false;
    const bool OwnedSafely = Info.st_uid == ::geteuid() || Info.st_uid == 0;
    const bool OthersMayWrite = (Info.st_mode & 022) != 0;
    return OwnedSafely && (!OthersMayWrite || (Info.st_mode & S_ISVTX) != 0);
}

// Removes the made folders of this user in Parent that no run holds.
void RemoveAbandoned(ILogWriter& Log, const QString& Parent) {
    const QByteArray NativeParent = QFile::encodeName(Parent);
    const TDescriptor ParentFolder(
        ::open(NativeParent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ParentFolder.IsOpen())
        return;
    const QByteArray Prefix = QFile::encodeName(MadeTempFolderPrefix());
    for (const QByteArray& Name : EntryNames(ParentFolder.Get())) {
        if (!Name.startsWith(Prefix) || Name.size() != Prefix.size() + 6)
            continue;
        const TDescriptor Folder = OpenFolderAt(ParentFolder.Get(), Name.constData());
        struct stat Info {};
        if (!Folder.IsOpen() || ::fstat(Folder.Get(), &Info) != 0 || Info.st_uid != ::geteuid())
            continue;
        // Held by a run that goes on, this one included. The lock is kept while the folder
        // goes, so its owner, were it just starting, finds it removed and makes another.
        if (::flock(Folder.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const QString Path = Parent + QLatin1Char('/') + QFile::decodeName(Name);
        vestla::Log(Log, QStringLiteral("Eyði tímabundinni möppu fyrri keyrslu: ") + Path);
        if (!RemoveContents(Folder.Get(), RemovalDepth) ||
            ::unlinkat(ParentFolder.Get(), Name.constData(), AT_REMOVEDIR) != 0)
            vestla::Log(Log, QStringLiteral("Gat ekki eytt: ") + Path);
    }
}

QString WithoutTrailingSlash(QString Path) {
    while (Path.size() > 1 && Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    return Path;
}

} // namespace

QString MadeTempFolderPrefix() {
    return QStringLiteral("VestlaRozedu-%1-").arg(::geteuid());
}

QString TTempFolder::Take(ILogWriter& Log) {
    if (!FPath.isEmpty()) {
        if (StillPrivate())
            return FPath;
        vestla::Log(Log, QStringLiteral("Tímabundna mappan %1 stenst ekki lengur skoðun; önnur er "
                                        "valin")
                             .arg(FPath));
        FPath.clear();
        FMade.Reset();
    }
    if (const QString Runtime = OwnRuntimeFolder(); !Runtime.isEmpty()) {
        const QString Folder = Runtime + QLatin1Char('/') + RuntimeTempName;
        if (EnsurePrivateFolder(Folder))
            return FPath = Folder + QLatin1Char('/');
        vestla::Log(Log,
                    QStringLiteral("Ekki er hægt að nota %1 fyrir tímabundnar skrár").arg(Folder));
    }
    const QString UserTemp = WithoutTrailingSlash(qEnvironmentVariable("TMPDIR"));
    QStringList Parents;
    if (!UserTemp.isEmpty())
        Parents << UserTemp;
    Parents << SharedTempFolder;
    for (const QString& Parent : Parents) {
        // The user's own choice of folder: its missing levels are made.
        if (Parent == UserTemp && !QFileInfo::exists(Parent))
            EnsurePrivateFolder(Parent);
        if (MayHoldPrivateFolders(Parent)) {
            RemoveAbandoned(Log, Parent);
            if (MakeIn(Parent))
                return FPath;
        }
        vestla::Log(Log,
                    QStringLiteral("Ekki er hægt að nota %1 fyrir tímabundnar skrár").arg(Parent));
    }
    throw EVestlaError(QStringLiteral("Gat ekki lesið skráarsvæði: ") + Parents.first());
}

bool TTempFolder::MakeIn(const QString& Parent) {
    // A few times: a folder whose lock another run's clean-up took first is gone.
    for (int Attempt = 0; Attempt < 3; ++Attempt) {
        QByteArray Template =
            QFile::encodeName(Parent + QLatin1Char('/') + MadeTempFolderPrefix()) + "XXXXXX";
        if (!::mkdtemp(Template.data()))
            return false;
        TDescriptor Folder(
            ::open(Template.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat Info {};
        if (Folder.IsOpen() && ::flock(Folder.Get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstat(Folder.Get(), &Info) == 0 && Info.st_nlink > 0 && IsOwnPrivateFolder(Info)) {
            FPath = QFile::decodeName(Template) + QLatin1Char('/');
            FMade = std::move(Folder);
            return true;
        }
        ::rmdir(Template.constData());
    }
    return false;
}

bool TTempFolder::StillPrivate() const {
    if (!FMade.IsOpen())
        return IsPrivateFolder(FPath);
    // The same folder that was made, still there and still closed to others.
    const TDescriptor Now(::open(QFile::encodeName(WithoutTrailingSlash(FPath)).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat Seen {};
    struct stat Made {};
    return Now.IsOpen() && ::fstat(Now.Get(), &Seen) == 0 && ::fstat(FMade.Get(), &Made) == 0 &&
           Seen.st_dev == Made.st_dev && Seen.st_ino == Made.st_ino && Made.st_nlink > 0 &&
           IsOwnPrivateFolder(Seen);
}

} // namespace vestla
