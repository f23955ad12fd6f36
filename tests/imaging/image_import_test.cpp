// Picked image files, made here as real files, read and written through the real PDF writer,
// then judged by poppler.
#include "common/errors.h"
#include "imaging/image_import.h"
#include "imaging/pdf_writer.h"
#include "pdf_tools.h"
#include "picture_files.h"
#include "picture_headers.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <optional>
#include <string>
#include <tiffio.h>

namespace vestla {
namespace {

using namespace vestla::test;
using namespace Qt::StringLiterals;

// Blocks of solid colours side by side, so each can be checked after the round trip.
QImage Blocks(QSize Size, std::initializer_list<QRgb> Colours,
              QImage::Format Format = QImage::Format_RGB32) {
    QImage Image(Size, Format);
    // Integer division: for {90, 30} and three colours each block is 30 wide, starting at X = 0,
    // 30 and 60, which is where the RGBA case probes at 15, 45 and 75.
    const int Width = Size.width() / int(Colours.size());
    int Left = 0;
    for (const QRgb Colour : Colours) {
        for (int Y = 0; Y < Size.height(); ++Y)
            for (int X = Left; X < Left + Width; ++X)
                Image.setPixelColor(X, Y, QColor::fromRgba(Colour));
        Left += Width;
    }
    return Image;
}

// A CMYK JPEG as Photoshop writes it (Adobe marker, ink values stored inverted): one block per
// ink, given as C, M, Y, K from 0 (none) to 255 (full).
void WriteCmykJpeg(const QString& Path, QSize Size,
                   std::initializer_list<std::array<int, 4>> Inks) {
    FILE* File = std::fopen(QFile::encodeName(Path).constData(), "wb");
    // ASSERT_NE in a void helper only returns from the helper, and the case then reads whatever
    // file exists.
    ASSERT_NE(File, nullptr);
    jpeg_compress_struct Info{};
    jpeg_error_mgr Error{};
    // The default error manager is used with no handler of its own, so a libjpeg error ends the
    // process rather than throwing.
    Info.err = jpeg_std_error(&Error);
    jpeg_create_compress(&Info);
    jpeg_stdio_dest(&Info, File);
    Info.image_width = JDIMENSION(Size.width());
    Info.image_height = JDIMENSION(Size.height());
    // Components and colour space must be set before jpeg_set_defaults, which chooses the stored
    // colour space from in_color_space.
    Info.input_components = 4;
    Info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, 95, TRUE);
    jpeg_start_compress(&Info, TRUE);
    // One row of four samples per pixel, reused for every scanline.
    std::vector<JSAMPLE> Row(std::size_t(Size.width()) * 4);
    const int Width = Size.width() / int(Inks.size());
    for (int Y = 0; Y < Size.height(); ++Y) {
        for (int X = 0; X < Size.width(); ++X) {
            // std::min sends leftover columns to the last ink: with 103 columns and 5 inks, X =
            // 100 gives 100 / 20 = 5, clamped to 4.
            const auto& Ink = *(Inks.begin() + std::min(X / Width, int(Inks.size()) - 1));
            for (int Channel = 0; Channel < 4; ++Channel)
                Row[std::size_t(X) * 4 + Channel] = JSAMPLE(255 - Ink[Channel]);
        }
        JSAMPROW Rows[] = {Row.data()};
        jpeg_write_scanlines(&Info, Rows, 1);
    }
    // Compression must be finished before the struct is destroyed and the file closed, or the last
    // data and end marker are not written.
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    std::fclose(File);
}

// Zeroes the first strip of a TIFF page: a run of zeros is no G4 code, so the page cannot be
// decoded.
void SpoilFirstStrip(const QString& Path, int Page) {
    TIFF* Tiff = TIFFOpen(QFile::encodeName(Path).constData(), "r");
    ASSERT_NE(Tiff, nullptr);
    // Directories count from 0, so Page 1 is the second page.
    ASSERT_EQ(TIFFSetDirectory(Tiff, uint16_t(Page)), 1);
    uint64_t* Offsets = nullptr;
    uint64_t* Counts = nullptr;
    // libtiff returns these as arrays owned by the open handle, so the first entries are copied
    // out before TIFFClose frees them.
    ASSERT_EQ(TIFFGetField(Tiff, TIFFTAG_STRIPOFFSETS, &Offsets), 1);
    ASSERT_EQ(TIFFGetField(Tiff, TIFFTAG_STRIPBYTECOUNTS, &Counts), 1);
    const qint64 Offset = qint64(Offsets[0]);
    const qint64 Count = qint64(Counts[0]);
    TIFFClose(Tiff);
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::ReadWrite));
    ASSERT_TRUE(File.seek(Offset));
    // The zeros overwrite the strip in place, so the file keeps its size and its directories still
    // read; only decoding that strip fails.
    ASSERT_EQ(File.write(QByteArray(Count, char(0))), Count);
}

// A point on the decoded page and the colour expected there, within the page's Tolerance.
struct TProbe {
    QPoint Where;
    QRgb Colour;
};

// The page as pdfimages lists it, and colours at points of the decoded page.
struct TExpectedPage {
    QSize Size;
    // Compared with the encoding and colour columns of pdfimages, e.g. "jpeg" or "ccitt", "rgb" or
    // "gray".
    const char* Encoding = "";
    const char* Colour = "";
    int Bits = 0;
    std::vector<TProbe> Probes;
    // Handed to Near with each probe; 0 on fax pages, where decoding is exact.
    int Tolerance = 0;
};

// A case with a non-empty Error expects reading to throw that message and has no Pages. Otherwise
// Pages lists the PDF's images in page order.
struct TImportCase {
    const char* Name;
    QString FileName;
    // Builds the file at the given path; it may write nothing, to test a missing file.
    std::function<void(const QString& Path)> Make;
    QString Error; // the message for the user; empty when the file is imported
    std::vector<TExpectedPage> Pages;
};

// Each test gets its own temporary folder, removed when the fixture is destroyed; PathOf names
// files inside it.
class TImageImportTest : public ::testing::Test {
protected:
    QString PathOf(const QString& Name) const { return Folder.filePath(Name); }
    QTemporaryDir Folder;
};

TEST_F(TImageImportTest, EveryGoodFileBecomesItsPageAndEveryBadOneItsMessage) {
    const TImportCase Cases[] = {
        {"600 dpi A4 colour JPEG",
         u"a4-600dpi.jpg"_s,
         [](const QString& Path) {
             // 600 dpi A4 is 4960 × 7015 pixels. With no probes only the pdfimages listing is
             // checked, so this page is never decoded again.
             Save(Blocks({4960, 7015}, {Red, Green, Blue}), Path, "jpeg");
         },
         {},
         {{{4960, 7015}, "jpeg", "rgb", 8, {}, 0}}},
        {"1-bit PNG, red and blue",
         u"red-blue.png"_s,
         [](const QString& Path) {
             QImage Mono(60, 40, QImage::Format_Mono);
             Mono.setColorTable({Red, Blue});
             // Index 0 is red, so fill(0) paints all red; the right half X = 30 to 59 is then set
             // to blue. A two-colour palette other than black and white is expected as an RGB
             // JPEG, not as fax.
             Mono.fill(0);
             for (int Y = 0; Y < 40; ++Y)
                 for (int X = 30; X < 60; ++X)
                     Mono.setPixel(X, Y, 1);
             Save(Mono, Path, "png");
         },
         {},
         {{{60, 40}, "jpeg", "rgb", 8, {{{10, 20}, Red}, {{50, 20}, Blue}}, 12}}},
        {"1-bit PNG, black and white",
         u"black-white.png"_s,
         [](const QString& Path) {
             Save(ToMono(Drawing(64, 32, White, {{{0, 0, 32, 32}, Black}}), ScannerMonoTable()),
                  Path, "png");
         },
         {},
         {{{64, 32}, "ccitt", "gray", 1, {{{10, 10}, Black}, {{50, 10}, White}}, 0}}},
        {"1-bit PNG, two greys",
         u"greys.png"_s,
         [](const QString& Path) {
             QImage Mono(40, 20, QImage::Format_Mono);
             Mono.setColorTable({qRgb(64, 64, 64), qRgb(200, 200, 200)});
             // Every pixel takes the light grey, index 1. A 1-bit picture whose palette is two
             // greys still becomes an RGB JPEG.
             Mono.fill(1);
             Save(Mono, Path, "png");
         },
         {},
         {{{40, 20}, "jpeg", "rgb", 8, {{{20, 10}, qRgb(200, 200, 200)}}, 6}}},
        {"truncated JPEG",
         u"cut.jpg"_s,
         [](const QString& Path) {
             Save(Blocks({300, 200}, {Red, Blue}), Path, "jpeg");
             // Half the bytes are kept, cutting into the coded data.
             KeepFirstBytes(Path, QFileInfo(Path).size() / 2);
         },
         u"Skemmd eða ófullgerð myndskrá: cut.jpg"_s,
         {}},
        {"JPEG without its end marker",
         u"no-end.jpg"_s,
         [](const QString& Path) {
             Save(Blocks({300, 200}, {Red, Blue}), Path, "jpeg");
             // Only the last two bytes go, the FF D9 end-of-image marker, and that alone must fail
             // the file.
             KeepFirstBytes(Path, QFileInfo(Path).size() - 2);
         },
         u"Skemmd eða ófullgerð myndskrá: no-end.jpg"_s,
         {}},
        {"truncated PNG",
         u"cut.png"_s,
         [](const QString& Path) {
             Save(Blocks({300, 200}, {Red, Blue}), Path, "png");
             KeepFirstBytes(Path, QFileInfo(Path).size() / 2);
         },
         u"Skemmd eða ófullgerð myndskrá: cut.png"_s,
         {}},
        {"RGBA PNG",
         u"rgba.png"_s,
         [](const QString& Path) {
             // Transparency is flattened onto white: the alpha 128 red gives 255 in red and 255 ×
             // (1 − 128/255) ≈ 127 in green and blue, hence (255, 127, 127).
             Save(Blocks({90, 30}, {qRgba(0, 0, 0, 0), Green, qRgba(255, 0, 0, 128)},
                         QImage::Format_ARGB32),
                  Path, "png");
         },
         {},
         {{{90, 30},
           "jpeg",
           "rgb",
           8,
           {{{15, 15}, White}, {{45, 15}, Green}, {{75, 15}, qRgb(255, 127, 127)}},
           12}}},
        {"16-bit colour PNG",
         u"deep.png"_s,
         [](const QString& Path) {
             QImage Deep(40, 20, QImage::Format_RGBX64);
             // Reduced to 8 bits, 0x8080 gives 128 and 0xffff gives 255, hence the probe (0, 128,
             // 255).
             Deep.fill(QColor::fromRgba64(0x0000, 0x8080, 0xffff));
             Save(Deep, Path, "png");
         },
         {},
         {{{40, 20}, "jpeg", "rgb", 8, {{{20, 10}, qRgb(0, 128, 255)}}, 6}}},
        {"16-bit grey PNG with transparency",
         u"deep-grey.png"_s,
         [](const QString& Path) {
             // The left half is opaque grey 0x4040, i.e. 64 in 8 bits; the right half is fully
             // transparent and is expected white.
             QImage Deep(40, 20, QImage::Format_RGBA64);
             Deep.fill(QColor::fromRgba64(0x4040, 0x4040, 0x4040, 0xffff));
             for (int Y = 0; Y < 20; ++Y)
                 for (int X = 20; X < 40; ++X)
                     Deep.setPixelColor(X, Y, QColor::fromRgba64(0, 0, 0, 0));
             Save(Deep, Path, "png");
         },
         {},
         {{{40, 20}, "jpeg", "rgb", 8, {{{10, 10}, qRgb(64, 64, 64)}, {{30, 10}, White}}, 6}}},
        {"CMYK JPEG",
         u"cmyk.jpg"_s,
         [](const QString& Path) {
             // Five 20-pixel blocks: pure cyan, magenta and yellow are expected as (0, 255, 255),
             // (255, 0, 255) and (255, 255, 0), full black as black, and no ink as white.
             WriteCmykJpeg(
                 Path, {100, 20},
                 {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}});
         },
         {},
         {{{100, 20},
           "jpeg",
           "rgb",
           8,
           {{{10, 10}, qRgb(0, 255, 255)},
            {{30, 10}, qRgb(255, 0, 255)},
            {{50, 10}, qRgb(255, 255, 0)},
            {{70, 10}, Black},
            {{90, 10}, White}},
           14}}},
        {"two-page colour TIFF",
         u"pages.tif"_s,
         [](const QString& Path) {
             // The pages differ in size, so each page must keep its own size.
             WriteTiff(Path, {{Filled({30, 20}, Red)}, {Filled({50, 40}, Blue)}});
         },
         {},
         {{{30, 20}, "jpeg", "rgb", 8, {{{15, 10}, Red}}, 12},
          {{50, 40}, "jpeg", "rgb", 8, {{{25, 20}, Blue}}, 12}}},
        // As fax programs and scanners write them: each page stays a fax page, in order.
        {"three-page G4 TIFF",
         u"fax.tif"_s,
         [](const QString& Path) {
             // Each page has a 16-pixel black bar at a different X (0, 40 and 112), so the probes
             // also show that the pages stay in order.
             WriteTiff(Path, {{FaxPage({64, 48}, {0, 0, 16, 48})},
                              {FaxPage({96, 48}, {40, 0, 16, 48})},
                              {FaxPage({128, 48}, {112, 0, 16, 48})}});
         },
         {},
         {{{64, 48}, "ccitt", "gray", 1, {{{8, 24}, Black}, {{48, 24}, White}}, 0},
          {{96, 48}, "ccitt", "gray", 1, {{{8, 24}, White}, {{48, 24}, Black}}, 0},
          {{128, 48}, "ccitt", "gray", 1, {{{48, 24}, White}, {{120, 24}, Black}}, 0}}},
        {"TIFF cut short in its last page",
         u"cut.tif"_s,
         [](const QString& Path) {
             WriteTiff(Path, {{Filled({300, 200}, Red)}, {Filled({300, 200}, Blue)}});
             // The last 100 bytes go, and with them part of the second page's data.
             KeepFirstBytes(Path, QFileInfo(Path).size() - 100);
         },
         u"Skemmd eða ófullgerð myndskrá: cut.tif"_s,
         {}},
        // The first page is read and handed on before the second turns out damaged: the
        // file fails as a whole all the same.
        {"TIFF whose second page is damaged",
         u"bad-page.tif"_s,
         [](const QString& Path) {
             WriteTiff(Path, {{FaxPage({64, 48}, {0, 0, 16, 48})},
                              {FaxPage({64, 48}, {0, 0, 16, 48})},
                              {FaxPage({64, 48}, {0, 0, 16, 48})}});
             // Directory 1 is the second of three identical fax pages.
             SpoilFirstStrip(Path, 1);
         },
         u"Skemmd eða ófullgerð myndskrá: bad-page.tif"_s,
         {}},
        {"animated GIF",
         u"anim.gif"_s,
         [](const QString& Path) {
             // The GIF has a red and a blue frame; only one page, red, is expected.
             WriteBytes(Path, Gif({30, 20}, {Red, Blue}));
         },
         {},
         {{{30, 20}, "jpeg", "rgb", 8, {{{15, 10}, Red}}, 12}}},
        {"truncated GIF",
         u"cut.gif"_s,
         [](const QString& Path) {
             // The last 3000 bytes are dropped.
             WriteBytes(Path, Gif({300, 200}, {Red}).chopped(3000));
         },
         u"Skemmd eða ófullgerð myndskrá: cut.gif"_s,
         {}},
        {"image named as something else",
         u"scan.dat"_s,
         [](const QString& Path) {
             // BMP data under a .dat name is expected to be read from its content, not its
             // extension.
             Save(Blocks({20, 10}, {Green}), Path, "bmp");
         },
         {},
         {{{20, 10}, "jpeg", "rgb", 8, {{{10, 5}, Green}}, 12}}},
        {"zero-byte file",
         u"empty.jpg"_s,
         [](const QString& Path) { WriteBytes(Path, {}); },
         u"Tóm skrá: empty.jpg"_s,
         {}},
        {"text file",
         u"notes.txt"_s,
         [](const QString& Path) { WriteBytes(Path, "not an image\n"); },
         u"Skrártegund ekki stutt: notes.txt"_s,
         {}},
        {"picture larger than the memory",
         u"huge.png"_s,
         [](const QString& Path) {
             // Only a header claiming 400000 × 400000 is written; the expected message is the
             // memory one, not the damaged-file one.
             WriteBytes(Path, PngHeader({400000, 400000}));
         },
         u"Mynd of stór fyrir minni tölvunnar: huge.png"_s,
         {}},
        {"file that is not there",
         u"gone.jpg"_s,
         [](const QString&) {},
         u"Gat ekki lesið skrá: gone.jpg"_s,
         {}},
    };
    for (const TImportCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString File = PathOf(Case.FileName);
        // Make runs before anything is read, so even the error cases have their file, or its
        // absence, in place.
        Case.Make(File);
        if (!Case.Error.isEmpty()) {
            try {
                // Pages are dropped here; only the exception matters. An exception of another type
                // escapes the loop and fails the test.
                ReadPagesFromFile(File, [](TFilePage&&) {});
                ADD_FAILURE() << "read without an error";
            } catch (const EVestlaError& Error) {
                EXPECT_EQ(Str(Error.Message()), Str(Case.Error));
            }
            // Error cases write no PDF.
            continue;
        }
        const QString Pdf = PathOf(Case.FileName + u".pdf"_s);
        {
            TPdfWriter Writer(Pdf);
            // Each page is added to the writer as it is read.
            ReadPagesFromFile(File, [&Writer](TFilePage&& Page) {
                Writer.AddPage(Page.Image, TJpegSettings::FromPrefs(24, 90));
            });
            Writer.Close();
        }
        const std::vector<TListedImage> Images = PdfImages(Pdf);
        // An ASSERT ends the whole test, so a wrong page count also skips every later case.
        ASSERT_EQ(Images.size(), Case.Pages.size());
        for (std::size_t Index = 0; Index < Case.Pages.size(); ++Index) {
            SCOPED_TRACE("page " + std::to_string(Index + 1));
            const TExpectedPage& Page = Case.Pages[Index];
            EXPECT_EQ(QSize(Images[Index].Width, Images[Index].Height), Page.Size);
            EXPECT_EQ(Str(Images[Index].Encoding), Page.Encoding);
            EXPECT_EQ(Str(Images[Index].Colour), Page.Colour);
            EXPECT_EQ(Images[Index].BitsPerComponent, Page.Bits);
        }
        // Only cases with probes are decoded again; here that spares the A4 page.
        if (std::all_of(Case.Pages.begin(), Case.Pages.end(),
                        [](const TExpectedPage& Page) { return Page.Probes.empty(); }))
            continue;
        // The decoded page images are written under the given name in the temporary folder.
        const std::vector<QImage> Decoded =
            DecodedPdfImages(Pdf, PathOf(Case.FileName + u".images"_s));
        // Decoded pages are matched to Pages by index, so the counts must agree.
        ASSERT_EQ(Decoded.size(), Case.Pages.size());
        for (std::size_t Index = 0; Index < Case.Pages.size(); ++Index) {
            SCOPED_TRACE("page " + std::to_string(Index + 1));
            const TExpectedPage& Page = Case.Pages[Index];
            for (const TProbe& Probe : Page.Probes) {
                const QRgb Seen = Decoded[Index].pixel(Probe.Where);
                EXPECT_TRUE(Near(Seen, Probe.Colour, Page.Tolerance))
                    << "at " << Probe.Where.x() << "," << Probe.Where.y() << ": " << Rgb(Seen)
                    << ", wanted " << Rgb(Probe.Colour);
            }
        }
    }
}

} // namespace
} // namespace vestla
