/*
 * Measures how much of a page is ink. The page is turned to 8-bit grey, a margin is cut from each
 * side, and the rest is averaged in square cells. The cell mean with a tenth of the cells at or
 * above it is taken as the paper, and the share of cells clearly darker than it is returned in
 * percent.
 */
#include "imaging/ink_coverage.h"

#include <algorithm>
#include <vector>

namespace vestla {
namespace {

constexpr double MarginShare = 0.04;
constexpr int CellsOnShortSide = 400;
// Darker than the paper by this much (of 255) is ink: noise and dust stay well below.
constexpr int InkContrast = 20;
// Paper this dark is no paper: the page is a picture or dark stock, never blank.
constexpr int DarkestPaper = 160;

} // namespace

double InkCoverage(const QImage& Page) {
    if (Page.isNull())
        return 0;
    const QImage Grey = Page.convertToFormat(QImage::Format_Grayscale8);
    const int MarginX = int(Grey.width() * MarginShare);
    const int MarginY = int(Grey.height() * MarginShare);
    const int Width = Grey.width() - 2 * MarginX;
    const int Height = Grey.height() - 2 * MarginY;
    if (Width <= 0 || Height <= 0)
        return 0;
    // For A4 at 300 dpi (2480 x 3508): margins of 99 and 140 leave 2282 x 3228, cells of 5 pixels,
    // 456 x 645 of them; the 2 and 3 pixels left at the right and bottom are not looked at.
    const int Cell = std::max(1, std::min(Width, Height) / CellsOnShortSide);
    const int Columns = Width / Cell;
    const int Rows = Height / Cell;
    if (Columns == 0 || Rows == 0)
        return 0;
    // The mean grey of each cell.
    std::vector<int> Means(size_t(Columns) * size_t(Rows));
    std::vector<int> Sums(static_cast<size_t>(Columns));
    for (int Row = 0; Row < Rows; ++Row) {
        std::fill(Sums.begin(), Sums.end(), 0);
        for (int Y = 0; Y < Cell; ++Y) {
            const uchar* Line = Grey.constScanLine(MarginY + Row * Cell + Y) + MarginX;
            for (int Column = 0; Column < Columns; ++Column) {
                int Sum = 0;
                for (int X = 0; X < Cell; ++X)
                    Sum += Line[Column * Cell + X];
                Sums[size_t(Column)] += Sum;
            }
        }
        for (int Column = 0; Column < Columns; ++Column)
            Means[size_t(Row) * size_t(Columns) + size_t(Column)] =
                Sums[size_t(Column)] / (Cell * Cell);
    }
    std::vector<int> Sorted = Means;
    // Index nine tenths of the way up the ascending means: the paper is the darkest cell of the
    // lightest tenth, so text and shadows below it do not move it.
    const auto Tenth = Sorted.begin() + qsizetype(Sorted.size() * 9 / 10);
    std::nth_element(Sorted.begin(), Tenth, Sorted.end());
    const int Paper = *Tenth;
    if (Paper < DarkestPaper)
        return 100;
    const auto Ink = std::count_if(Means.begin(), Means.end(),
                                   [Paper](int Mean) { return Mean < Paper - InkContrast; });
    return 100.0 * double(Ink) / double(Means.size());
}

double BlankPageLimit(int Sensitivity) {
    return Sensitivity / 200.0;
}

// Sensitivity 0 never calls a page blank, whatever its coverage.
bool IsBlankPage(double Coverage, int Sensitivity) {
    return Sensitivity > 0 && Coverage < BlankPageLimit(Sensitivity);
}

} // namespace vestla
