#pragma once

#include "imaging/byte_pieces.h"

#include <QByteArray>
#include <QImage>

namespace vestla {

enum class TJpegColourSpace { Grey, Colour };

// How a page that is not 1-bit is stored.
struct TJpegSettings {
    TJpegColourSpace ColourSpace = TJpegColourSpace::Colour;
    int Quality = 90; // 1 to 100; values outside are clamped

    // From the preferences: SaveBitsPerPixel above 0 means colour, SaveQuality the quality.
    static TJpegSettings FromPrefs(int SaveBitsPerPixel, int SaveQuality) {
        return {SaveBitsPerPixel > 0 ? TJpegColourSpace::Colour : TJpegColourSpace::Grey,
                SaveQuality};
    }
};

// From this quality up, colour pages keep full chroma detail; below it chroma is
// subsampled 2 × 2.
constexpr int FullChromaQuality = 90;

// Baseline JFIF bytes of the page, 8 bits per component: one component (grey) or three
// (YCbCr; chroma subsampled 2 × 2 below FullChromaQuality) as the settings say. The page is
// read as 24-bit RGB whatever its format. A large page is encoded in bands at once, one for
// each processor, with a restart marker after every row of blocks; the bytes are then the
// bands' own, in order. Throws EVestlaError when the page cannot be encoded.
TBytePieces EncodeJpeg(const QImage& Page, const TJpegSettings& Settings);

} // namespace vestla
