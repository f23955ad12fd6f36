#pragma once

#include <QImage>

namespace vestla {

// A grey or colour page made black and white, for devices that offer no line-art mode.
struct TBlackWhitePage final {
    QImage Image;      // Format_Mono, colour 0 white and 1 black, as a scanner's own 1-bit pages
    int Threshold = 0; // grey levels below it became black
};

// One threshold for the whole page, chosen by Otsu's method from the page's histogram: it
// falls between the paper's tone and the ink's, whatever the paper's shade and the device's
// brightness, as a scanner's own line-art mode does. It is kept within a middle band, so a
// page with hardly any ink does not turn its paper's grain black, nor a dark page its text
// white.
TBlackWhitePage ToBlackWhite(const QImage& Page);

} // namespace vestla
