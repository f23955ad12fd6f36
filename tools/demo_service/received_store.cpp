/*
 * Keeps uploads in one folder as numbered pairs of files. Store checks the PDF signature, then
 * under the mutex counts the PDFs, takes the next number, and writes the .txt of headers before
 * the PDF, each through a .part file that is renamed into place. The constructor seeds the counter
 * from the highest number on disk. List reads the folder afresh on each call, and Find admits only
 * names of the store's own pattern.
 */
#include "received_store.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vestla::demo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Prefix = "upload-";

// The number of a name this store makes ("upload-<n>.pdf" or ".txt", n from 1 without leading
// zeros); none for any other name.
std::optional<unsigned> NumberOf(std::string_view Name, std::string_view Extension) {
    // For example "upload-12.pdf" gives 12, while "upload-012.pdf", "upload-.pdf" and
    // "upload-12.pdf.part" give none.
    if (!Name.starts_with(Prefix) || !Name.ends_with(Extension))
        return std::nullopt;
    const std::string_view Digits =
        Name.substr(Prefix.size(), Name.size() - Prefix.size() - Extension.size());
    // Nine digits at most keep the value below 1,000,000,000, so it fits a 32-bit unsigned.
    if (Digits.empty() || Digits.size() > 9 || Digits.front() == '0')
        return std::nullopt;
    unsigned Number = 0;
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Number);
    if (Error != std::errc() || End != Digits.data() + Digits.size())
        return std::nullopt;
    return Number;
}

std::string NameOf(unsigned Number, std::string_view Extension) {
    return std::string(Prefix) + std::to_string(Number) + std::string(Extension);
}

// Written beside its final name and renamed, so a reader never sees half a file.
void WriteWhole(const fs::path& Path, std::string_view Bytes) {
    // The .part name matches no pattern of NumberOf, so List and Find never show a file that is
    // still being written.
    fs::path Part = Path;
    Part += ".part";
    {
        std::ofstream Out(Part, std::ios::binary | std::ios::trunc);
        Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        Out.close();
        // Checked after close, so a failed open, write or flush all throw here; fs::rename throws
        // on its own failure.
        if (!Out)
            throw std::runtime_error("cannot write " + Part.string());
    }
    fs::rename(Part, Path);
}

} // namespace

TReceivedStore::TReceivedStore(fs::path Folder) : FFolder(std::move(Folder)) {
    fs::create_directories(FFolder);
    // Numbers go on from the last run's, also past a .txt whose PDF never came.
    for (const fs::directory_entry& Entry : fs::directory_iterator(FFolder)) {
        const std::string Name = Entry.path().filename().string();
        std::optional<unsigned> Number = NumberOf(Name, ".pdf");
        if (!Number)
            Number = NumberOf(Name, ".txt");
        FLastNumber = std::max(FLastNumber, Number.value_or(0));
    }
}

TStoreResult TReceivedStore::Store(std::string_view Pdf, const TUploadHeaders& Headers,
                                   std::string& Name) {
    // The signature check needs no lock, so a body that is not a PDF is refused without waiting
    // for another upload's writes.
    if (!Pdf.starts_with("%PDF-"))
        return TStoreResult::NotPdf;
    std::lock_guard Lock(FMutex);
    // Only PDFs are counted, so .txt files do not fill the store; once 1000 PDFs are present,
    // every further upload gets Full.
    if (List().size() >= MaxFiles)
        return TStoreResult::Full;
    const unsigned Number = ++FLastNumber;
    WriteWhole(FFolder / NameOf(Number, ".txt"),
               Headers.Target + "\n" + Headers.Authorization + "\n" + Headers.ContentType + "\n");
    Name = NameOf(Number, ".pdf");
    WriteWhole(FFolder / Name, Pdf);
    return TStoreResult::Stored;
}

std::vector<TReceivedFile> TReceivedStore::List() const {
    std::vector<std::pair<unsigned, TReceivedFile>> Numbered;
    for (const fs::directory_entry& Entry : fs::directory_iterator(FFolder)) {
        const std::string Name = Entry.path().filename().string();
        const std::optional<unsigned> Number = NumberOf(Name, ".pdf");
        std::error_code Error;
        if (!Number || !Entry.is_regular_file(Error))
            continue;
        // These calls take an error code instead of throwing; an entry whose time or size cannot
        // be read is skipped.
        const auto Modified = Entry.last_write_time(Error);
        const std::uintmax_t Size = Entry.file_size(Error);
        if (Error)
            continue;
        Numbered.push_back(
            {*Number, TReceivedFile{Name, Size, std::chrono::file_clock::to_sys(Modified)}});
    }
    // Sorting by number rather than by name puts upload-10.pdf before upload-9.pdf.
    std::sort(Numbered.begin(), Numbered.end(),
              [](const auto& Left, const auto& Right) { return Left.first > Right.first; });
    std::vector<TReceivedFile> Files;
    for (auto& Entry : Numbered)
        Files.push_back(std::move(Entry.second));
    return Files;
}

std::optional<fs::path> TReceivedStore::Find(std::string_view Name) const {
    if (!NumberOf(Name, ".pdf"))
        return std::nullopt;
    const fs::path Path = FFolder / std::string(Name);
    std::error_code Error;
    // symlink_status looks at the entry itself, so a symbolic link named like an upload is not
    // served.
    if (!fs::is_regular_file(fs::symlink_status(Path, Error)))
        return std::nullopt;
    return Path;
}

} // namespace vestla::demo
