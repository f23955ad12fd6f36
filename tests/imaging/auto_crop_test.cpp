/*
 * Tests TrimPage and ContentRect on small drawings built from filled rectangles. Each drawing is
 * stored in every format that can hold it without loss, and each crop is checked against an
 * expected rectangle. Variants builds that format list, and ExpectCrop requires the result to keep
 * the source's format and match its pixels inside the rectangle. The TrimPage cases cover AutoTrim
 * off and on, tolerance limits, each border side and a white pass followed by a black pass. The
 * ContentRect cases cover one pass against a background given by the caller.
 */
#include "imaging/auto_crop.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vestla {
namespace {

using namespace vestla::test;

// Grey is 127 from white and 128 from black on every channel, so at the tolerances used here it is
// content in both the white pass and the black pass.
const QRgb Grey = qRgb(128, 128, 128);

// Decides whether the 1-bit variants can hold the drawing. It returns false at the first pixel
// that is neither White nor Black, and true for an image with no pixels.
bool IsBlackAndWhite(const QImage& Drawing) {
    for (int Y = 0; Y < Drawing.height(); ++Y)
        for (int X = 0; X < Drawing.width(); ++X)
            if (const QRgb Pixel = Drawing.pixel(X, Y); Pixel != White && Pixel != Black)
                return false;
    return true;
}

// Name is only a label, added to failure messages so a mismatch shows which stored format broke.
struct TVariant {
    std::string Name;
    QImage Page;
};

// The drawing in every page format it can be stored in without loss.
std::vector<TVariant> Variants(const QImage& Drawing) {
    // The drawings use only a handful of colours, so an 8-bit palette holds them exactly; the test
    // checks this at each use.
    std::vector<TVariant> Result = {
        {"rgb32", Drawing},
        {"argb32", Drawing.convertToFormat(QImage::Format_ARGB32)},
        {"rgb888", Drawing.convertToFormat(QImage::Format_RGB888)},
        {"palette", Drawing.convertToFormat(QImage::Format_Indexed8)},
    };
    // Only a drawing whose pixels all have equal red, green and blue survives Grayscale8, so the
    // grey variant is added just then.
    if (Drawing.isGrayscale())
        Result.push_back({"grey", Drawing.convertToFormat(QImage::Format_Grayscale8)});
    // The three 1-bit variants differ in which table index means black and in bit order, so a crop
    // that read raw bits instead of colours would fail on one of them.
    if (IsBlackAndWhite(Drawing)) {
        Result.push_back({"mono scanner table", ToMono(Drawing, ScannerMonoTable())});
        Result.push_back({"mono Qt table", ToMono(Drawing, {Black, White})});
        Result.push_back({"mono LSB", ToMono(Drawing, ScannerMonoTable(), QImage::Format_MonoLSB)});
    }
    return Result;
}

// The result must be the source's pixels inside Expected, in the source's format.
void ExpectCrop(const QImage& Source, const QImage& Result, const QRect& Expected,
                const std::string& Name) {
    // Format is asserted first, so a converted result stops the check before the pixel comparison
    // can mislead.
    ASSERT_EQ(Result.format(), Source.format()) << Name;
    ASSERT_EQ(Result.size(), Expected.size())
        << Name << ": got " << Result.width() << "x" << Result.height();
    // ASSERT inside the loop stops at the first wrong pixel instead of reporting every one;
    // Expected's offset maps each result pixel back to its source pixel.
    for (int Y = 0; Y < Result.height(); ++Y)
        for (int X = 0; X < Result.width(); ++X)
            ASSERT_EQ(Result.pixel(X, Y), Source.pixel(Expected.x() + X, Expected.y() + Y))
                << Name << " at " << X << "," << Y;
}

TEST(TrimPage, WhitePassThenBlackPassInEveryFormat) {
    struct Case {
        const char* Name;
        QImage Drawing;
        int AutoTrim;
        QRect Expected;
    };
    // Whole is the answer whenever nothing may be cut: trimming off, a page that is all
    // background, or content touching every edge.
    const QRect Whole(0, 0, 20, 12);
    // Border 250 lies 5 below white on each channel, so tolerance 5 cuts it and 4 keeps it: the
    // limit is inclusive. Blue 240 is 15 off and stays content at tolerance 10, while 250 nearby
    // is cut, so channels are judged one by one. In the unaligned case the white pass cuts to the
    // black box at column 9; the black pass then cuts to the white hole at column 13. Neither
    // column is a multiple of 8, so 1-bit rows are read across byte edges.
    const Case Cases[] = {
        {"AutoTrim 0 keeps the white margin", Drawing(20, 12, White, {{QRect(5, 2, 4, 3), Black}}),
         0, Whole},
        {"AutoTrim -1 keeps the white margin", Drawing(20, 12, White, {{QRect(5, 2, 4, 3), Black}}),
         -1, Whole},
        {"AutoTrim 1 cuts to the content", Drawing(20, 12, White, {{QRect(5, 2, 4, 3), Black}}), 1,
         QRect(5, 2, 4, 3)},
        {"border of 250 goes at tolerance 10",
         Drawing(20, 12, qRgb(250, 250, 250), {{QRect(3, 2, 14, 8), Grey}}), 10,
         QRect(3, 2, 14, 8)},
        {"border of 250 goes at tolerance 5",
         Drawing(20, 12, qRgb(250, 250, 250), {{QRect(3, 2, 14, 8), Grey}}), 5, QRect(3, 2, 14, 8)},
        {"border of 250 stays at tolerance 4",
         Drawing(20, 12, qRgb(250, 250, 250), {{QRect(3, 2, 14, 8), Grey}}), 4, Whole},
        {"border on the left", Drawing(20, 12, Grey, {{QRect(0, 0, 3, 12), White}}), 10,
         QRect(3, 0, 17, 12)},
        {"border on the top", Drawing(20, 12, Grey, {{QRect(0, 0, 20, 2), White}}), 10,
         QRect(0, 2, 20, 10)},
        {"border on the right", Drawing(20, 12, Grey, {{QRect(16, 0, 4, 12), White}}), 10,
         QRect(0, 0, 16, 12)},
        {"border on the bottom", Drawing(20, 12, Grey, {{QRect(0, 9, 20, 3), White}}), 10,
         QRect(0, 0, 20, 9)},
        {"black frame survives the white pass and goes in the black pass",
         Drawing(20, 12, Black, {{QRect(1, 1, 18, 10), White}, {QRect(8, 5, 3, 2), Grey}}), 10,
         QRect(1, 1, 18, 10)},
        {"white margin, then a black frame",
         Drawing(30, 20, White,
                 {{QRect(5, 4, 20, 12), Black},
                  {QRect(6, 5, 18, 10), White},
                  {QRect(12, 9, 3, 2), Grey}}),
         10, QRect(6, 5, 18, 10)},
        {"nearly black border goes in the black pass",
         Drawing(20, 12, qRgb(5, 5, 5), {{QRect(2, 2, 16, 8), White}}), 10, QRect(2, 2, 16, 8)},
        {"white page stays whole", Drawing(20, 12, White), 10, Whole},
        {"black page stays whole", Drawing(20, 12, Black), 10, Whole},
        {"tolerance 255 makes everything background",
         Drawing(20, 12, White, {{QRect(5, 2, 4, 3), Grey}}), 255, Whole},
        {"one pixel of content", Drawing(20, 12, White, {{QRect(7, 9, 1, 1), Grey}}), 10,
         QRect(7, 9, 1, 1)},
        {"edges taken from different rows",
         Drawing(20, 12, White,
                 {{QRect(10, 2, 1, 1), Grey},
                  {QRect(2, 5, 2, 1), Grey},
                  {QRect(15, 7, 3, 1), Grey},
                  {QRect(9, 10, 1, 1), Grey}}),
         10, QRect(QPoint(2, 2), QPoint(17, 10))},
        {"content in the corners keeps the page whole",
         Drawing(20, 12, White, {{QRect(0, 0, 1, 1), Black}, {QRect(19, 11, 1, 1), Black}}), 10,
         Whole},
        {"each channel on its own: blue 15 off white is content",
         Drawing(20, 12, White,
                 {{QRect(4, 3, 2, 2), qRgb(255, 255, 240)},
                  {QRect(12, 8, 1, 1), qRgb(250, 250, 250)}}),
         10, QRect(4, 3, 2, 2)},
        {"black and white at unaligned columns",
         Drawing(37, 9, White, {{QRect(9, 2, 19, 5), Black}, {QRect(13, 3, 3, 2), White}}), 10,
         QRect(13, 3, 3, 2)},
    };
    // Every case runs against every lossless variant, so each pixel-format path of the crop meets
    // the same numbers.
    for (const Case& Row : Cases) {
        for (const TVariant& Variant : Variants(Row.Drawing)) {
            const std::string Name = std::string(Row.Name) + " [" + Variant.Name + "]";
            // A variant that did not hold the drawing exactly would make a crop failure
            // meaningless, so it is rejected here first.
            ASSERT_EQ(Variant.Page.convertToFormat(QImage::Format_RGB32), Row.Drawing)
                << Name << ": the variant does not hold the drawing";
            // The result is compared with the variant, not with the RGB32 drawing, so the crop
            // must keep the variant's format.
            ExpectCrop(Variant.Page, TrimPage(Variant.Page, Row.AutoTrim), Row.Expected, Name);
        }
    }
}

// ContentRect does a single pass. With a black background, the white margin of a white page is
// content, so the whole page comes back.
TEST(ContentRect, OnePassWithTheGivenBackground) {
    struct Case {
        const char* Name;
        QImage Drawing;
        int Tolerance;
        QRgb Background;
        QRect Expected;
    };
    // Background 245 is exactly 10 off white on red, so tolerance 10 still cuts it; 244 is 11 off
    // and keeps the page whole. A page with no content gives an empty QRect, and a negative
    // tolerance makes even pure white content.
    const Case Cases[] = {
        {"white background", Drawing(10, 8, White, {{QRect(2, 3, 4, 2), Black}}), 0, TrimWhite,
         QRect(2, 3, 4, 2)},
        {"black background leaves the white margin",
         Drawing(10, 8, White, {{QRect(2, 3, 4, 2), Black}}), 0, TrimBlack, QRect(0, 0, 10, 8)},
        {"all background gives no rectangle", Drawing(10, 8, White), 0, TrimWhite, QRect()},
        {"negative tolerance: nothing is background", Drawing(10, 8, White), -1, TrimWhite,
         QRect(0, 0, 10, 8)},
        {"tolerance reaches exactly",
         Drawing(10, 8, qRgb(245, 250, 255), {{QRect(1, 1, 1, 1), Grey}}), 10, TrimWhite,
         QRect(1, 1, 1, 1)},
        {"tolerance one short", Drawing(10, 8, qRgb(244, 250, 255), {{QRect(1, 1, 1, 1), Grey}}),
         10, TrimWhite, QRect(0, 0, 10, 8)},
    };
    // EXPECT rather than ASSERT, so every case and every variant is reported in one run.
    for (const Case& Row : Cases)
        for (const TVariant& Variant : Variants(Row.Drawing))
            EXPECT_EQ(ContentRect(Variant.Page, Row.Tolerance, Row.Background), Row.Expected)
                << Row.Name << " [" << Variant.Name << "]";
}

TEST(ContentRect, PaletteEntriesOutsideTheTableAreContent) {
    // The table has only White at index 0; a byte of 7 points past it, and the expected rectangle
    // shows that such a pixel counts as content.
    QImage Page(6, 4, QImage::Format_Indexed8);
    Page.setColorTable({White});
    Page.fill(0);
    Page.scanLine(1)[4] = 7; // no colour 7 in the table (setPixel would refuse it)
    EXPECT_EQ(ContentRect(Page, 10, TrimWhite), QRect(4, 1, 1, 1));
}

TEST(TrimPage, NullImageStaysNull) {
    // A null image must come back null rather than as some empty crop.
    EXPECT_TRUE(TrimPage(QImage(), 10).isNull());
}

} // namespace
} // namespace vestla
