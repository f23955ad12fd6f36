#pragma once

// Private to src/imaging: a page's JPEG encoded in bands of rows at once.

#include "imaging/byte_pieces.h"
#include "imaging/jpeg_encoder.h"

#include <QByteArray>
#include <QImage>
#include <vector>

namespace vestla {

// EncodeJpeg's stream, made of Bands bands of whole rows of blocks (8 rows of blocks or more
// each, fewer bands when the page has not enough), each encoded on a thread of its own, then
// joined. A restart marker follows every row of blocks, so that each band's coded data stands
// alone; decoded, the page is the one encoded whole. One band gives EncodeJpeg's stream
// without restart markers.
TBytePieces EncodeJpegInBands(const QImage& Page, const TJpegSettings& Settings, int Bands);

// Joins the baseline JPEG streams of consecutive bands of one image, in order, into the
// stream of the whole image Height rows high, in place: the first band's headers (given the
// whole height) and each band's coded data, a restart marker where one band ends and the next
// begins. BlockRows[i] is the number of rows of blocks of band i, a multiple of 8 but for the
// last band (so that the bands' own restart markers, numbered modulo 8, go on right). Every
// band was written with the same tables and a restart interval of one row of blocks.
// std::logic_error when a stream is not such a stream.
TBytePieces JoinJpegBands(std::vector<QByteArray> Streams, const std::vector<int>& BlockRows,
                          int Height);

} // namespace vestla
