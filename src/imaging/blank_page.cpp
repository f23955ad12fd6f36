/*
 * Decides whether a page is black everywhere, with a test chosen by pixel format. Byte formats
 * whose black is all zero bytes are compared eight bytes at a time, 1-bit pages compare whole
 * bytes against the fill an all-black row would have, and 32-bit and other formats test pixel by
 * pixel. Each test returns at the first pixel that is not black.
 */
#include "imaging/blank_page.h"

#include "imaging/pixel_format.h"

#include <cstdint>
#include <cstring>

namespace vestla {
namespace {

bool IsBlack(QRgb Colour) {
    // QRgb keeps alpha in its top byte; the mask leaves only red, green and blue.
    return (Colour & 0x00ffffff) == 0;
}

// Every byte of [Begin, Begin + Count) equals Value; eight bytes at a time, since an
// all-black page is read to its end.
bool AllBytesAre(const uchar* Begin, qsizetype Count, uchar Value) {
    // Multiplying by 0x0101010101010101 repeats Value in all eight bytes, so 0xff gives an
    // all-ones word; memcpy reads the word at any alignment.
    const std::uint64_t Pattern = Value * 0x0101010101010101ull;
    qsizetype Offset = 0;
    for (; Offset + 8 <= Count; Offset += 8) {
        std::uint64_t Word;
        std::memcpy(&Word, Begin + Offset, 8);
        if (Word != Pattern)
            return false;
    }
    for (; Offset < Count; ++Offset)
        if (Begin[Offset] != Value)
            return false;
    return true;
}

template <typename TPixelIsBlack> bool EveryPixel(const QImage& Page, TPixelIsBlack PixelIsBlack) {
    for (int Y = 0; Y < Page.height(); ++Y)
        for (int X = 0; X < Page.width(); ++X)
            if (!PixelIsBlack(Page.constScanLine(Y), X))
                return false;
    return true;
}

bool IsAllBlackMono(const QImage& Page) {
    const std::array<QRgb, 2> Colours = MonoColours(Page);
    const bool Black0 = IsBlack(Colours[0]);
    const bool Black1 = IsBlack(Colours[1]);
    // Both colours black means every pixel is black, so no byte is read; neither black means no
    // pixel is.
    if (Black0 && Black1)
        return true;
    if (!Black0 && !Black1)
        return false;
    // With index 1 black, an all-black row is all one bits (0xff); otherwise it is all zero bits.
    const uchar Filled = Black1 ? 0xff : 0x00;
    const int FullBytes = Page.width() / 8;
    const int LastBits = Page.width() % 8;
    // The bits of a partial last byte that lie inside the row.
    const uchar LastMask = Page.format() == QImage::Format_Mono ? uchar(0xff00 >> LastBits)
                                                                : uchar((1u << LastBits) - 1);
    for (int Y = 0; Y < Page.height(); ++Y) {
        const uchar* Row = Page.constScanLine(Y);
        if (!AllBytesAre(Row, FullBytes, Filled))
            return false;
        // For width 13, FullBytes is 1 and LastBits is 5: Format_Mono checks the top five bits of
        // byte 1 (0xf8), and MonoLSB the bottom five (0x1f); bits past the row are never compared.
        if (LastBits != 0 && (Row[FullBytes] & LastMask) != (Filled & LastMask))
            return false;
    }
    return true;
}

bool IsAllZeroBytes(const QImage& Page, int BytesPerPixel) {
    // Only width times bytes per pixel is read per row, so row padding is never compared; for
    // Indexed8 a zero byte is index 0, whatever colour it has.
    const qsizetype RowBytes = qsizetype(Page.width()) * BytesPerPixel;
    for (int Y = 0; Y < Page.height(); ++Y)
        if (!AllBytesAre(Page.constScanLine(Y), RowBytes, 0))
            return false;
    return true;
}

} // namespace

bool IsAllBlackPage(const QImage& Page) {
    if (Page.isNull())
        return false;
    switch (Page.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return IsAllBlackMono(Page);
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        return IsAllZeroBytes(Page, 1);
    case QImage::Format_Grayscale16:
        return IsAllZeroBytes(Page, 2);
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return IsAllZeroBytes(Page, 3);
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return EveryPixel(Page, [](const uchar* Row, int X) {
            return IsBlack(reinterpret_cast<const QRgb*>(Row)[X]);
        });
    default: {
        // Rare formats are compared at 16 bits per channel, so a nearly black pixel stays
        // distinguishable from black.
        const QImage Wide = Page.convertToFormat(QImage::Format_RGBX64);
        return EveryPixel(Wide, [](const uchar* Row, int X) {
            const QRgba64 Pixel = reinterpret_cast<const QRgba64*>(Row)[X];
            return Pixel.red() == 0 && Pixel.green() == 0 && Pixel.blue() == 0;
        });
    }
    }
}

} // namespace vestla
