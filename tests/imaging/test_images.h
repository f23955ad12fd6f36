#pragma once

#include <QImage>
#include <QRandomGenerator>
#include <QRect>
#include <algorithm>
#include <initializer_list>

namespace vestla::test {

inline constexpr QRgb White = 0xffffffff;
inline constexpr QRgb Black = 0xff000000;

// The colour table SANE's 1-bit data comes with: index 1 is black.
inline QList<QRgb> ScannerMonoTable() {
    return {White, Black};
}

struct TFilledRect {
    QRect Rect;
    QRgb Colour;
};

// A page drawn as rectangles over a background, in 32-bit RGB.
inline QImage Drawing(int Width, int Height, QRgb Background,
                      std::initializer_list<TFilledRect> Rects = {}) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Background);
    for (const TFilledRect& Filled : Rects)
        for (int Y = Filled.Rect.top(); Y <= Filled.Rect.bottom(); ++Y)
            for (int X = Filled.Rect.left(); X <= Filled.Rect.right(); ++X)
                Image.setPixel(X, Y, Filled.Colour);
    return Image;
}

// A 1-bit copy of a black-and-white drawing with the given two-colour table.
inline QImage ToMono(const QImage& Drawing, const QList<QRgb>& Table,
                     QImage::Format Format = QImage::Format_Mono) {
    QImage Mono(Drawing.size(), Format);
    Mono.setColorTable(Table);
    const uint BlackIndex = qGray(Table[1]) < qGray(Table[0]) ? 1 : 0;
    for (int Y = 0; Y < Drawing.height(); ++Y)
        for (int X = 0; X < Drawing.width(); ++X)
            Mono.setPixel(X, Y, qGray(Drawing.pixel(X, Y)) < 128 ? BlackIndex : 1 - BlackIndex);
    return Mono;
}

// Sets every byte of row padding (past the pixels of each row) to Value, so tests see
// whether padding is read.
inline void FillRowPadding(QImage& Image, uchar Value) {
    const qsizetype Used = (qsizetype(Image.width()) * Image.depth() + 7) / 8;
    for (int Y = 0; Y < Image.height(); ++Y) {
        uchar* Row = Image.scanLine(Y);
        for (qsizetype Byte = Used; Byte < Image.bytesPerLine(); ++Byte)
            Row[Byte] = Value;
        // The unused low (Mono) or high (MonoLSB) bits of a partial last byte.
        if (const int Bits = Image.width() * Image.depth() % 8; Image.depth() == 1 && Bits) {
            const uchar Unused =
                Image.format() == QImage::Format_Mono ? uchar(0xff >> Bits) : uchar(0xff << Bits);
            Row[Used - 1] = uchar((Row[Used - 1] & ~Unused) | (Value & Unused));
        }
    }
}

// A colourful page: gradients in each channel and a few solid blocks, so a swapped
// channel or a shifted row shows.
inline QImage ColourPage(int Width, int Height) {
    QImage Page(Width, Height, QImage::Format_RGB888);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Page.setPixel(X, Y,
                          qRgb(255 * X / Width, 255 * Y / Height, (X < Width / 2) ? 40 : 220));
    return Page;
}

inline QImage NoiseMono(int Width, int Height, quint32 Seed, const QList<QRgb>& Table) {
    QImage Page(Width, Height, QImage::Format_Mono);
    Page.setColorTable(Table);
    QRandomGenerator Random(Seed);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Page.setPixel(X, Y, Random.bounded(2));
    return Page;
}

// Text-like 1-bit page: short black runs on white lines, as a scanned letter has.
inline QImage TextLikeMono(int Width, int Height, quint32 Seed) {
    QImage Page(Width, Height, QImage::Format_Mono);
    Page.setColorTable(ScannerMonoTable());
    Page.fill(0);
    QRandomGenerator Random(Seed);
    for (int Line = 40; Line + 30 < Height; Line += 50)
        for (int Word = 0; Word < Width / 60; ++Word) {
            const int Left = 30 + Word * 55 + int(Random.bounded(10));
            const int Length = 10 + int(Random.bounded(35));
            for (int Y = Line; Y < Line + 20 + int(Random.bounded(8)); ++Y)
                for (int X = Left; X < std::min(Width, Left + Length); ++X)
                    Page.setPixel(X, Y, Random.bounded(8) != 0 ? 1 : 0);
        }
    return Page;
}

} // namespace vestla::test
