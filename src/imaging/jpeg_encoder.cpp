#include "imaging/jpeg_encoder.h"

#include "common/errors.h"
#include "imaging/jpeg_bands.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <future>
#include <new>
#include <thread>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace vestla {
namespace {

// libjpeg reports errors through error_exit, which must not return: it jumps back to the
// setjmp in Compress. Only C frames lie between the two, so no destructor is skipped.
struct TJpegError {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ThrowToSetjmp(j_common_ptr Info) {
    auto* Error = reinterpret_cast<TJpegError*>(Info->err);
    Info->err->format_message(Info, Error->Message);
    std::longjmp(Error->Jump, 1);
}

void IgnoreMessage(j_common_ptr) {
}

// A destination that writes straight into the bytes the caller gets, so a page's JPEG is
// never copied. Growing it may fail: that is reported as libjpeg's own out-of-memory error,
// since nothing may be thrown through libjpeg's C frames.
struct TMemoryDestination {
    jpeg_destination_mgr Pub;
    QByteArray Bytes;
};

TMemoryDestination& DestinationOf(j_compress_ptr Info) {
    return *reinterpret_cast<TMemoryDestination*>(Info->dest);
}

// Makes Size bytes writable and points libjpeg at those after the first Used.
void GrowTo(j_compress_ptr Info, qsizetype Used, qsizetype Size) {
    TMemoryDestination& Dest = DestinationOf(Info);
    bool Grown = true;
    try {
        Dest.Bytes.resize(Size); // keeps the bytes written, leaves the new ones unset
    } catch (const std::bad_alloc&) {
        Grown = false;
    }
    if (!Grown) // outside the handler: the jump must not leave an exception half caught
        ERREXIT1(Info, JERR_OUT_OF_MEMORY, 0);
    Dest.Pub.next_output_byte = reinterpret_cast<JOCTET*>(Dest.Bytes.data()) + Used;
    Dest.Pub.free_in_buffer = std::size_t(Size - Used);
}

void InitDestination(j_compress_ptr Info) {
    // A quarter of the raw size is a fair first guess for a scanned page at high quality.
    const qsizetype Raw =
        qsizetype(Info->image_width) * Info->image_height * qsizetype(Info->input_components);
    GrowTo(Info, 0, std::max<qsizetype>(Raw / 4, 64 * 1024));
}

boolean EmptyOutputBuffer(j_compress_ptr Info) {
    // libjpeg calls this only when the buffer is full, whatever free_in_buffer says now.
    const qsizetype Used = DestinationOf(Info).Bytes.size();
    GrowTo(Info, Used, Used * 2);
    return TRUE;
}

void TermDestination(j_compress_ptr Info) {
    TMemoryDestination& Dest = DestinationOf(Info);
    Dest.Bytes.resize(Dest.Bytes.size() - qsizetype(Dest.Pub.free_in_buffer));
}

// How every band of one page is encoded.
struct TEncoding {
    J_COLOR_SPACE InputSpace = JCS_RGB;
    J_COLOR_SPACE OutputSpace = JCS_YCbCr;
    int Quality = 90;
    bool Banded = false;
};

// Colour below FullChromaQuality is subsampled 2 × 2, and its rows of blocks are 16 pixels
// high instead of 8.
bool SubsamplesChroma(const TEncoding& Encoding) {
    return Encoding.OutputSpace == JCS_YCbCr && Encoding.Quality < FullChromaQuality;
}

// Owns the libjpeg compressor and the output buffer for one encoding.
class TJpegCompressor final {
public:
    TJpegCompressor() {
        FInfo.err = jpeg_std_error(&FError.Pub);
        FError.Pub.error_exit = ThrowToSetjmp;
        FError.Pub.output_message = IgnoreMessage;
        FDestination.Pub.init_destination = InitDestination;
        FDestination.Pub.empty_output_buffer = EmptyOutputBuffer;
        FDestination.Pub.term_destination = TermDestination;
    }
    ~TJpegCompressor() { jpeg_destroy_compress(&FInfo); }
    TJpegCompressor(const TJpegCompressor&) = delete;
    TJpegCompressor& operator=(const TJpegCompressor&) = delete;

    // Encodes Rows rows of Input from FirstRow as one image. Returns false with ErrorMessage
    // set when libjpeg failed.
    bool Compress(const QImage& Input, int FirstRow, int Rows, const TEncoding& Encoding) {
        if (setjmp(FError.Jump))
            return false;
        jpeg_create_compress(&FInfo);
        FInfo.dest = &FDestination.Pub;
        FInfo.image_width = JDIMENSION(Input.width());
        FInfo.image_height = JDIMENSION(Rows);
        FInfo.input_components = Encoding.InputSpace == JCS_GRAYSCALE ? 1 : 3;
        FInfo.in_color_space = Encoding.InputSpace;
        jpeg_set_defaults(&FInfo);
        // jpeg_set_defaults chose YCbCr (4:2:0) or grey from the input; grey output from RGB
        // input is asked for here.
        jpeg_set_colorspace(&FInfo, Encoding.OutputSpace);
        jpeg_set_quality(&FInfo, Encoding.Quality, TRUE);
        if (!SubsamplesChroma(Encoding)) {
            // At high quality, as image editors do, colour keeps its full detail: red stamps
            // and blue signatures stay sharp, at about twice the size.
            for (int Component = 0; Component < FInfo.num_components; ++Component)
                FInfo.comp_info[Component].h_samp_factor =
                    FInfo.comp_info[Component].v_samp_factor = 1;
        }
        if (Encoding.Banded) {
            // Bands are joined into one stream: every band codes with the same (standard)
            // tables, and a restart after every row of blocks lets each band's data stand
            // alone.
            FInfo.optimize_coding = FALSE;
            FInfo.restart_in_rows = 1;
        }
        jpeg_start_compress(&FInfo, TRUE);
        while (FInfo.next_scanline < FInfo.image_height) {
            JSAMPROW Lines[16];
            JDIMENSION Count = 0;
            for (; Count < 16 && FInfo.next_scanline + Count < FInfo.image_height; ++Count)
                Lines[Count] = const_cast<JSAMPROW>(
                    Input.constScanLine(FirstRow + int(FInfo.next_scanline + Count)));
            jpeg_write_scanlines(&FInfo, Lines, Count);
        }
        jpeg_finish_compress(&FInfo);
        return true;
    }

    // The encoded bytes, handed over: the compressor is done with them.
    QByteArray TakeBytes() { return std::move(FDestination.Bytes); }
    QString ErrorMessage() const { return QString::fromLocal8Bit(FError.Message); }

private:
    jpeg_compress_struct FInfo{};
    TJpegError FError{};
    TMemoryDestination FDestination{};
};

// Pages of this many pixels and more are encoded in bands at once, one for each processor
// but at most MaxBands: an A4 page at 300 dpi then takes half the time or less, beside the
// device reading the next page. Smaller pages take too little time to share.
constexpr qint64 BandedPixels = 1'000'000;
constexpr int MaxBands = 4;

int BandsFor(const QImage& Page) {
    if (qint64(Page.width()) * Page.height() < BandedPixels)
        return 1;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MaxBands);
}

} // namespace

TBytePieces EncodeJpegInBands(const QImage& Page, const TJpegSettings& Settings, int Bands) {
    if (Page.isNull())
        throw EVestlaError(QStringLiteral("Síðan er tóm og verður ekki vistuð sem JPEG."));
    const bool Grey = Settings.ColourSpace == TJpegColourSpace::Grey;
    // A grey page that stays grey goes in as it is; the RGB round trip would give the same
    // values at extra cost.
    const bool GreyIn = Grey && Page.format() == QImage::Format_Grayscale8;
    const QImage Input = GreyIn ? Page : Page.convertToFormat(QImage::Format_RGB888);
    TEncoding Encoding{GreyIn ? JCS_GRAYSCALE : JCS_RGB, Grey ? JCS_GRAYSCALE : JCS_YCbCr,
                       std::clamp(Settings.Quality, 1, 100)};

    // Each band but the last has a multiple of 8 rows of blocks (JoinJpegBands), the last
    // the rest.
    const int BlockHeight = SubsamplesChroma(Encoding) ? 16 : 8;
    const int BlockRows = (Input.height() + BlockHeight - 1) / BlockHeight;
    const int Groups = (BlockRows + 7) / 8;
    Bands = std::clamp(Bands, 1, Groups);
    Encoding.Banded = Bands > 1;
    std::vector<int> FirstBlockRows(std::size_t(Bands) + 1, BlockRows);
    for (int Band = 0; Band < Bands; ++Band)
        FirstBlockRows[std::size_t(Band)] = 8 * (Groups * Band / Bands);
    const auto FirstRow = [&](int Band) {
        return std::min(FirstBlockRows[std::size_t(Band)] * BlockHeight, Input.height());
    };
    const auto RowsOf = [&](int Band) {
        return FirstRow(Band + 1) - FirstRow(Band);
    };

    std::vector<TJpegCompressor> Compressors(static_cast<std::size_t>(Bands));
    std::vector<char> Done(std::size_t(Bands), 0);
    {
        // Declared after the compressors: their encodings end before the compressors go.
        std::vector<std::future<void>> Others;
        for (int Band = 1; Band < Bands; ++Band)
            Others.push_back(std::async(std::launch::async, [&, Band] {
                Done[std::size_t(Band)] = Compressors[std::size_t(Band)].Compress(
                    Input, FirstRow(Band), RowsOf(Band), Encoding);
            }));
        Done[0] = Compressors[0].Compress(Input, 0, RowsOf(0), Encoding);
        for (std::future<void>& Other : Others)
            Other.get();
    }
    for (int Band = 0; Band < Bands; ++Band) {
        if (!Done[std::size_t(Band)])
            throw EVestlaError(QStringLiteral("Gat ekki þjappað síðu sem JPEG: ") %
                               Compressors[std::size_t(Band)].ErrorMessage());
    }
    if (Bands == 1)
        return TBytePieces(Compressors[0].TakeBytes());
    std::vector<QByteArray> Streams;
    std::vector<int> BandBlockRows;
    for (int Band = 0; Band < Bands; ++Band) {
        Streams.push_back(Compressors[std::size_t(Band)].TakeBytes());
        BandBlockRows.push_back(FirstBlockRows[std::size_t(Band) + 1] -
                                FirstBlockRows[std::size_t(Band)]);
    }
    return JoinJpegBands(std::move(Streams), BandBlockRows, Input.height());
}

TBytePieces EncodeJpeg(const QImage& Page, const TJpegSettings& Settings) {
    return EncodeJpegInBands(Page, Settings, BandsFor(Page));
}

} // namespace vestla
