#pragma once

#include "scanner_options.h"

#include <compare>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vestla::escl {

enum class TColorMode { Rgb24, Grayscale8, BlackAndWhite1 };

// One page as a scan job asked for it. The region is in 1/300 inch, as eSCL gives it.
struct TPageRequest {
    int Number = 1;
    int Resolution = 300;
    TColorMode Mode = TColorMode::Rgb24;
    TDocumentFormat Format = TDocumentFormat::Jpeg;
    int XOffset = 0;
    int YOffset = 0;
    int Width = 2480;
    int Height = 3508;
    auto operator<=>(const TPageRequest&) const = default;
};

// The encoded page: width = Width * Resolution / 300 pixels (rounded), likewise the height.
// BlackAndWhite1 pages are grey images of black and white only.
std::string RenderPage(const TPageRequest& Request);

// Rendered pages by request, the most recently used kept up to a total size.
class TPageCache {
public:
    explicit TPageCache(std::size_t MaxBytes) : FMaxBytes(MaxBytes) {}
    std::shared_ptr<const std::string> Get(const TPageRequest& Request);

private:
    struct TEntry {
        std::shared_ptr<const std::string> Bytes;
        std::list<TPageRequest>::iterator Use;
    };
    std::mutex FMutex;
    std::size_t FMaxBytes;
    std::size_t FBytes = 0;
    std::map<TPageRequest, TEntry> FEntries;
    std::list<TPageRequest> FUses; // most recent first
};

} // namespace vestla::escl
