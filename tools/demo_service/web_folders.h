#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestla::demo {

struct TWebFile {
    std::string Bytes;
    std::string ContentType;
};

// The files a browser may fetch: a plain name of a known kind ("demo.html", "vestla-scan.js")
// that stands directly in one of the folders, the first folder first. No other name reaches
// the disk, so no request can read a file elsewhere.
class TWebFolders final {
public:
    explicit TWebFolders(std::vector<std::filesystem::path> Folders);

    std::optional<TWebFile> Read(std::string_view Name) const;

private:
    const std::vector<std::filesystem::path> FFolders;
};

} // namespace vestla::demo
