/*
 * Makes a page 1-bit in two passes over its grey form: the first counts each of the 256 grey
 * levels, OtsuThreshold picks the split from those counts and the result is clamped to 64..192;
 * the second sets a bit, most significant first, for each pixel darker than that threshold. The
 * histogram is 64-bit so a large page cannot overflow a level's count.
 */
#include "devices/black_white.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vestla {
namespace {

constexpr int LowestThreshold = 64;
constexpr int HighestThreshold = 192;

int OtsuThreshold(const std::array<std::uint64_t, 256>& Histogram) {
    std::uint64_t Total = 0;
    double Sum = 0;
    // Total and Sum are the pixel count and the sum of all levels, so each split below finds the
    // mean above it by subtraction rather than a second pass.
    for (int Level = 0; Level < 256; ++Level) {
        Total += Histogram[Level];
        Sum += double(Level) * double(Histogram[Level]);
    }
    std::uint64_t Below = 0;
    double SumBelow = 0;
    double BestSpread = -1;
    int Best = 128;
    for (int Level = 0; Level < 256; ++Level) {
        Below += Histogram[Level];
        SumBelow += double(Level) * double(Histogram[Level]);
        // A split with every pixel on one side has no second class; on an empty page or one of a
        // single level, every split is skipped and 128 stays.
        if (Below == 0 || Below == Total)
            continue;
        const std::uint64_t Above = Total - Below;
        const double MeanBelow = SumBelow / double(Below);
        const double MeanAbove = (Sum - SumBelow) / double(Above);
        // The between-class variance without dividing by Total squared, a constant factor that
        // does not change which level wins.
        const double Spread =
            double(Below) * double(Above) * (MeanBelow - MeanAbove) * (MeanBelow - MeanAbove);
        // Strictly greater keeps the first of equal splits. Pixels only at 20 and 220 give equal
        // spreads for levels 20 to 219, so level 20 wins, Best is 21, and the clamp raises it to
        // 64.
        if (Spread > BestSpread) {
            BestSpread = Spread;
            Best = Level + 1; // levels up to this one are the dark class
        }
    }
    return Best;
}

} // namespace

TBlackWhitePage ToBlackWhite(const QImage& Page) {
    const QImage Grey = Page.format() == QImage::Format_Grayscale8
                            ? Page
                            : Page.convertToFormat(QImage::Format_Grayscale8);
    std::array<std::uint64_t, 256> Histogram{};
    for (int Y = 0; Y < Grey.height(); ++Y) {
        const uchar* Line = Grey.constScanLine(Y);
        for (int X = 0; X < Grey.width(); ++X)
            ++Histogram[Line[X]];
    }
    TBlackWhitePage Result;
    Result.Threshold = std::clamp(OtsuThreshold(Histogram), LowestThreshold, HighestThreshold);
    Result.Image = QImage(Grey.size(), QImage::Format_Mono);
    Result.Image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    Result.Image.setDotsPerMeterX(Page.dotsPerMeterX());
    Result.Image.setDotsPerMeterY(Page.dotsPerMeterY());
    const int Width = Grey.width();
    for (int Y = 0; Y < Grey.height(); ++Y) {
        const uchar* In = Grey.constScanLine(Y);
        uchar* Out = Result.Image.scanLine(Y);
        // A new mono image's bytes are not set: zeroing each line leaves unset bits, including
        // those past the width, white.
        std::fill(Out, Out + Result.Image.bytesPerLine(), uchar(0));
        for (int X = 0; X < Width; ++X) {
            if (In[X] < Result.Threshold)
                Out[X >> 3] |= uchar(0x80 >> (X & 7));
        }
    }
    return Result;
}

} // namespace vestla
