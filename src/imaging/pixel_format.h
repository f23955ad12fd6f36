#pragma once

#include <QImage>
#include <array>

namespace vestla {

// The page's pixel-format code as written to the scan log:
// 0 none, 1 black and white (1 bit), 2 palette (8 bits), 3 grey (8 bits), 4 grey (16 bits),
// 5 RGB (24 bits), 8 RGB (16 bits per channel), 10 RGB (32 bits). Codes 6, 7 and 9 (float
// grey, CMYK, CIE Lab) have no QImage counterpart; other QImage formats give 0.
int PixelFormatCode(const QImage& Page);

// True for the 1-bit formats, which become fax pages.
bool IsOneBitPage(const QImage& Page);

// The two colours a 1-bit image's indexes stand for. An image without a colour table reads
// as Qt reads it (0 black, 1 white).
std::array<QRgb, 2> MonoColours(const QImage& Page);

} // namespace vestla
