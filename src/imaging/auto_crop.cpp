/*
 * Finds the part of a page that differs from a background colour and cuts the page to it.
 * ContentRect builds one table per channel of the values that count as background, then picks a
 * pixel reader by format: indexed and single-byte formats look up a table per index, 24- and
 * 32-bit colour test their channels, and any other format is first converted to 24-bit.
 * FindContent walks the rows with that reader, AutoCrop copies out what it finds, and TrimPage
 * runs AutoCrop twice.
 */
#include "imaging/auto_crop.h"

#include "imaging/pixel_format.h"

#include <array>
#include <cstdlib>

namespace vestla {
namespace {

// For each 8-bit value of one channel: whether it lies within the tolerance of the
// background's value.
using TChannelTable = std::array<bool, 256>;

// With Background 255 and Tolerance 10, values 245 to 255 are true and 0 to 244 false, so testing
// a pixel costs three lookups.
TChannelTable ChannelTable(int BackgroundValue, int Tolerance) {
    TChannelTable Table{};
    for (int Value = 0; Value < 256; ++Value)
        Table[Value] = std::abs(Value - BackgroundValue) <= Tolerance;
    return Table;
}

struct TBackgroundTest {
    TChannelTable Red, Green, Blue;

    TBackgroundTest(QRgb Background, int Tolerance)
        : Red(ChannelTable(qRed(Background), Tolerance)),
          Green(ChannelTable(qGreen(Background), Tolerance)),
          Blue(ChannelTable(qBlue(Background), Tolerance)) {}

    bool IsBackground(int R, int G, int B) const { return Red[R] && Green[G] && Blue[B]; }
    bool IsBackground(QRgb Colour) const {
        return IsBackground(qRed(Colour), qGreen(Colour), qBlue(Colour));
    }
};

// Formats whose pixels are indexes or single bytes classify through a table per value.
template <typename TIndexOf> struct TIndexedPixels {
    std::array<bool, 256> Background{};
    TIndexOf IndexOf;

    bool IsContent(const uchar* Row, int X) const { return !Background[IndexOf(Row, X)]; }
};

template <typename TIndexOf>
TIndexedPixels<TIndexOf> MakeIndexed(const TBackgroundTest& Test, const QList<QRgb>& Colours,
                                     TIndexOf IndexOf) {
    TIndexedPixels<TIndexOf> Pixels{{}, IndexOf};
    // Indexes past the colour list, or past 256, keep false and so count as content; a list longer
    // than 256 is cut off.
    for (qsizetype Index = 0; Index < Colours.size() && Index < 256; ++Index)
        Pixels.Background[Index] = Test.IsBackground(Colours[Index]);
    return Pixels;
}

struct TRgb888Pixels {
    TBackgroundTest Test;
    bool IsContent(const uchar* Row, int X) const {
        const uchar* Pixel = Row + 3 * X;
        return !Test.IsBackground(Pixel[0], Pixel[1], Pixel[2]);
    }
};

struct TRgb32Pixels {
    TBackgroundTest Test;
    bool IsContent(const uchar* Row, int X) const {
        return !Test.IsBackground(reinterpret_cast<const QRgb*>(Row)[X]);
    }
};

// The bounding box of the content pixels. Rows between the top and bottom edge are read
// only outside the columns already known to hold content, so a page with margins costs
// little more than its margins.
template <typename TPixels> QRect FindContent(const QImage& Page, const TPixels& Pixels) {
    const int Width = Page.width();
    const auto FirstIn = [&](const uchar* Row, int From, int To) {
        for (int X = From; X < To; ++X)
            if (Pixels.IsContent(Row, X))
                return X;
        return -1;
    };
    const auto LastIn = [&](const uchar* Row, int From, int To) {
        for (int X = To - 1; X >= From; --X)
            if (Pixels.IsContent(Row, X))
                return X;
        return -1;
    };

    // The first row holding content is the top edge, and Left is its first content column; a page
    // with no content leaves Left at -1 and yields a null rectangle.
    int Top = 0;
    int Left = -1;
    for (; Top < Page.height(); ++Top)
        if ((Left = FirstIn(Page.constScanLine(Top), 0, Width)) >= 0)
            break;
    if (Left < 0)
        return {};
    int Right = LastIn(Page.constScanLine(Top), Left, Width);
    int Bottom = Top;
    // The upward search stops at the bottom edge and widens Left and Right by that row. With
    // content only at (3,2) and (6,7) on a 10 by 10 page, Top is 2, Left and Right are 3, then row
    // 7 gives Bottom 7 and Right 6.
    for (int Y = Page.height() - 1; Y > Top; --Y) {
        const int First = FirstIn(Page.constScanLine(Y), 0, Width);
        if (First >= 0) {
            Bottom = Y;
            Left = std::min(Left, First);
            Right = std::max(Right, LastIn(Page.constScanLine(Y), First, Width));
            break;
        }
    }
    // Rows in between are searched only left of Left and right of Right, so each hit moves an edge
    // outwards and the box only grows.
    for (int Y = Top + 1; Y < Bottom; ++Y) {
        const uchar* Row = Page.constScanLine(Y);
        if (const int First = FirstIn(Row, 0, Left); First >= 0)
            Left = First;
        if (const int Last = LastIn(Row, Right + 1, Width); Last >= 0)
            Right = Last;
    }
    // A QRect made from two points includes both corners: the example gives 4 wide and 6 high.
    return QRect(QPoint(Left, Top), QPoint(Right, Bottom));
}

} // namespace

QRect ContentRect(const QImage& Page, int Tolerance, QRgb Background) {
    if (Page.isNull())
        return {};
    if (Tolerance < 0)
        return Page.rect();
    const TBackgroundTest Test(Background, Tolerance);
    switch (Page.format()) {
    case QImage::Format_Mono: {
        const std::array<QRgb, 2> Colours = MonoColours(Page);
        return FindContent(Page,
                           MakeIndexed(Test, {Colours[0], Colours[1]}, [](const uchar* Row, int X) {
                               // Format_Mono keeps the leftmost pixel in a byte's highest bit: X
                               // 10 is bit 5 of byte 1.
                               return (Row[X >> 3] >> (7 - (X & 7))) & 1;
                           }));
    }
    case QImage::Format_MonoLSB: {
        const std::array<QRgb, 2> Colours = MonoColours(Page);
        return FindContent(Page,
                           MakeIndexed(Test, {Colours[0], Colours[1]}, [](const uchar* Row, int X) {
                               // Format_MonoLSB keeps it in the lowest bit: X 10 is bit 2 of byte
                               // 1.
                               return (Row[X >> 3] >> (X & 7)) & 1;
                           }));
    }
    case QImage::Format_Indexed8:
        // Indexes beyond the colour table stand for no colour: they count as content.
        return FindContent(Page, MakeIndexed(Test, Page.colorTable(),
                                             [](const uchar* Row, int X) { return Row[X]; }));
    case QImage::Format_Grayscale8: {
        // Each grey value maps to its own grey colour, so one lookup per byte decides the pixel.
        QList<QRgb> Greys(256);
        for (int Value = 0; Value < 256; ++Value)
            Greys[Value] = qRgb(Value, Value, Value);
        return FindContent(
            Page, MakeIndexed(Test, Greys, [](const uchar* Row, int X) { return Row[X]; }));
    }
    case QImage::Format_RGB888:
        return FindContent(Page, TRgb888Pixels{Test});
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return FindContent(Page, TRgb32Pixels{Test});
    default:
        // Any other format costs a converted 24-bit copy of the whole page before the scan.
        return FindContent(Page.convertToFormat(QImage::Format_RGB888), TRgb888Pixels{Test});
    }
}

QImage AutoCrop(const QImage& Page, int Tolerance, QRgb Background) {
    const QRect Content = ContentRect(Page, Tolerance, Background);
    // When nothing is found, or the content reaches all four edges, the page itself is returned,
    // not a copy.
    if (Content.isNull() || Content == Page.rect())
        return Page;
    return Page.copy(Content);
}

QImage TrimPage(const QImage& Page, int AutoTrim) {
    if (AutoTrim == 0)
        return Page;
    // The black pass sees what the white pass left, so a black border just inside a white margin
    // is cut as well.
    return AutoCrop(AutoCrop(Page, AutoTrim, TrimWhite), AutoTrim, TrimBlack);
}

} // namespace vestla
