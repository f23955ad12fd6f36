#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestla::demo {

// What came with an upload besides the PDF.
struct TUploadHeaders {
    std::string Target; // the request target, path and query as sent
    std::string Authorization;
    std::string ContentType;
};

struct TReceivedFile {
    std::string Name; // "upload-<n>.pdf"
    std::uintmax_t Size = 0;
    std::chrono::system_clock::time_point Received;
};

enum class TStoreResult { Stored, NotPdf, Full };

// The folder of received uploads, kept between runs: each PDF is upload-<n>.pdf with what
// came with it in upload-<n>.txt (target, Authorization, Content-Type, one a line). The PDF
// appears whole, after its .txt. Any thread.
class TReceivedStore final {
public:
    explicit TReceivedStore(std::filesystem::path Folder);

    // Stores the upload under the next number; the name in Name.
    TStoreResult Store(std::string_view Pdf, const TUploadHeaders& Headers, std::string& Name);
    // Newest first.
    std::vector<TReceivedFile> List() const;
    // The file of a name this store made; none for any other name.
    std::optional<std::filesystem::path> Find(std::string_view Name) const;

    const std::filesystem::path& Folder() const { return FFolder; }

    // A folder that fills up stops taking uploads rather than filling the disk.
    static constexpr std::size_t MaxFiles = 1000;

private:
    const std::filesystem::path FFolder;
    mutable std::mutex FMutex;
    unsigned FLastNumber = 0;
};

} // namespace vestla::demo
