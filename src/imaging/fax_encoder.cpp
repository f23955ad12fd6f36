/*
 * Turns a 1-bit page into a CCITT Group 3 two-dimensional stream and back, through libtiff on an
 * in-memory TIFF. Encoding writes the rows through libtiff's compressor into a one-strip TIFF,
 * then opens that file again and takes the strip's raw bytes as the stream. Decoding writes the
 * stream unchanged as the raw strip of a TIFF with the same tags, then reads it back row by row
 * through libtiff's decoder. Each libtiff failure throws EVestlaError with the memory file's error
 * text.
 */
#include "imaging/fax_encoder.h"

#include "common/errors.h"
#include "imaging/memory_tiff.h"
#include "imaging/pixel_format.h"

#include <array>
#include <string>
#include <vector>

namespace vestla {
namespace {

// An empty error text from the memory file is shown as "libtiff".
[[noreturn]] void ThrowFaxError(const std::string& Detail) {
    throw EVestlaError(QStringLiteral("Gat ekki þjappað svarthvítri síðu: ") %
                       QString::fromStdString(Detail.empty() ? "libtiff" : Detail));
}

[[noreturn]] void ThrowFaxReadError(const std::string& Detail) {
    throw EVestlaError(QStringLiteral("Gat ekki lesið svarthvíta síðu: ") %
                       QString::fromStdString(Detail.empty() ? "libtiff" : Detail));
}

// A one-strip CCITT Group 3 2-D TIFF, black 1 (MINISWHITE): the stream PDF's
// /CCITTFaxDecode reads with /K 1 /EndOfLine true. Coding and decoding both set these.
bool SetFaxTags(TIFF* T, std::uint32_t Width, std::uint32_t Height) {
    // One strip of Height rows, so the whole coded page is strip 0, the only strip ReadFaxStrip
    // reads.
    return TIFFSetField(T, TIFFTAG_IMAGEWIDTH, Width) &&
           TIFFSetField(T, TIFFTAG_IMAGELENGTH, Height) &&
           TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3) &&
           TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING) &&
           TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(T, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
           TIFFSetField(T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, Height);
}

void WriteFaxTiff(TMemoryTiff& File, const QImage& Mono) {
    TTiffHandle Tiff = OpenMemoryTiff(File, "w");
    if (!Tiff)
        ThrowFaxError(File.Error);
    const auto Width = std::uint32_t(Mono.width());
    const auto Height = std::uint32_t(Mono.height());
    TIFF* T = Tiff.get();
    if (!SetFaxTags(T, Width, Height))
        ThrowFaxError(File.Error);

    // Which index is black decides whether rows go in as they are, inverted, or as one
    // colour.
    const std::array<QRgb, 2> Colours = MonoColours(Mono);
    // MINISWHITE makes a 1 bit black. When index 1 is dark the rows are copied as they are, and
    // when index 0 is dark each byte is inverted. When both are alike the loop never touches Row,
    // so every row keeps its fill: 0xff (all black) if both are dark, 0x00 if both are light.
    const bool Dark0 = qGray(Colours[0]) < 128;
    const bool Dark1 = qGray(Colours[1]) < 128;
    const qsizetype RowBytes = (qsizetype(Width) + 7) / 8;
    std::vector<unsigned char> Row(std::size_t(RowBytes), Dark0 ? 0xff : 0x00);
    for (std::uint32_t Y = 0; Y < Height; ++Y) {
        const uchar* Source = Mono.constScanLine(int(Y));
        if (Dark0 != Dark1) {
            for (qsizetype Byte = 0; Byte < RowBytes; ++Byte)
                Row[std::size_t(Byte)] = Dark1 ? Source[Byte] : uchar(~Source[Byte]);
        }
        if (TIFFWriteScanline(T, Row.data(), Y, 0) < 0)
            ThrowFaxError(File.Error);
    }
    if (!TIFFFlush(T))
        ThrowFaxError(File.Error);
}

QByteArray ReadFaxStrip(TMemoryTiff& File) {
    TTiffHandle Tiff = OpenMemoryTiff(File, "r");
    if (!Tiff)
        ThrowFaxError(File.Error);
    uint64_t* ByteCounts = nullptr;
    if (!TIFFGetField(Tiff.get(), TIFFTAG_STRIPBYTECOUNTS, &ByteCounts) || !ByteCounts)
        ThrowFaxError(File.Error);
    // The strip's byte count sizes the buffer, and a shorter raw read throws rather than return a
    // cut-off stream.
    QByteArray Strip{qsizetype(ByteCounts[0]), Qt::Uninitialized};
    const tmsize_t Read = TIFFReadRawStrip(Tiff.get(), 0, Strip.data(), Strip.size());
    if (Read != Strip.size())
        ThrowFaxError(File.Error);
    return Strip;
}

} // namespace

QByteArray EncodeFaxG3TwoD(const QImage& Page) {
    if (!IsOneBitPage(Page) || Page.isNull())
        throw EVestlaError(QStringLiteral("Gat ekki þjappað svarthvítri síðu: "
                                          "myndin er ekki svarthvít."));
    // Bytes must run most significant bit first to match FILLORDER_MSB2LSB, which Format_Mono
    // does; other 1-bit formats are converted.
    const QImage Mono =
        Page.format() == QImage::Format_Mono ? Page : Page.convertToFormat(QImage::Format_Mono);
    TMemoryTiff File;
    WriteFaxTiff(File, Mono);
    return ReadFaxStrip(File);
}

QImage DecodeFaxG3TwoD(const QByteArray& Stream, QSize Pixels) {
    if (Pixels.isEmpty())
        ThrowFaxReadError("stærð síðunnar vantar");
    const auto Width = std::uint32_t(Pixels.width());
    const auto Height = std::uint32_t(Pixels.height());
    // The stream goes into a TIFF as it is, so libtiff's own decoder reads it.
    TMemoryTiff File;
    {
        // The write handle lives only in this block, which ends before the file is opened again
        // for reading.
        TTiffHandle Tiff = OpenMemoryTiff(File, "w");
        if (!Tiff || !SetFaxTags(Tiff.get(), Width, Height) ||
            TIFFWriteRawStrip(Tiff.get(), 0, const_cast<char*>(Stream.constData()),
                              tmsize_t(Stream.size())) != tmsize_t(Stream.size()) ||
            !TIFFFlush(Tiff.get()))
            ThrowFaxReadError(File.Error);
    }
    TTiffHandle Tiff = OpenMemoryTiff(File, "r");
    if (!Tiff)
        ThrowFaxReadError(File.Error);
    QImage Page(Pixels, QImage::Format_Mono);
    if (Page.isNull())
        throw EVestlaError(QStringLiteral("Ekki er nóg minni til að sýna svarthvíta síðu."));
    // Under MINISWHITE a decoded 1 bit is black, so with index 0 white and 1 black each decoded
    // row goes straight into the image's bytes.
    Page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (std::uint32_t Y = 0; Y < Height; ++Y)
        if (TIFFReadScanline(Tiff.get(), Page.scanLine(int(Y)), Y, 0) < 0)
            ThrowFaxReadError(File.Error);
    return Page;
}

} // namespace vestla
