#pragma once

#include <QImage>
#include <QSize>
#include <optional>

namespace vestla {

// How large a picked picture may be. The header tells the size before anything is decoded,
// so a file of a few bytes that claims a vast picture (a decompression bomb) is refused
// without the memory it claims.
//
// The largest sheet scanned for documents is A3: at 600 dpi 7016 x 9921 pixels, 557 MB
// decoded in 16-bit colour with transparency (8 bytes a pixel). Twice that passes.
inline constexpr qint64 A3At600DpiPixels = qint64(7016) * 9921;
inline constexpr qint64 MaxPicturePixels = 2 * A3At600DpiPixels;    // 139 million
inline constexpr qint64 MaxDecodedBytes = 2 * A3At600DpiPixels * 8; // 1.1 GB

// The bytes a decoder makes for a picture of Size in Format, rows aligned as QImage aligns
// them. A decoder that does not tell its format (Format_Invalid) counts as 32 bits a pixel.
qint64 DecodedBytes(QSize Size, QImage::Format Format);

// True when a picture of Size decoded as Format is within the limits above and, when the free
// memory is known, twice its decoded size fits in it: the page is made from the decoded
// picture (turned, converted, laid over white), at times as a copy.
bool PictureFits(QSize Size, QImage::Format Format, std::optional<qint64> FreeMemory);

// The memory the machine can give now without swapping (MemAvailable in /proc/meminfo); none
// when the system does not tell.
std::optional<qint64> AvailableMemory();

} // namespace vestla
