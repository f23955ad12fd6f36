/*
 * Maps a QImage's pixel format to the scan log's code, tells 1-bit pages apart, and reads which
 * two colours a 1-bit image's indexes stand for.
 */
#include "imaging/pixel_format.h"

namespace vestla {

int PixelFormatCode(const QImage& Page) {
    switch (Page.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
        return 2;
    case QImage::Format_Grayscale8:
        return 3;
    case QImage::Format_Grayscale16:
        return 4;
    // Byte order alone separates these two, so both log as 24-bit RGB.
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return 5;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return 8;
    // Padding, alpha and premultiplied alpha all share code 10.
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return 10;
    default:
        return 0;
    }
}

bool IsOneBitPage(const QImage& Page) {
    return Page.format() == QImage::Format_Mono || Page.format() == QImage::Format_MonoLSB;
}

std::array<QRgb, 2> MonoColours(const QImage& Page) {
    std::array<QRgb, 2> Colours = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    const QList<QRgb> Table = Page.colorTable();
    // Only entries the table has replace the defaults, so a one-entry table keeps white for index
    // 1, and entries past the second are ignored.
    for (qsizetype Index = 0; Index < Table.size() && Index < 2; ++Index)
        Colours[Index] = Table[Index];
    return Colours;
}

} // namespace vestla
