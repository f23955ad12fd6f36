// Black and white pages made from grey ones, for devices without a line-art mode.
#include "devices/black_white.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace vestla {
namespace {

// A page of one paper tone with a block of ink in its middle.
QImage Page(int Paper, int Ink, QImage::Format Format = QImage::Format_Grayscale8) {
    QImage Image(200, 100, Format);
    Image.fill(QColor(Paper, Paper, Paper));
    QPainter(&Image).fillRect(80, 40, 40, 20, QColor(Ink, Ink, Ink));
    return Image;
}

bool Black(const QImage& Image, int X, int Y) {
    return Image.pixelIndex(X, Y) == 1;
}

TEST(BlackWhite, InkBecomesBlackAndPaperWhite) {
    struct Case {
        const char* Row;
        QImage Grey;
    };
    const Case Cases[] = {
        {"white paper, black ink", Page(250, 10)},
        {"grey recycled paper, faint ink", Page(170, 90)},
        {"light paper, pencil", Page(235, 150)},
        {"a colour page", Page(240, 30, QImage::Format_RGB888)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        const TBlackWhitePage Result = ToBlackWhite(C.Grey);
        ASSERT_EQ(Result.Image.format(), QImage::Format_Mono);
        ASSERT_EQ(Result.Image.size(), C.Grey.size());
        // The scanner's own convention: colour 1 is black.
        EXPECT_EQ(Result.Image.color(1), qRgb(0, 0, 0));
        EXPECT_TRUE(Black(Result.Image, 100, 50));
        EXPECT_FALSE(Black(Result.Image, 10, 10));
        EXPECT_FALSE(Black(Result.Image, 199, 99));
    }
}

// One tone has no ink to tell apart: the threshold stays in the middle band, so a blank
// page stays white and a dark one black.
TEST(BlackWhite, APageOfOneToneKeepsItsSide) {
    const QImage Blank = Page(245, 245);
    EXPECT_FALSE(Black(ToBlackWhite(Blank).Image, 100, 50));
    const QImage Dark = Page(20, 20);
    EXPECT_TRUE(Black(ToBlackWhite(Dark).Image, 100, 50));
}

} // namespace
} // namespace vestla
