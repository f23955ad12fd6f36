#pragma once

// Internal to the logging library.

#include "logging/log_record.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vestla {

// Writes every item to the file of its tag, "<program>.00.<tag>.log" in one folder, and keeps
// at most eleven files per tag by rotating the current one after the write that makes it
// larger than the maximum. Each line goes to the OS as soon as it is composed, so a crash
// loses nothing that reached this sink. The folder is the user's alone (EnsurePrivateFolder,
// checked whenever a file is opened) and the files mode 0600, whatever the umask; a folder that
// is not, such as a symbolic link, gets no file. Writer thread only.
class TTagFileSink final {
public:
    static constexpr int LastBackupNumber = 10;

    TTagFileSink(std::filesystem::path Folder, std::string ProgramName, std::uint64_t MaxFileSize);

    // The record's line with Text (masked) instead of its own. Throws std::system_error when
    // the file cannot be opened or written.
    void Write(const TLogRecord& Record, std::string_view Text);

private:
    class TFile final {
    public:
        TFile() = default;
        TFile(const TFile&) = delete;
        TFile& operator=(const TFile&) = delete;
        ~TFile() { Close(); }

        bool IsOpen() const { return FFd >= 0; }
        // Throws std::system_error when the file cannot be opened.
        void Open(const std::filesystem::path& Path, bool Truncate);
        void Close();
        // Throws std::system_error when the OS refuses the bytes.
        void Append(std::string_view Text);
        std::uint64_t Size() const { return FSize; }

    private:
        int FFd = -1;
        std::uint64_t FSize = 0;
        std::filesystem::path FPath;
    };

    std::filesystem::path FilePath(std::string_view Tag, int Number) const;
    void OpenCurrent(std::string_view Tag, TFile& File, bool Truncate);
    void Rotate(std::string_view Tag, TFile& File, std::string_view Timestamp);

    std::filesystem::path FFolder;
    std::string FProgramName;
    std::uint64_t FMaxFileSize;
    std::map<std::string, TFile, std::less<>> FFiles;
};

} // namespace vestla
