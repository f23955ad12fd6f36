#pragma once

#include <QImage>
#include <QRect>

namespace vestla {

inline constexpr QRgb TrimWhite = 0xffffffff;
inline constexpr QRgb TrimBlack = 0xff000000;

// One trimming pass. A pixel is background when each of its red, green and blue values is
// within Tolerance of Background's (a negative tolerance makes no pixel background). The
// result is the smallest rectangle holding every other pixel, or a null rectangle when the
// whole image is background. Alpha is ignored.
QRect ContentRect(const QImage& Page, int Tolerance, QRgb Background);

// The page cut to its ContentRect, in the page's own format; a page that is background
// everywhere stays whole.
QImage AutoCrop(const QImage& Page, int Tolerance, QRgb Background);

// The trimming of a scanned page: nothing when AutoTrim is 0, otherwise a white pass and
// then a black pass on its result, both with tolerance AutoTrim.
QImage TrimPage(const QImage& Page, int AutoTrim);

} // namespace vestla
