#pragma once

#include <QImage>
#include <QString>

namespace vestla {

// Reads the first image of a file the user picked (the first page of a TIFF, the first frame
// of an animation) as a page for the PDF writer. The content tells the format, whatever the
// file is called. The page is 1-bit, and so fax-coded, only when its two colours are black and
// white; any other image becomes a grey or colour page, with transparency laid over white.
// Images of any size that fits in the machine's memory are read.
//
// Throws EVestlaError with the message for the user, naming the file without its folder:
// "Skrártegund ekki stutt: " for a file that is no image this program can read, and messages
// of their own for a file that is empty, cannot be read, is damaged or cut short, or holds a
// picture too large for the memory. Any thread.
QImage ReadPageFromFile(const QString& FilePath);

} // namespace vestla
