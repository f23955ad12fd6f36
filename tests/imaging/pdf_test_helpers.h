#pragma once

// What the PDF writer's tests share: the JPEG settings they write pages with, and how they
// read a pixel and a text.

#include "imaging/jpeg_encoder.h"

#include <QImage>
#include <QString>
#include <string>

namespace vestla::test {

inline const TJpegSettings Colour{TJpegColourSpace::Colour, 90};
inline const TJpegSettings Grey{TJpegColourSpace::Grey, 90};

inline std::string Str(const QString& Text) {
    return Text.toStdString();
}

inline bool IsDark(QRgb Colour) {
    return qGray(Colour) < 128;
}

} // namespace vestla::test
