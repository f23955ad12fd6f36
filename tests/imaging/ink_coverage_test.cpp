// Which pages count as blank: an A4 page at 300 dpi as scanners deliver them, with the
// noise, dust and edge shadows of a real scan.
#include "imaging/ink_coverage.h"

#include <QPainter>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace vestla {
namespace {

constexpr int Width = 2480;
constexpr int Height = 3508;

QImage Paper(int Grey = 245) {
    QImage Page(Width, Height, QImage::Format_Grayscale8);
    Page.fill(qRgb(Grey, Grey, Grey));
    return Page;
}

// Scanner noise of ±8 over the whole page, the same every run.
QImage WithNoise(QImage Page) {
    QRandomGenerator Random(7);
    for (int Y = 0; Y < Page.height(); ++Y) {
        uchar* Line = Page.scanLine(Y);
        for (int X = 0; X < Page.width(); ++X)
            Line[X] = uchar(std::clamp(int(Line[X]) + int(Random.bounded(17)) - 8, 0, 255));
    }
    return Page;
}

// The shadow of the lid along the left and top edges, and a few specks of dust.
QImage WithShadowAndDust(QImage Page) {
    QPainter Painter(&Page);
    Painter.fillRect(0, 0, 60, Height, QColor(60, 60, 60));
    Painter.fillRect(0, 0, Width, 45, QColor(90, 90, 90));
    QRandomGenerator Random(11);
    for (int Speck = 0; Speck < 300; ++Speck)
        Painter.fillRect(int(Random.bounded(Width)), int(Random.bounded(Height)), 2, 2, Qt::black);
    return Page;
}

// Lines of "words": strokes 3 pixels wide, letters 30 pixels high, as 11-point type at
// 300 dpi.
QImage WithWords(QImage Page, int Lines, const QColor& Ink = Qt::black, int Stroke = 3) {
    QPainter Painter(&Page);
    for (int Line = 0; Line < Lines; ++Line) {
        const int Top = 400 + Line * 60;
        for (int Letter = 0; Letter < 60; ++Letter) {
            const int Left = 300 + Letter * 26 + (Letter / 6) * 20;
            Painter.fillRect(Left, Top, Stroke, 30, Ink);
            Painter.fillRect(Left, Top + 27, 14, Stroke, Ink);
        }
    }
    return Page;
}

TEST(InkCoverage, BlankPagesAreThoseWithoutInkWhateverTheScannerAdds) {
    struct Case {
        const char* Name;
        QImage Page;
        bool BlankAtDefault; // sensitivity 50
        bool BlankAtMost;    // sensitivity 100
    };
    const Case Cases[] = {
        {"white paper", Paper(), true, true},
        {"white paper with noise, an edge shadow and dust", WithShadowAndDust(WithNoise(Paper())),
         true, true},
        // At the highest sensitivity two lines on a page are too little to keep.
        {"a few words", WithNoise(WithWords(Paper(), 2)), false, true},
        {"a page of text", WithNoise(WithWords(Paper(), 40)), false, false},
        {"light pencil", WithNoise(WithWords(Paper(), 4, QColor(185, 185, 185), 2)), false, false},
        {"a dark page", WithNoise(Paper(70)), false, false},
        {"a colour page of greyish paper", Paper(215).convertToFormat(QImage::Format_RGB32), true,
         true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const double Coverage = InkCoverage(C.Page);
        SCOPED_TRACE(Coverage);
        EXPECT_EQ(IsBlankPage(Coverage, 50), C.BlankAtDefault);
        EXPECT_EQ(IsBlankPage(Coverage, 100), C.BlankAtMost);
        EXPECT_FALSE(IsBlankPage(Coverage, 0)) << "0 keeps every page";
    }
}

TEST(InkCoverage, ALineOfTextIsAFractionOfAPercent) {
    const double OneLine = InkCoverage(WithWords(Paper(), 1));
    EXPECT_GT(OneLine, 0.0);
    EXPECT_LT(OneLine, 1.0);
    EXPECT_EQ(InkCoverage(QImage()), 0.0);
}

} // namespace
} // namespace vestla
