/*
 * Tests IsAllBlackPage on 1-bit, grey, packed colour, 64-bit colour and palette pages, plus a null
 * image. The helpers fill an image with a raw value, then change one pixel, grey sample or the row
 * padding. Each case therefore tests one rule: padding past the width is ignored, one pixel at the
 * start or end decides, 1-bit black is read through the colour table, and only an exact zero
 * counts.
 */
#include "imaging/blank_page.h"
#include "test_images.h"

#include <functional>
#include <gtest/gtest.h>

namespace vestla {
namespace {

using namespace vestla::test;

// Value is a raw pixel value for Format: a grey level for grey formats, an index for 1-bit and
// palette formats, a colour for the rest.
QImage Filled(int Width, int Height, QImage::Format Format, uint Value) {
    QImage Image(Width, Height, Format);
    Image.fill(Value);
    return Image;
}

// Takes the image by value, so the cases can build on one filled image without changing it.
QImage WithPixel(QImage Image, int X, int Y, uint Value) {
    Image.setPixel(X, Y, Value);
    return Image;
}

// Sets a grey value directly: setPixel would read the value as a colour.
QImage WithGrey(QImage Image, int X, int Y, quint16 Value) {
    // A 16-bit grey row holds two bytes per sample, so X indexes quint16 values there and bytes
    // otherwise.
    if (Image.format() == QImage::Format_Grayscale16)
        reinterpret_cast<quint16*>(Image.scanLine(Y))[X] = Value;
    else
        Image.scanLine(Y)[X] = uchar(Value);
    return Image;
}

// Each helper returns the image after a single change, so the cases can nest calls such as
// WithPixel(WithPadding(...)).
QImage WithPadding(QImage Image, uchar Value) {
    // Bits or bytes past the last pixel of each row are set to Value, so stray padding can be
    // checked not to change the answer.
    FillRowPadding(Image, Value);
    return Image;
}

// Index is a table index, not a colour. An empty Table is allowed, to test the table Qt falls back
// to.
QImage Mono(int Width, int Height, const QList<QRgb>& Table, uint Index,
            QImage::Format Format = QImage::Format_Mono) {
    QImage Image(Width, Height, Format);
    Image.setColorTable(Table);
    Image.fill(Index);
    return Image;
}

QImage Indexed(int Width, int Height, const QList<QRgb>& Table, uint Index) {
    return Mono(Width, Height, Table, Index, QImage::Format_Indexed8);
}

// A 4 x 3 opaque black RGBX64 page whose last pixel gets Colour, so a difference of 1 in a 16-bit
// channel can be tested; that difference is lost at 8 bits.
QImage Wide(QRgba64 Colour) {
    QImage Image(4, 3, QImage::Format_RGBX64);
    Image.fill(QColor::fromRgba64(QRgba64::fromRgba64(0, 0, 0, 0xffff)));
    Image.setPixelColor(3, 2, QColor::fromRgba64(Colour));
    return Image;
}

TEST(IsAllBlackPage, OnlyPagesWhoseEveryPixelIsBlack) {
    // The expected results show that the scanner table makes index 1 black, while Qt's table makes
    // index 0 black.
    const QList<QRgb> Scanner = ScannerMonoTable();
    const QList<QRgb> QtDefault = {Black, White};
    struct Case {
        const char* Name;
        QImage Page;
        bool Blank;
    };
    // Width 13 leaves 3 padding bits per 1-bit row. The padding is set to the table's white, 0x00
    // for the scanner table and 0xff for Qt's, so reading it would wrongly clear the page. Grey
    // rows of 5 bytes and RGB888 rows of 9 bytes are padded to 8 and 12, where 0xff is tried.
    // Transparent black counts as black, and table entry (1, 1, 1) does not.
    const Case Cases[] = {
        // 1-bit: which index is black comes from the table.
        {"mono scanner all ones", Mono(16, 4, Scanner, 1), true},
        {"mono scanner all zeros (white)", Mono(16, 4, Scanner, 0), false},
        {"mono scanner last pixel white", WithPixel(Mono(16, 4, Scanner, 1), 15, 3, 0), false},
        {"mono scanner first pixel white", WithPixel(Mono(16, 4, Scanner, 1), 0, 0, 0), false},
        {"mono Qt table all zeros", Mono(16, 4, QtDefault, 0), true},
        {"mono no table reads as Qt does", Mono(16, 4, {}, 0), true},
        {"mono odd width, white padding bits", WithPadding(Mono(13, 3, Scanner, 1), 0x00), true},
        {"mono odd width, white padding, Qt table", WithPadding(Mono(13, 3, QtDefault, 0), 0xff),
         true},
        {"mono odd width, last real pixel white",
         WithPixel(WithPadding(Mono(13, 3, Scanner, 1), 0x00), 12, 2, 0), false},
        {"mono LSB odd width", WithPadding(Mono(13, 3, Scanner, 1, QImage::Format_MonoLSB), 0),
         true},
        {"mono LSB last pixel white",
         WithPixel(Mono(13, 3, Scanner, 1, QImage::Format_MonoLSB), 12, 2, 0), false},
        {"mono nearly black table entry", Mono(16, 2, {White, qRgb(1, 1, 1)}, 1), false},
        {"mono both entries black", Mono(16, 2, {Black, Black}, 1), true},
        // Grey: value 0 only.
        {"grey black", Filled(5, 3, QImage::Format_Grayscale8, 0), true},
        {"grey black, padding set", WithPadding(Filled(5, 3, QImage::Format_Grayscale8, 0), 0xff),
         true},
        {"grey nearly black", Filled(5, 3, QImage::Format_Grayscale8, 1), false},
        {"grey one pixel at the end", WithGrey(Filled(5, 3, QImage::Format_Grayscale8, 0), 4, 2, 1),
         false},
        {"grey white", Filled(5, 3, QImage::Format_Grayscale8, 255), false},
        {"grey 16-bit black", Filled(5, 3, QImage::Format_Grayscale16, 0), true},
        {"grey 16-bit value 1", WithGrey(Filled(5, 3, QImage::Format_Grayscale16, 0), 4, 2, 1),
         false},
        // Colour: red, green and blue 0.
        {"rgb888 black", Filled(3, 3, QImage::Format_RGB888, Black), true},
        {"rgb888 black, padding set", WithPadding(Filled(3, 3, QImage::Format_RGB888, Black), 0xff),
         true},
        {"rgb888 blue 1 in the last pixel",
         WithPixel(Filled(3, 3, QImage::Format_RGB888, Black), 2, 2, qRgb(0, 0, 1)), false},
        {"rgb888 red 1 in the first pixel",
         WithPixel(Filled(3, 3, QImage::Format_RGB888, Black), 0, 0, qRgb(1, 0, 0)), false},
        {"rgb32 black", Filled(4, 2, QImage::Format_RGB32, Black), true},
        {"rgb32 nearly black",
         WithPixel(Filled(4, 2, QImage::Format_RGB32, Black), 3, 1, qRgb(0, 1, 0)), false},
        {"argb32 transparent black", Filled(4, 2, QImage::Format_ARGB32, 0x00000000), true},
        {"rgbx64 black", Wide(QRgba64::fromRgba64(0, 0, 0, 0xffff)), true},
        {"rgbx64 blue 1 of 65535", Wide(QRgba64::fromRgba64(0, 0, 1, 0xffff)), false},
        // Palette: every index 0, whatever colour index 0 stands for.
        {"palette index 0 is white", Indexed(4, 4, {White, Black}, 0), true},
        {"palette one index 1 that is black", WithPixel(Indexed(4, 4, {White, Black}, 0), 3, 3, 1),
         false},
        {"null image", QImage(), false},
    };
    // EXPECT keeps going after a failure, so every mismatched case is named in one run.
    for (const Case& Row : Cases)
        EXPECT_EQ(IsAllBlackPage(Row.Page), Row.Blank) << Row.Name;
}

} // namespace
} // namespace vestla
