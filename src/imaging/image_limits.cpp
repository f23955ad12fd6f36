#include "imaging/image_limits.h"

#include <QFile>
#include <QImageReader>

namespace vestla {
namespace {

constexpr qint64 MiB = 1024 * 1024;

// Qt's own limit on a decoded picture (128 MB unless told otherwise) would refuse an A4 colour
// page at 600 dpi. It is set to ours, so a decoder refuses what a header understated and
// nothing a header was allowed. Process-wide: set while the program loads, before any thread
// can be reading a picture.
[[maybe_unused]] const bool AllocationLimitSet = [] {
    QImageReader::setAllocationLimit(int((MaxDecodedBytes + MiB - 1) / MiB));
    return true;
}();

} // namespace

qint64 DecodedBytes(QSize Size, QImage::Format Format) {
    const qint64 Bits =
        Format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(Format).bitsPerPixel();
    const qint64 RowBytes = (qint64(Size.width()) * Bits + 31) / 32 * 4;
    return RowBytes * Size.height();
}

bool PictureFits(QSize Size, QImage::Format Format, std::optional<qint64> FreeMemory) {
    if (Size.isEmpty())
        return true; // nothing to decode, or a size the header does not tell
    if (qint64(Size.width()) * Size.height() > MaxPicturePixels)
        return false;
    const qint64 Bytes = DecodedBytes(Size, Format);
    return Bytes <= MaxDecodedBytes && (!FreeMemory || 2 * Bytes <= *FreeMemory);
}

std::optional<qint64> AvailableMemory() {
    QFile MemInfo(QStringLiteral("/proc/meminfo"));
    if (!MemInfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (QByteArray Line = MemInfo.readLine(); !Line.isEmpty(); Line = MemInfo.readLine()) {
        // "MemAvailable:   12345678 kB"
        const QList<QByteArray> Fields = Line.simplified().split(' ');
        if (Fields.size() != 3 || Fields[0] != "MemAvailable:" || Fields[2] != "kB")
            continue;
        bool Number = false;
        const qint64 KiB = Fields[1].toLongLong(&Number);
        return Number && KiB >= 0 ? std::optional<qint64>(KiB * 1024) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace vestla
