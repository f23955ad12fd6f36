#include "imaging/stated_resolution.h"

#include <QFile>
#include <QtEndian>
#include <cstdarg>
#include <limits>
#include <memory>
#include <tiffio.h>

namespace vestla {
namespace {

// Both directions, or unknown. A density beyond int is nonsense, and would not round into one.
TResolution Resolution(double DotsPerInchX, double DotsPerInchY) {
    const auto Valid = [](double Value) {
        return Value >= 0.5 && Value < double(std::numeric_limits<int>::max());
    };
    if (!Valid(DotsPerInchX) || !Valid(DotsPerInchY))
        return {};
    return {qRound(DotsPerInchX), qRound(DotsPerInchY)};
}

bool Skip(QIODevice& File, qint64 Bytes) {
    return File.seek(File.pos() + Bytes);
}

// The APP0 "JFIF" segment among the markers before the first scan: units 1 are dots per
// inch, 2 dots per centimetre, 0 an aspect ratio only.
TResolution JfifResolution(QIODevice& File) {
    if (File.read(2) != "\xff\xd8")
        return {};
    for (;;) {
        char Byte = 0;
        if (!File.getChar(&Byte) || uchar(Byte) != 0xff)
            return {};
        while (uchar(Byte) == 0xff) // fill bytes
            if (!File.getChar(&Byte))
                return {};
        const uchar Marker = uchar(Byte);
        if (Marker == 0xda || Marker == 0xd9) // start of scan, end of image
            return {};
        if (Marker == 0x01 || (Marker >= 0xd0 && Marker <= 0xd7)) // no length, no content
            continue;
        const QByteArray Length = File.read(2);
        if (Length.size() != 2)
            return {};
        const qint64 ContentSize = qFromBigEndian<quint16>(Length.constData()) - 2;
        if (ContentSize < 0)
            return {};
        if (Marker == 0xe0 && ContentSize >= 14) {
            // "JFIF\0", version (2), units (1), X density (2), Y density (2), thumbnail size (2)
            const QByteArray App0 = File.read(14);
            if (App0.size() == 14 && App0.startsWith(QByteArrayView("JFIF\0", 5))) {
                const double PerInch = App0[7] == 1 ? 1 : App0[7] == 2 ? 2.54 : 0;
                return Resolution(qFromBigEndian<quint16>(App0.constData() + 8) * PerInch,
                                  qFromBigEndian<quint16>(App0.constData() + 10) * PerInch);
            }
            if (!Skip(File, ContentSize - App0.size()))
                return {};
        } else if (!Skip(File, ContentSize)) {
            return {};
        }
    }
}

// The pHYs chunk, which comes before the image data: unit 1 is pixels per metre, 0 an aspect
// ratio only.
TResolution PngResolution(QIODevice& File) {
    if (File.read(8) != "\x89PNG\r\n\x1a\n")
        return {};
    for (;;) {
        const QByteArray Head = File.read(8); // length, type
        if (Head.size() != 8)
            return {};
        const quint32 Length = qFromBigEndian<quint32>(Head.constData());
        const QByteArray Type = Head.mid(4);
        if (Type == "IDAT" || Type == "IEND")
            return {};
        if (Type == "pHYs" && Length == 9) {
            const QByteArray Content = File.read(9);
            if (Content.size() != 9 || Content[8] != 1)
                return {};
            const double InchesPerMetre = 0.0254;
            return Resolution(qFromBigEndian<quint32>(Content.constData()) * InchesPerMetre,
                              qFromBigEndian<quint32>(Content.constData() + 4) * InchesPerMetre);
        }
        if (!Skip(File, qint64(Length) + 4)) // content, CRC
            return {};
    }
}

int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // handled: libtiff's process-wide handler stays quiet too
}

struct TTiffCloser {
    void operator()(TIFF* Tiff) const { TIFFClose(Tiff); }
};

struct TOptionsFreer {
    void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

// The current TIFF page's resolution; the unit is inches unless the page says centimetres or
// none.
TResolution TiffPageResolution(TIFF* Tiff) {
    float X = 0;
    float Y = 0;
    if (!TIFFGetField(Tiff, TIFFTAG_XRESOLUTION, &X) ||
        !TIFFGetField(Tiff, TIFFTAG_YRESOLUTION, &Y))
        return {};
    uint16_t Unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_RESOLUTIONUNIT, &Unit);
    const double PerInch = Unit == RESUNIT_INCH ? 1 : Unit == RESUNIT_CENTIMETER ? 2.54 : 0;
    return Resolution(X * PerInch, Y * PerInch);
}

// libtiff, not Qt, walks the pages: Qt counts pages up to the first it cannot read and says
// nothing of the rest.
std::optional<std::vector<TResolution>> TiffPageResolutions(const QString& FilePath) {
    const std::unique_ptr<TIFFOpenOptions, TOptionsFreer> Options(TIFFOpenOptionsAlloc());
    if (!Options)
        return std::nullopt;
    TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), Quiet, nullptr);
    // "m": read, not mapped, so a file cut while it is read gives an error, not SIGBUS.
    const std::unique_ptr<TIFF, TTiffCloser> Tiff(
        TIFFOpenExt(QFile::encodeName(FilePath).constData(), "rm", Options.get()));
    if (!Tiff)
        return std::nullopt;
    std::vector<TResolution> Pages{TiffPageResolution(Tiff.get())};
    while (!TIFFLastDirectory(Tiff.get())) {
        if (!TIFFReadDirectory(Tiff.get()))
            return std::nullopt;
        Pages.push_back(TiffPageResolution(Tiff.get()));
    }
    return Pages;
}

} // namespace

std::optional<std::vector<TResolution>> StatedPageResolutions(const QString& FilePath,
                                                              const QByteArray& Format) {
    if (Format == "tiff" || Format == "tif")
        return TiffPageResolutions(FilePath);
    QFile File(FilePath);
    if (!File.open(QIODevice::ReadOnly))
        return std::vector<TResolution>{TResolution{}};
    if (Format == "jpeg" || Format == "jpg")
        return std::vector<TResolution>{JfifResolution(File)};
    if (Format == "png")
        return std::vector<TResolution>{PngResolution(File)};
    return std::vector<TResolution>{TResolution{}};
}

} // namespace vestla
