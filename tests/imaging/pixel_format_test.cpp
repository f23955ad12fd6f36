/*
 * Checks the log code PixelFormatCode gives for each page format, with RGB16 and a null image
 * giving 0. Also checks that MonoColours returns a 1-bit page's two table entries in order, or
 * black then white when the table is empty.
 */
#include "imaging/pixel_format.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

TEST(PixelFormatCode, LogCodeOfEveryPageFormat) {
    struct Case {
        QImage::Format Format;
        int Code;
    };
    const Case Cases[] = {
        {QImage::Format_Mono, 1},        {QImage::Format_MonoLSB, 1},
        {QImage::Format_Indexed8, 2},    {QImage::Format_Grayscale8, 3},
        {QImage::Format_Grayscale16, 4}, {QImage::Format_RGB888, 5},
        {QImage::Format_RGBX64, 8},      {QImage::Format_RGB32, 10},
        {QImage::Format_ARGB32, 10},     {QImage::Format_RGB16, 0},
    };
    // Each image is 2x2, so only the format differs between rows; the streamed format number names
    // the failing row.
    for (const Case& Row : Cases)
        EXPECT_EQ(PixelFormatCode(QImage(2, 2, Row.Format)), Row.Code) << "format " << Row.Format;
    EXPECT_EQ(PixelFormatCode(QImage()), 0);
}

TEST(MonoColours, TableOrQtDefault) {
    QImage Page(8, 1, QImage::Format_Mono);
    Page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    EXPECT_EQ(MonoColours(Page), (std::array<QRgb, 2>{qRgb(255, 255, 255), qRgb(0, 0, 0)}));
    // With no table, the expected pair is the reverse of the table set above, so a result that
    // ignored the table would fail one of the two checks.
    Page.setColorTable({});
    EXPECT_EQ(MonoColours(Page), (std::array<QRgb, 2>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
}

} // namespace
} // namespace vestla
