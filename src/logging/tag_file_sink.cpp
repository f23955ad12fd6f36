#include "logging/tag_file_sink.h"

#include "common/private_folder.h"
#include "logging/log_format.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vestla {

void TTagFileSink::TFile::Open(const std::filesystem::path& Path, bool Truncate) {
    Close();
    const int Flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (Truncate ? O_TRUNC : 0);
    int Fd = -1;
    do {
        Fd = ::open(Path.c_str(), Flags, 0600);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        throw std::system_error(errno, std::system_category(),
                                "Cannot open log file " + Path.string());
    }
    // The logs name jobs and the pages that sent them: a file an older version left readable
    // to others is closed to them.
    RestrictFileToOwner(Fd);
    struct stat Info {};
    FFd = Fd;
    FSize = ::fstat(Fd, &Info) == 0 ? static_cast<std::uint64_t>(Info.st_size) : 0;
    FPath = Path;
}

void TTagFileSink::TFile::Close() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

void TTagFileSink::TFile::Append(std::string_view Text) {
    while (!Text.empty()) {
        const ssize_t Written = ::write(FFd, Text.data(), Text.size());
        if (Written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::system_category(),
                                    "Cannot write log file " + FPath.string());
        }
        FSize += static_cast<std::uint64_t>(Written);
        Text.remove_prefix(static_cast<std::size_t>(Written));
    }
}

TTagFileSink::TTagFileSink(std::filesystem::path Folder, std::string ProgramName,
                           std::uint64_t MaxFileSize)
    : FFolder(std::move(Folder)), FProgramName(std::move(ProgramName)), FMaxFileSize(MaxFileSize) {
    EnsurePrivateFolder(QFile::decodeName(QByteArray::fromStdString(FFolder.string())));
}

std::filesystem::path TTagFileSink::FilePath(std::string_view Tag, int Number) const {
    return FFolder / LogFileName(FProgramName, Number, Tag);
}

void TTagFileSink::OpenCurrent(std::string_view Tag, TFile& File, bool Truncate) {
    // Checked at each opening: the folder may have been removed, or replaced, meanwhile.
    if (!EnsurePrivateFolder(QFile::decodeName(QByteArray::fromStdString(FFolder.string())))) {
        throw std::system_error(EACCES, std::system_category(),
                                "The log folder " + FFolder.string() +
                                    " is not a folder of this user alone; no log file is "
                                    "written there");
    }
    File.Open(FilePath(Tag, 0), Truncate);
}

void TTagFileSink::Write(const TLogRecord& Record, std::string_view Text) {
    const std::string_view Tag = Record.Tag;
    auto Found = FFiles.find(Tag);
    if (Found == FFiles.end()) {
        Found = FFiles.try_emplace(std::string(Tag)).first;
    }
    TFile& File = Found->second;
    if (!File.IsOpen()) {
        OpenCurrent(Tag, File, false);
    }
    const std::string Timestamp = FormatLogTimestamp(Record.Time);
    File.Append(ComposeLogLine(Timestamp, Record.ThreadId, Record.Level, Text, Tag));
    if (File.Size() > FMaxFileSize) {
        Rotate(Tag, File, Timestamp);
    }
}

// Failures here never stop logging: a file that cannot be moved away is truncated instead, so
// the current file cannot grow without bound.
void TTagFileSink::Rotate(std::string_view Tag, TFile& File, std::string_view Timestamp) {
    try {
        File.Append(RotateMarkerLine(Timestamp));
    } catch (const std::system_error&) {
        // The marker is a courtesy to the reader; rotating matters more.
    }
    File.Close();

    std::error_code Ignored;
    std::filesystem::remove(FilePath(Tag, LastBackupNumber), Ignored);
    for (int Number = LastBackupNumber - 1; Number >= 1; --Number) {
        const std::filesystem::path From = FilePath(Tag, Number);
        if (std::filesystem::exists(From, Ignored)) {
            const std::filesystem::path To = FilePath(Tag, Number + 1);
            std::filesystem::rename(From, To, Ignored);
            // A backup an older version left readable to others.
            ::chmod(To.c_str(), 0600);
        }
    }
    std::error_code MoveError;
    std::filesystem::rename(FilePath(Tag, 0), FilePath(Tag, 1), MoveError);

    OpenCurrent(Tag, File, /*Truncate=*/static_cast<bool>(MoveError));
    File.Append(StartMarkerLine(Timestamp));
}

} // namespace vestla
