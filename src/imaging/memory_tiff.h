#pragma once

#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace vestla {

// A TIFF file in memory, the way to libtiff's fax coder in both directions. Error holds
// libtiff's first error message for the file.
struct TMemoryTiff {
    std::vector<unsigned char> Data;
    toff_t Position = 0;
    std::string Error;
};

struct TTiffCloser {
    void operator()(TIFF* Tiff) const { TIFFClose(Tiff); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

// Opens File from its start with Mode ("r" or "w"); null on failure, with File.Error set.
// libtiff's process-wide error and warning handlers stay quiet.
TTiffHandle OpenMemoryTiff(TMemoryTiff& File, const char* Mode);

} // namespace vestla
