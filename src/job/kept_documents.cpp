#include "job/kept_documents.h"

#include "common/os_error.h"
#include "common/private_folder.h"
#include "logging/app_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vestla {

namespace {

void Log(ILogWriter& Log, const QString& Text) {
    Log.Debug(Text, LogTag::Scan);
}

QByteArray Native(const QString& Path) {
    return QFile::encodeName(Path);
}

// A descriptor closed when it goes.
class TFd final {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Closes now; false when closing reported a failure (a write that never reached the disk).
    bool Close() { return ::close(std::exchange(FFd, -1)) == 0; }

private:
    int FFd;
};

bool WriteAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t Written = ::write(Fd, Data, Size);
        if (Written < 0 && errno == EINTR)
            continue;
        if (Written <= 0)
            return false;
        Data += Written;
        Size -= std::size_t(Written);
    }
    return true;
}

ssize_t ReadSome(int Fd, char* Data, std::size_t Size) {
    for (;;) {
        const ssize_t Got = ::read(Fd, Data, Size);
        if (Got >= 0 || errno != EINTR)
            return Got;
    }
}

// Copies From to To, a new file, and makes sure the copy is on the disk and the same as From
// before saying so; a copy that fails is removed. The system's error text, or empty.
QString CopyForGood(const QString& From, const QString& To) {
    const TFd Source(::open(Native(From).constData(), O_RDONLY | O_CLOEXEC));
    if (Source.Get() < 0)
        return SysErrorMessage(errno);
    TFd Target(
        ::open(Native(To).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (Target.Get() < 0)
        return SysErrorMessage(errno);
    const auto Failed = [&To](int Code) {
        ::unlink(Native(To).constData());
        return SysErrorMessage(Code);
    };
    std::array<char, 256 * 1024> Buffer{};
    for (;;) {
        const ssize_t Got = ReadSome(Source.Get(), Buffer.data(), Buffer.size());
        if (Got < 0)
            return Failed(errno);
        if (Got == 0)
            break;
        if (!WriteAll(Target.Get(), Buffer.data(), std::size_t(Got)))
            return Failed(errno ? errno : ENOSPC);
    }
    if (::fsync(Target.Get()) != 0)
        return Failed(errno);
    struct stat Original {};
    struct stat Copy {};
    if (::fstat(Source.Get(), &Original) != 0 || ::fstat(Target.Get(), &Copy) != 0)
        return Failed(errno);
    if (Original.st_size != Copy.st_size)
        return Failed(EIO);
    if (!Target.Close())
        return Failed(errno);
    return {};
}

// Makes a rename in Folder last through a crash.
void SyncFolder(const QString& Folder) {
    const TFd Fd(::open(Native(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Fd.Get() >= 0)
        ::fsync(Fd.Get());
}

} // namespace

QString KeptDocumentsFolder(const QString& AppFolder) {
    return JoinPath(AppFolder, QStringLiteral("Geymd skjöl"));
}

TKeptDocuments::TKeptDocuments(QString Folder, PLogWriter Log, std::chrono::hours KeepFor)
    : FFolder(std::move(Folder)), FLog(std::move(Log)), FKeepFor(KeepFor) {
}

QString TKeptDocuments::Keep(const QString& FileName) const {
    const QFileInfo Source(FileName);
    if (Source.absolutePath() == QFileInfo(FFolder).absoluteFilePath())
        return FileName;
    // The folder holds scans: nobody else may read them.
    if (!EnsurePrivateFolder(FFolder)) {
        Log(*FLog, QStringLiteral("Gat ekki búið til möppu fyrir geymd skjöl: ") + FFolder);
        return {};
    }
    const QString Stem = QStringLiteral("Skönnun ") + QDateTime::currentDateTime().toString(
                                                          QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString Kept = QDir(FFolder).filePath(Stem + QStringLiteral(".pdf"));
    for (int Number = 2; QFileInfo::exists(Kept); ++Number)
        Kept = QDir(FFolder).filePath(Stem + QStringLiteral(" (%1).pdf").arg(Number));
    if (::rename(Native(FileName).constData(), Native(Kept).constData()) == 0) {
        SyncFolder(FFolder);
        Log(*FLog, QStringLiteral("Skjal geymt: ") + Kept);
        return Kept;
    }
    if (errno != EXDEV) {
        Log(*FLog, QStringLiteral("Gat ekki geymt skjalið %1 í %2: %3")
                       .arg(FileName, Kept, SysErrorMessage(errno)));
        return {};
    }
    // On another file system (the scan folder is a temporary one): the scan leaves its place
    // only once its copy is whole on the disk. A copy is made under a name of its own and
    // named as kept only then, so a full disk leaves no empty or cut document behind.
    const QString Partial = Kept + QStringLiteral(".part");
    if (const QString Problem = CopyForGood(FileName, Partial); !Problem.isEmpty()) {
        Log(*FLog,
            QStringLiteral("Gat ekki geymt skjalið %1 í %2: %3").arg(FileName, Kept, Problem));
        return {};
    }
    if (::rename(Native(Partial).constData(), Native(Kept).constData()) != 0) {
        const QString Problem = SysErrorMessage(errno);
        ::unlink(Native(Partial).constData());
        Log(*FLog,
            QStringLiteral("Gat ekki geymt skjalið %1 í %2: %3").arg(FileName, Kept, Problem));
        return {};
    }
    SyncFolder(FFolder);
    if (!QFile::remove(FileName))
        Log(*FLog, QStringLiteral("Gat ekki eytt skjalinu eftir að það var geymt: ") + FileName);
    Log(*FLog, QStringLiteral("Skjal geymt: ") + Kept);
    return Kept;
}

QString TKeptDocuments::SetAside(ILogWriter& Log, const QString& FileName) {
    const QFileInfo Source(FileName);
    const QString Folder = Source.dir().filePath(SetAsideFolderName());
    if (Source.absolutePath() == QFileInfo(Folder).absoluteFilePath())
        return FileName;
    const QString Aside = QDir(Folder).filePath(Source.fileName());
    if (!EnsurePrivateFolder(Folder) ||
        ::rename(Native(FileName).constData(), Native(Aside).constData()) != 0) {
        vestla::Log(Log, QStringLiteral("Gat ekki lagt skjalið til hliðar: ") + FileName);
        return {};
    }
    vestla::Log(Log, QStringLiteral("Skjal lagt til hliðar: ") + Aside);
    return Aside;
}

void TKeptDocuments::ForgetOld() const {
    const QDateTime Oldest = QDateTime::currentDateTime().addSecs(-qint64(FKeepFor.count()) * 3600);
    // With copies a crash cut short.
    const QFileInfoList Entries =
        QDir(FFolder).entryInfoList({QStringLiteral("*.pdf"), QStringLiteral("*.pdf.part")},
                                    QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& Entry : Entries) {
        if (Entry.lastModified() < Oldest)
            Remove(*FLog, Entry.absoluteFilePath());
    }
}

void TKeptDocuments::Remove(ILogWriter& Log, const QString& Kept) {
    if (QFile::remove(Kept))
        vestla::Log(Log, QStringLiteral("Geymdu skjali eytt: ") + Kept);
    else if (QFileInfo::exists(Kept))
        vestla::Log(Log, QStringLiteral("Gat ekki eytt geymdu skjali: ") + Kept);
}

} // namespace vestla
