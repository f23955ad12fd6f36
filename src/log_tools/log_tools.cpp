#include "log_tools/log_tools.h"

#include "common/errors.h"
#include "common/os_error.h"
#include "common/private_folder.h"
#include "common/version.h"
#include "gui/desktop_program.h"
#include "gui/dialogs.h"
#include "logging/app_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <zip.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// The folder's "*.log" files (no subfolders), bare names, in name order ignoring case as a
// file manager lists them. Throws when the folder does not exist.
QStringList ListLogFiles(const QString& Folder) {
    const QDir Dir(Folder);
    if (!Dir.exists())
        throw EVestlaError(u"Mappan %1 er ekki til"_s.arg(Folder));
    return Dir.entryList({u"*.log"_s}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

struct TFileCloser {
    void operator()(std::FILE* File) const { std::fclose(File); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// A ZIP archive being written anew; everything is discarded unless Close succeeds. The
// archive holds the logs: it is mode 0600 whatever the umask, as libzip keeps the mode of the
// file it replaces, which is made (empty) or closed to others first.
class TZipWriter final {
public:
    explicit TZipWriter(const QString& Path) : FPath(Path), FMadeHere(!QFileInfo::exists(Path)) {
        if (!CreateOwnerOnlyFile(Path))
            FMadeHere = false;
        int Error = 0;
        FZip = zip_open(QFile::encodeName(Path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
        if (!FZip) {
            RemoveIfMadeHere();
            zip_error_t Details;
            zip_error_init_with_code(&Details, Error);
            const QString Text = QString::fromLocal8Bit(zip_error_strerror(&Details));
            zip_error_fini(&Details);
            throw EVestlaError(u"Gat ekki búið til %1: %2"_s.arg(Path, Text));
        }
    }
    ~TZipWriter() {
        if (FZip) {
            zip_discard(FZip);
            RemoveIfMadeHere();
        }
    }
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Adds the first Size bytes of File as entry Name, deflated, without file attributes.
    // The bytes are read when the archive is closed; the open file keeps them reachable even
    // if the file is renamed or removed meanwhile.
    void AddFile(const QString& Name, TFileHandle File, zip_uint64_t Size) {
        zip_source_t* Source = nullptr;
        if (Size == 0) {
            // A length of 0 would mean "to the end" for a file source.
            Source = zip_source_buffer(FZip, nullptr, 0, 0);
        } else {
            Source = zip_source_filep(FZip, File.get(), 0, static_cast<zip_int64_t>(Size));
            if (Source)
                File.release(); // the source closes it
        }
        if (!Source)
            Fail(Name);
        const zip_int64_t Index =
            zip_file_add(FZip, Name.toUtf8().constData(), Source, ZIP_FL_ENC_UTF_8);
        if (Index < 0) {
            zip_source_free(Source);
            Fail(Name);
        }
        const auto Entry = static_cast<zip_uint64_t>(Index);
        if (zip_set_file_compression(FZip, Entry, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_external_attributes(FZip, Entry, 0, ZIP_OPSYS_DOS, 0) != 0)
            Fail(Name);
    }

    void Close() {
        if (zip_close(FZip) != 0)
            Fail(FPath);
        FZip = nullptr;
    }

private:
    // No empty archive is left where there was none.
    void RemoveIfMadeHere() const {
        if (FMadeHere)
            QFile::remove(FPath);
    }

    [[noreturn]] void Fail(const QString& What) const {
        throw EVestlaError(
            u"Villa í %1: %2"_s.arg(What, QString::fromLocal8Bit(zip_strerror(FZip))));
    }

    QString FPath;
    bool FMadeHere;
    zip_t* FZip = nullptr;
};

// Writes Folder/RozeduLogs.zip anew with one entry per listed log file, each holding the
// file's bytes as far as they were written when it was opened (the logger keeps writing).
// A file that has gone since the listing (moved away and dropped by a rotation) is left out.
void WriteLogArchive(const QString& Folder, const QStringList& LogFiles) {
    TZipWriter Archive(JoinPath(Folder, QString::fromUtf16(LogArchiveName)));
    for (const QString& Name : LogFiles) {
        const QString Path = JoinPath(Folder, Name);
        TFileHandle File(std::fopen(QFile::encodeName(Path).constData(), "rbe"));
        if (!File) {
            const int Error = errno;
            if (Error == ENOENT)
                continue;
            throw EVestlaError(u"Gat ekki lesið %1: %2"_s.arg(Path, SysErrorMessage(Error)));
        }
        struct stat Status {};
        if (::fstat(fileno(File.get()), &Status) != 0)
            throw EVestlaError(u"Gat ekki lesið %1: %2"_s.arg(Path, SysErrorMessage(errno)));
        Archive.AddFile(Name, std::move(File), static_cast<zip_uint64_t>(Status.st_size));
    }
    Archive.Close();
}

} // namespace

void OpenAppFolder(const QString& OpenProgram) {
    const QString Folder = GetAppFolder();
    if (RunDesktopProgramAndWait(OpenProgram, {Folder}) != TDesktopRun::Failed)
        return;
    Dialogs::ShowMessage(TMessageKind::Information,
                         u"Ekki tókst að opna möppu atburðarskráa: ekkert forrit fannst til að "
                         u"sýna hana.\n\nAtburðarskrárnar eru í möppunni %1"_s.arg(Folder));
}

void SendLogsByEmail(const QString& MailProgram) {
    const QString Folder = GetAppFolder();
    const QString Archive = JoinPath(Folder, QString::fromUtf16(LogArchiveName));
    try {
        const QStringList LogFiles = ListLogFiles(Folder);
        if (LogFiles.isEmpty()) {
            Dialogs::ShowMessage(TMessageKind::Information, u"Fann engar atburðarskrár"_s);
            return;
        }
        WriteLogArchive(Folder, LogFiles);
    } catch (const EVestlaError& Error) {
        Dialogs::ShowMessage(TMessageKind::Information, Error.Message());
        return;
    }
    const TDesktopRun Mail = RunDesktopProgramAndWait(
        MailProgram, {u"--subject"_s, u"Vuvedor atburðarskrá"_s, u"--body"_s,
                      u"Útgáfa: "_s + GetFileVersionStr(), u"--attach"_s, Archive});
    // Either way the user learns where the archive is, to attach it by hand if need be.
    Dialogs::ShowMessage(
        TMessageKind::Information,
        Mail == TDesktopRun::Failed
            ? u"Fann ekki tölvupóstforrit sem ég gat notað til að senda tölvupóst.\n\n"
              u"Atburðarskrárnar eru í skránni %1: hengdu hana við tölvupóst til "
              u"þjónustuborðsins."_s.arg(Archive)
            : u"Atburðarskrárnar eru í skránni %1, sem tölvupóstforritið fékk sem viðhengi í "
              u"nýju bréfi. Sjáist hún ekki þar má hengja hana við bréfið."_s.arg(Archive));
}

} // namespace vestla
