#pragma once

#include "imaging/pdf_writer.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace vestla {

// Where one page's image lies in a PDF that TPdfWriter wrote, and what it is: enough to show
// the page again and to copy it into another document without decoding it. A few hundred
// bytes, so a document of many pages keeps its records and not its images.
struct TWrittenPage final {
    QByteArray ImageDictionary; // the image XObject's entries other than /Length
    qint64 DataOffset = 0;      // the first byte of the image's stream in the file
    qint64 DataLength = 0;
    QSize Pixels;
    TPageSize Size;
    bool Fax = false; // a 1-bit CCITT fax image; otherwise a JPEG image
};

// The image stream of Page, read from File: only its bytes, and only when the file still holds
// them where the record says (the stream's end follows them). Throws EVestlaError with an
// Icelandic message when the record is absurd (a pixel size or length no page has) or the
// file cannot be read, is shorter or was changed.
QByteArray ReadWrittenPageBytes(const QString& File, const TWrittenPage& Page);

// What follows an image's bytes in every PDF TPdfWriter writes: bytes of a record not
// followed by it are not the page it records.
inline constexpr char ImageStreamEnd[] = "\nendstream";

// The page's image read from File and decoded to fit within Fit, keeping its shape and never
// larger than its pixels (a JPEG is decoded at the smallest scale that still fills Fit; a fax
// page is scaled as MakeThumbnail scales). An empty Fit gives a null image. Only this page's
// bytes are read. Throws EVestlaError with an Icelandic message when it cannot.
QImage ReadWrittenPage(const QString& File, const TWrittenPage& Page, QSize Fit);

// A small picture of Page that fits within Box, keeping its shape and never enlarged, for a
// list of pages: Format_Grayscale8 for 1-bit and grey pages, Format_RGB888 for colour ones.
// Pixels are averaged, so thin lines stay as grey lines; a 1-bit page's ink is darkened so
// its text still reads at that size. A null Page or an empty Box gives a null image.
QImage MakeThumbnail(const QImage& Page, QSize Box);

} // namespace vestla
