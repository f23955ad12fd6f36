#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace vestla {

// CCITT Group 3 two-dimensional coding (with end-of-line codes, no fill bits) of a 1-bit
// page, the stream that PDF's CCITTFaxDecode reads with /K 1 /EndOfLine true. A pixel
// counts as black when its colour is darker than mid-grey, so any two-colour table is
// honoured. Throws EVestlaError when the page is not 1-bit or cannot be encoded.
QByteArray EncodeFaxG3TwoD(const QImage& Page);

// The page of Pixels that EncodeFaxG3TwoD coded as Stream, as Format_Mono with colour 0
// white and 1 black. Pixels must be within the caller's limits: the page is made whole.
// Throws EVestlaError when libtiff cannot decode it.
QImage DecodeFaxG3TwoD(const QByteArray& Stream, QSize Pixels);

} // namespace vestla
