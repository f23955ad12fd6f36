#include "upload/scan_file_store.h"

#include "common/errors.h"
#include "common/private_folder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vestla {

namespace {

bool EntryExists(const QString& Path) {
    struct stat Info {};
    // lstat: a dangling symbolic link still takes the name.
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0;
}

[[noreturn]] void RaiseFolderError(const QString& Folder) {
    throw EVestlaError(
        QStringLiteral("Gat ekki lesið skráarsvæði: ") + Folder,
        QStringLiteral("Gat ekki lesið skráarsvæði forritsins fyrir skönnuð skjöl."));
}

void DeleteEntries(ILogWriter& Log, const QString& Folder, const QStringList& Names) {
    for (const QString& Name : Names) {
        const QString Path = Folder + Name;
        Log.Debug(QStringLiteral("Eyði: ") + Path, LogTag::Scan);
        // unlink, not a recursive remove: a folder named like a PDF stays, as on Windows.
        if (::unlink(QFile::encodeName(Path).constData()) != 0)
            Log.Debug(QStringLiteral("Gat ekki eytt: ") + Path, LogTag::Scan);
    }
}

// A job killed while it wrote its PDF leaves the writer's temporary file: the PDF's name and
// the six characters mkostemp chose. Only that exact form is ours to remove.
void DeleteLeftoverTemporaryFiles(ILogWriter& Log, const QString& Folder) {
    static const QRegularExpression Ours(QStringLiteral("^DUVIR_[0-9]+\\.pdf\\.[A-Za-z0-9]{6}$"));
    QStringList Names = QDir(Folder).entryList(
        {QStringLiteral("DUVIR_*.pdf.*")},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    Names.removeIf([](const QString& Name) { return !Ours.match(Name).hasMatch(); });
    DeleteEntries(Log, Folder, Names);
}

} // namespace

QString NewScanFileName(ILogWriter& Log, TTempFolder& Temp,
                        const std::function<std::uint32_t()>& TickCount) {
    const QString TempFolder = Temp.Take(Log);
    Log.Debug(QStringLiteral("Windows temp skráarsvæði: ") + TempFolder, LogTag::Scan);

    // Nobody else can put anything in the private temporary folder: a scan folder that fails
    // is this user's own doing.
    const QString ScanFolder = TempFolder + QStringLiteral("Vevara");
    if (!EnsurePrivateFolder(ScanFolder))
        RaiseFolderError(ScanFolder);

    const QString Folder = ScanFolder + QLatin1Char('/');
    DeleteFiles(Log, Folder, QStringLiteral("*.pdf"));
    DeleteLeftoverTemporaryFiles(Log, Folder);

    // A name taken by an entry that could not be deleted is tried again once the counter
    // has moved on.
    for (;;) {
        const QString Path = Folder + ScanFileName(TickCount());
        if (!EntryExists(Path))
            return Path;
    }
}

void DeleteFiles(ILogWriter& Log, const QString& Folder, const QString& Mask) {
    DeleteEntries(Log, Folder,
                  QDir(Folder).entryList(
                      {Mask}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDir::Unsorted));
}

std::uint32_t GetTickCount() {
    timespec Now{};
    clock_gettime(CLOCK_BOOTTIME, &Now);
    const std::uint64_t Milliseconds =
        std::uint64_t(Now.tv_sec) * 1000u + std::uint64_t(Now.tv_nsec) / 1000000u;
    return std::uint32_t(Milliseconds);
}

QString ScanFileName(std::uint32_t TickCount) {
    return QStringLiteral("DUVIR_") + QString::number(TickCount) + QStringLiteral(".pdf");
}

} // namespace vestla
