#pragma once

#include <QImage>

namespace vestla {

// How much of a page is ink, in percent of its area inside a margin of 4 % on each side,
// where a scanner's edge shadows and the paper's edges fall. The page is looked at in cells
// of about 1/50 inch (its shorter side in 400 cells); a cell is ink when it is clearly darker
// than the paper (the lightest tenth of the cells), so scanner noise and a speck of dust are
// not ink, and a light pencil line is. A page whose paper itself is dark (a photograph, dark
// paper) is all ink. 0 for an empty image.
double InkCoverage(const QImage& Page);

// A page with less ink than Sensitivity (1 to 100; 0 never) allows: Sensitivity / 200 percent
// of the page, so at 100 a page of less than 0.5 % ink (two lines of text on A4), at 50 one
// of less than 0.25 %.
bool IsBlankPage(double Coverage, int Sensitivity);
// That limit, in percent of the page.
double BlankPageLimit(int Sensitivity);

} // namespace vestla
