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

// The page's image read from File and decoded to fit within Fit, keeping its shape (a JPEG is
// decoded at the smallest scale that still fills Fit). Only this page's bytes are read.
// Throws EVestlaError with an Icelandic message when it cannot.
QImage ReadWrittenPage(const QString& File, const TWrittenPage& Page, QSize Fit);

// A small picture of Page that fits within Box, keeping its shape, for a list of pages.
QImage MakeThumbnail(const QImage& Page, QSize Box);

} // namespace vestla
