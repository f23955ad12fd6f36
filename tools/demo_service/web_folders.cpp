/*
 * Serves the demo's static files from an ordered list of folders. ContentTypeOf admits a name only
 * if it is short, plain and ends in one of the extensions of Kinds. Read then looks for that name
 * in each folder in turn and returns the first readable regular file of at most 4 MiB, with the
 * content type of its extension.
 */
#include "web_folders.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vestla::demo {

namespace {

namespace fs = std::filesystem;

// The pages and scripts of the demo are small; anything larger is not one of them.
constexpr std::uintmax_t MaxFileSize = 4 * 1024 * 1024;
constexpr std::size_t MaxNameLength = 100;

struct TKind {
    std::string_view Extension;
    std::string_view ContentType;
};

// Module scripts load only with a JavaScript type.
constexpr TKind Kinds[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
};

bool IsNameCharacter(char Character) {
    return (Character >= 'a' && Character <= 'z') || (Character >= 'A' && Character <= 'Z') ||
           (Character >= '0' && Character <= '9') || Character == '-' || Character == '_';
}

// Letters, digits, '-' and '_', then one known extension: no '/', no "..", no hidden file.
std::optional<std::string_view> ContentTypeOf(std::string_view Name) {
    if (Name.size() > MaxNameLength)
        return std::nullopt;
    for (const TKind& Kind : Kinds) {
        if (!Name.ends_with(Kind.Extension))
            continue;
        const std::string_view Stem = Name.substr(0, Name.size() - Kind.Extension.size());
        // "vestla-scan.js" gives the JavaScript type. ".js" gives none because its stem is empty,
        // and "a.b.js" and "../x.js" give none because their stems hold '.' or '/'.
        if (!Stem.empty() && std::all_of(Stem.begin(), Stem.end(), IsNameCharacter))
            return Kind.ContentType;
    }
    return std::nullopt;
}

} // namespace

TWebFolders::TWebFolders(std::vector<fs::path> Folders) : FFolders(std::move(Folders)) {
}

std::optional<TWebFile> TWebFolders::Read(std::string_view Name) const {
    const std::optional<std::string_view> ContentType = ContentTypeOf(Name);
    if (!ContentType)
        return std::nullopt;
    for (const fs::path& Folder : FFolders) {
        const fs::path Path = Folder / std::string(Name);
        std::error_code Error;
        // is_regular_file follows symbolic links. If file_size fails it yields the largest
        // uintmax_t, which exceeds the limit, so that folder is skipped and the next one is tried.
        if (!fs::is_regular_file(Path, Error) || fs::file_size(Path, Error) > MaxFileSize)
            continue;
        std::ifstream In(Path, std::ios::binary);
        std::string Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
        // A read error falls through to the next folder instead of answering with partial bytes.
        if (!In.bad())
            return TWebFile{std::move(Bytes), std::string(*ContentType)};
    }
    return std::nullopt;
}

} // namespace vestla::demo
