#pragma once

// Picture files made as the programs users get them from make them, for the import tests.
#include "imaging/image_import.h"
#include "test_images.h"

#include <QtEndian>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <tiffio.h>
#include <vector>

namespace vestla::test {

inline constexpr QRgb Red = 0xffff0000;
inline constexpr QRgb Green = 0xff00ff00;
inline constexpr QRgb Blue = 0xff0000ff;

inline std::string Str(const QString& Text) {
    return Text.toStdString();
}

inline void Save(const QImage& Image, const QString& Path, const char* Format) {
    QImageWriter Writer(Path, Format);
    ASSERT_TRUE(Writer.write(Image)) << Str(Path) << ": " << Str(Writer.errorString());
}

inline void KeepFirstBytes(const QString& Path, qint64 Bytes) {
    QFile File(Path);
    ASSERT_TRUE(File.resize(Bytes)) << Str(Path);
}

// One page of a TIFF as a scanner or fax program writes it.
struct TTiffPage {
    // Format_Mono (1 = black, as ScannerMonoTable) is written as a G4 fax page, RGBA64 as
    // 16-bit colour with transparency, any other format as 8-bit RGB.
    QImage Rows;
    int Height = 0; // the height the header claims; the rows' own when 0, else data cut short
    uint16_t Orientation = ORIENTATION_TOPLEFT;
    float XResolution = 0; // none when 0
    float YResolution = 0;
    uint16_t ResolutionUnit = RESUNIT_INCH;
};

inline void WriteTiff(const QString& Path, const std::vector<TTiffPage>& Pages) {
    TIFF* Tiff = TIFFOpen(QFile::encodeName(Path).constData(), "w");
    ASSERT_NE(Tiff, nullptr);
    for (const TTiffPage& Page : Pages) {
        const bool Fax = Page.Rows.format() == QImage::Format_Mono;
        const bool Deep = Page.Rows.format() == QImage::Format_RGBA64;
        const QImage Rows =
            Fax || Deep ? Page.Rows : Page.Rows.convertToFormat(QImage::Format_RGB888);
        TIFFSetField(Tiff, TIFFTAG_IMAGEWIDTH, uint32_t(Rows.width()));
        TIFFSetField(Tiff, TIFFTAG_IMAGELENGTH,
                     uint32_t(Page.Height ? Page.Height : Rows.height()));
        TIFFSetField(Tiff, TIFFTAG_SAMPLESPERPIXEL, Fax ? 1 : Deep ? 4 : 3);
        TIFFSetField(Tiff, TIFFTAG_BITSPERSAMPLE, Fax ? 1 : Deep ? 16 : 8);
        TIFFSetField(Tiff, TIFFTAG_PHOTOMETRIC, Fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
        if (Deep) {
            const uint16_t Alpha = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(Tiff, TIFFTAG_EXTRASAMPLES, 1, &Alpha);
        }
        TIFFSetField(Tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(Tiff, TIFFTAG_COMPRESSION, Fax ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
        TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(Rows.height()));
        TIFFSetField(Tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(Tiff, TIFFTAG_ORIENTATION, Page.Orientation);
        if (Page.XResolution > 0) {
            TIFFSetField(Tiff, TIFFTAG_XRESOLUTION, Page.XResolution);
            TIFFSetField(Tiff, TIFFTAG_YRESOLUTION, Page.YResolution);
            TIFFSetField(Tiff, TIFFTAG_RESOLUTIONUNIT, Page.ResolutionUnit);
        }
        for (int Y = 0; Y < Rows.height(); ++Y)
            ASSERT_EQ(
                TIFFWriteScanline(Tiff, const_cast<uchar*>(Rows.constScanLine(Y)), uint32_t(Y), 0),
                1);
        ASSERT_EQ(TIFFWriteDirectory(Tiff), 1);
    }
    TIFFClose(Tiff);
}

inline QImage Filled(QSize Size, QRgb Colour) {
    QImage Image(Size, QImage::Format_RGB32);
    Image.fill(Colour);
    return Image;
}

// A fax page: white with a black block of Block.
inline QImage FaxPage(QSize Size, QRect Block) {
    return ToMono(Drawing(Size.width(), Size.height(), White, {{Block, Black}}),
                  ScannerMonoTable());
}

inline void WriteBytes(const QString& Path, const QByteArray& Bytes) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    ASSERT_EQ(File.write(Bytes), Bytes.size());
}

inline bool Near(QRgb Seen, QRgb Wanted, int Tolerance) {
    return std::abs(qRed(Seen) - qRed(Wanted)) <= Tolerance &&
           std::abs(qGreen(Seen) - qGreen(Wanted)) <= Tolerance &&
           std::abs(qBlue(Seen) - qBlue(Wanted)) <= Tolerance;
}

inline std::string Rgb(QRgb Colour) {
    return QStringLiteral("(%1, %2, %3)")
        .arg(qRed(Colour))
        .arg(qGreen(Colour))
        .arg(qBlue(Colour))
        .toStdString();
}

// An animated GIF with one frame per colour. Qt writes no GIF, so the codes are laid out by
// hand: 8-bit codes with a clear code before the table would grow past them, which any GIF
// reader decodes.
inline QByteArray Gif(QSize Size, std::initializer_list<QRgb> Frames) {
    QByteArray Data("GIF89a");
    const auto Word = [&Data](int Value) {
        Data += char(Value & 0xff);
        Data += char(Value >> 8);
    };
    Word(Size.width());
    Word(Size.height());
    Data += char(0xf6); // global table of 128 colours
    Data += char(0);
    Data += char(0);
    for (int Index = 0; Index < 128; ++Index) {
        const QRgb Colour = Index < int(Frames.size()) ? *(Frames.begin() + Index) : 0;
        Data += char(qRed(Colour));
        Data += char(qGreen(Colour));
        Data += char(qBlue(Colour));
    }
    Data += QByteArray::fromHex("21FF0B4E45545343415045322E300301000000"); // loop forever
    for (int Frame = 0; Frame < int(Frames.size()); ++Frame) {
        Data += QByteArray::fromHex("21F904000A000000"); // 100 ms
        Data += char(0x2c);
        Word(0);
        Word(0);
        Word(Size.width());
        Word(Size.height());
        Data += char(0);
        Data += char(7); // minimum code size: clear 128, end 129
        QByteArray Codes(1, char(128));
        for (int Pixel = 0; Pixel < Size.width() * Size.height(); ++Pixel) {
            if (Pixel % 100 == 99)
                Codes += char(128);
            Codes += char(Frame);
        }
        Codes += char(129);
        for (qsizetype Start = 0; Start < Codes.size(); Start += 255) {
            const QByteArray Block = Codes.mid(Start, 255);
            Data += char(Block.size());
            Data += Block;
        }
        Data += char(0);
    }
    Data += char(0x3b);
    return Data;
}

// The picture's bytes as Qt writes them in Format.
inline QByteArray Encoded(const QImage& Image, const char* Format, int Quality = -1) {
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    QImageWriter Writer(&Buffer, Format);
    Writer.setQuality(Quality);
    if (!Writer.write(Image))
        ADD_FAILURE() << Format << ": " << Str(Writer.errorString());
    return Buffer.data();
}

// A JPEG as Qt writes it (the JFIF block right after the start) with the block's density
// replaced; units 0 say an aspect ratio only, 1 dots per inch, 2 dots per centimetre.
inline QByteArray WithJfifDensity(QByteArray Jpeg, int Units, int X, int Y) {
    EXPECT_EQ(Jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
    Jpeg[13] = char(Units);
    qToBigEndian<quint16>(quint16(X), Jpeg.data() + 14);
    qToBigEndian<quint16>(quint16(Y), Jpeg.data() + 16);
    return Jpeg;
}

// A JPEG as a camera writes it: an EXIF block with the orientation (1 to 8) after the JFIF
// block.
inline QByteArray WithExifOrientation(const QByteArray& Jpeg, int Orientation) {
    // A little-endian TIFF header and one directory of one entry: Orientation, a SHORT.
    QByteArray Exif = QByteArray("Exif\0\0", 6) + QByteArray::fromHex("49492A0008000000") +
                      QByteArray::fromHex("010012010300010000000000000000000000");
    Exif[6 + 8 + 2 + 8] = char(Orientation);
    QByteArray Segment = QByteArray::fromHex("FFE10000") + Exif;
    qToBigEndian<quint16>(quint16(Segment.size() - 2), Segment.data() + 2);
    const qsizetype AfterJfif = 4 + qFromBigEndian<quint16>(Jpeg.constData() + 4);
    return Jpeg.left(AfterJfif) + Segment + Jpeg.mid(AfterJfif);
}

// A PNG without its chunks of Type.
inline QByteArray WithoutPngChunk(const QByteArray& Png, const QByteArray& Type) {
    QByteArray Kept = Png.left(8);
    for (qsizetype At = 8; At + 8 <= Png.size();) {
        const qsizetype Size = 12 + qFromBigEndian<quint32>(Png.constData() + At);
        if (Png.mid(At + 4, 4) != Type)
            Kept += Png.mid(At, Size);
        At += Size;
    }
    return Kept;
}

// Every page the import hands on, in order.
inline std::vector<TFilePage> ReadAllPages(const QString& Path) {
    std::vector<TFilePage> Pages;
    ReadPagesFromFile(Path, [&Pages](TFilePage&& Page) { Pages.push_back(std::move(Page)); });
    return Pages;
}

} // namespace vestla::test
