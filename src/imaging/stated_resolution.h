#pragma once

#include "imaging/page_resolution.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace vestla {

// The pages of a picked picture file as its headers list them, each with the resolution the
// file states for it, read without decoding anything: a JPEG's JFIF density, a PNG's pHYs
// chunk, each TIFF page's XResolution and YResolution. Every page of a TIFF is listed; a file
// of any other format (Format as QImageReader names it) is one page.
//
// A page whose file states no resolution, or no unit for it, has an unknown one (0): Qt gives
// such a picture a default density that cannot be told from a stated one, so the headers are
// read here. None when a TIFF's chain of pages cannot be read to its end (a damaged file).
std::optional<std::vector<TResolution>> StatedPageResolutions(const QString& FilePath,
                                                              const QByteArray& Format);

} // namespace vestla
