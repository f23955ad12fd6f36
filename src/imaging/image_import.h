#pragma once

#include "imaging/page_resolution.h"

#include <QImage>
#include <QString>
#include <functional>

namespace vestla {

// A page read from a picked image file, with the resolution the file states for it (unknown
// when it states none).
struct TFilePage {
    QImage Image;
    TResolution Resolution;
};

// Reads the pages of a file the user picked, in order, and hands each to OnPage before reading
// the next, so one page at a time is in memory. Every page of a TIFF is a page; of any other
// format the first image is (the first frame of an animation, one size of an icon). The
// content tells the format, whatever the file is called.
//
// Each page is as the file means it to be seen: turned as its orientation (EXIF, TIFF) says,
// its colours in sRGB when it carries another colour profile, transparency laid over white. It
// is 1-bit, and so fax-coded, only when its two colours are black and white; any other picture
// becomes a grey or colour page. Before a page is decoded its header is held to the limits of
// image_limits.h and to the memory free at that moment.
//
// Throws EVestlaError with the message for the user, naming the file without its folder:
// "Skrártegund ekki stutt: " for a file that is no image this program can read, "Mynd of stór
// fyrir minni tölvunnar: " for a picture beyond the limits, "Skemmd eða ófullgerð myndskrá: "
// for a damaged or cut-short file (also when pages before the damage were handed on), and
// messages of their own for a file that is empty or cannot be read. What OnPage throws passes
// through. Any thread.
void ReadPagesFromFile(const QString& FilePath, const std::function<void(TFilePage&&)>& OnPage);

} // namespace vestla
