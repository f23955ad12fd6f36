#include "imaging/jpeg_bands.h"

#include <stdexcept>

namespace vestla {
namespace {

constexpr unsigned char Marker = 0xFF;
constexpr unsigned char StartOfScan = 0xDA;
constexpr unsigned char EndOfImage = 0xD9;
constexpr unsigned char FirstRestart = 0xD0; // RST0 to RST7 number the restarts modulo 8

unsigned char Byte(const QByteArray& Bytes, qsizetype At) {
    return static_cast<unsigned char>(Bytes[At]);
}

// Where the parts of one stream are: the frame header's height field, and the coded data
// between the scan header and the end-of-image marker.
struct TStreamLayout {
    qsizetype HeightAt = -1;
    qsizetype DataBegin = -1;
    qsizetype DataEnd = -1;
};

bool IsStartOfFrame(unsigned char Code) {
    // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC;
}

TStreamLayout LayoutOf(const QByteArray& Stream) {
    const qsizetype Size = Stream.size();
    if (Size < 4 || Byte(Stream, 0) != Marker || Byte(Stream, 1) != 0xD8 ||
        Byte(Stream, Size - 2) != Marker || Byte(Stream, Size - 1) != EndOfImage)
        throw std::logic_error("JPEG band: not a whole stream");
    TStreamLayout Layout;
    // Marker segments up to the scan header: FF, code, a two-byte length that counts itself.
    for (qsizetype At = 2; At + 4 <= Size;) {
        if (Byte(Stream, At) != Marker)
            throw std::logic_error("JPEG band: no marker where one belongs");
        const unsigned char Code = Byte(Stream, At + 1);
        const qsizetype Length = Byte(Stream, At + 2) << 8 | Byte(Stream, At + 3);
        if (IsStartOfFrame(Code))
            Layout.HeightAt = At + 5; // after the length and the sample precision
        if (Code == StartOfScan) {
            Layout.DataBegin = At + 2 + Length;
            Layout.DataEnd = Size - 2;
            break;
        }
        At += 2 + Length;
    }
    if (Layout.HeightAt < 0 || Layout.DataBegin < 0 || Layout.DataBegin > Layout.DataEnd)
        throw std::logic_error("JPEG band: no frame or scan header");
    return Layout;
}

} // namespace

TBytePieces JoinJpegBands(std::vector<QByteArray> Streams, const std::vector<int>& BlockRows,
                          int Height) {
    if (Streams.empty() || Streams.size() != BlockRows.size() || Height <= 0 || Height > 0xFFFF)
        throw std::logic_error("JPEG bands: nothing to join");
    TBytePieces Joined;
    for (std::size_t Band = 0; Band < Streams.size(); ++Band) {
        QByteArray& Stream = Streams[Band];
        const TStreamLayout Layout = LayoutOf(Stream);
        const bool Last = Band + 1 == Streams.size();
        if (!Last && BlockRows[Band] % 8 != 0)
            throw std::logic_error("JPEG bands: a band's rows of blocks are not a multiple of 8");
        if (Band == 0) {
            Stream[Layout.HeightAt] = static_cast<char>(Height >> 8);
            Stream[Layout.HeightAt + 1] = static_cast<char>(Height & 0xFF);
        }
        // Its end-of-image marker becomes the restart before the next band's first row of
        // blocks; every band so far had a multiple of 8 rows, so it is RST7, and the next
        // band's own restarts, from RST0, go on right.
        if (!Last)
            Stream[Layout.DataEnd + 1] = static_cast<char>(FirstRestart + 7);
        Joined.Append(std::move(Stream), Band == 0 ? 0 : Layout.DataBegin);
    }
    return Joined;
}

} // namespace vestla
