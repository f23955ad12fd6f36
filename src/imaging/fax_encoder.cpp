#include "imaging/fax_encoder.h"

#include "common/errors.h"
#include "imaging/pixel_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace vestla {
namespace {

// libtiff's fax encoder is reached through a TIFF file; this one lives in memory.
struct TMemoryTiff {
    std::vector<unsigned char> Data;
    toff_t Position = 0;
    std::string Error;
};

TMemoryTiff& TiffOf(thandle_t Handle) {
    return *static_cast<TMemoryTiff*>(Handle);
}

tmsize_t ReadProc(thandle_t Handle, void* Buffer, tmsize_t Size) {
    TMemoryTiff& File = TiffOf(Handle);
    if (Size < 0 || File.Position >= File.Data.size())
        return 0;
    const auto Count = std::min<toff_t>(toff_t(Size), File.Data.size() - File.Position);
    std::memcpy(Buffer, File.Data.data() + File.Position, Count);
    File.Position += Count;
    return tmsize_t(Count);
}

tmsize_t WriteProc(thandle_t Handle, void* Buffer, tmsize_t Size) {
    TMemoryTiff& File = TiffOf(Handle);
    if (Size < 0)
        return -1;
    try {
        if (File.Position + toff_t(Size) > File.Data.size())
            File.Data.resize(File.Position + toff_t(Size));
    } catch (const std::exception&) {
        return -1; // libtiff reports a short write as an error
    }
    std::memcpy(File.Data.data() + File.Position, Buffer, std::size_t(Size));
    File.Position += toff_t(Size);
    return Size;
}

toff_t SeekProc(thandle_t Handle, toff_t Offset, int Whence) {
    TMemoryTiff& File = TiffOf(Handle);
    switch (Whence) {
    case SEEK_SET:
        File.Position = Offset;
        break;
    case SEEK_CUR:
        File.Position += Offset;
        break;
    case SEEK_END:
        File.Position = File.Data.size() + Offset;
        break;
    default:
        return toff_t(-1);
    }
    return File.Position;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t Handle) {
    return TiffOf(Handle).Data.size();
}

int MapProc(thandle_t, void**, toff_t*) {
    return 0; // no mapping: libtiff reads through ReadProc
}

void UnmapProc(thandle_t, void*, toff_t) {
}

int KeepError(TIFF*, void* UserData, const char* Module, const char* Format, va_list Args) {
    char Text[512];
    std::vsnprintf(Text, sizeof(Text), Format, Args);
    auto& Error = *static_cast<std::string*>(UserData);
    if (Error.empty())
        Error = std::string(Module ? Module : "libtiff") + ": " + Text;
    return 1; // handled: libtiff's process-wide handler stays quiet
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TTiffCloser {
    void operator()(TIFF* Tiff) const { TIFFClose(Tiff); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

struct TOptionsFreer {
    void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

TTiffHandle OpenMemoryTiff(TMemoryTiff& File, const char* Mode) {
    std::unique_ptr<TIFFOpenOptions, TOptionsFreer> Options(TIFFOpenOptionsAlloc());
    if (!Options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), KeepError, &File.Error);
    TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), IgnoreWarning, nullptr);
    File.Position = 0;
    return TTiffHandle(TIFFClientOpenExt("page", Mode, &File, ReadProc, WriteProc, SeekProc,
                                         CloseProc, SizeProc, MapProc, UnmapProc, Options.get()));
}

[[noreturn]] void ThrowFaxError(const std::string& Detail) {
    throw EVestlaError(QStringLiteral("Gat ekki þjappað svarthvítri síðu: ") %
                       QString::fromStdString(Detail.empty() ? "libtiff" : Detail));
}

// Writes the page as a one-strip CCITT Group 3 2-D TIFF; black is 1 (MINISWHITE).
void WriteFaxTiff(TMemoryTiff& File, const QImage& Mono) {
    TTiffHandle Tiff = OpenMemoryTiff(File, "w");
    if (!Tiff)
        ThrowFaxError(File.Error);
    const auto Width = std::uint32_t(Mono.width());
    const auto Height = std::uint32_t(Mono.height());
    TIFF* T = Tiff.get();
    const bool TagsSet = TIFFSetField(T, TIFFTAG_IMAGEWIDTH, Width) &&
                         TIFFSetField(T, TIFFTAG_IMAGELENGTH, Height) &&
                         TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 1) &&
                         TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                         TIFFSetField(T, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3) &&
                         TIFFSetField(T, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING) &&
                         TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                         TIFFSetField(T, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
                         TIFFSetField(T, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                         TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, Height);
    if (!TagsSet)
        ThrowFaxError(File.Error);

    // Which index is black decides whether rows go in as they are, inverted, or as one
    // colour.
    const std::array<QRgb, 2> Colours = MonoColours(Mono);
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
    const QImage Mono =
        Page.format() == QImage::Format_Mono ? Page : Page.convertToFormat(QImage::Format_Mono);
    TMemoryTiff File;
    WriteFaxTiff(File, Mono);
    return ReadFaxStrip(File);
}

} // namespace vestla
