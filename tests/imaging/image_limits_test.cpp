// Pictures too large to import, refused from their headers before anything is decoded.
#include "common/errors.h"
#include "imaging/image_import.h"
#include "imaging/image_limits.h"
#include "picture_files.h"
#include "picture_headers.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace vestla {
namespace {

using namespace vestla::test;
using namespace Qt::StringLiterals;

// 2^30 bytes, so 4 * GiB is 4,294,967,296.
constexpr qint64 GiB = qint64(1) << 30;

struct TFitCase {
    const char* Name;
    QSize Size;
    QImage::Format Format;
    // std::nullopt stands for free memory that is unknown.
    std::optional<qint64> FreeMemory;
    bool Fits;
};

TEST(TImageLimitsTest, RealPagesFitAndBombsDoNot) {
    // At 8 bytes per pixel in RGBA64 this page needs 7016 × 9921 × 8 = 556,845,888 bytes.
    const QSize A3At600Dpi(7016, 9921);
    // Twice A3 in RGBA64 is 1,113,691,776 bytes and passes; one more row adds 56,128 bytes and
    // fails even with 4 GiB free. At 16 bytes per pixel the float picture fails even with 8 GiB
    // free. The 1-bit 20000 × 20000 picture also fails, at about 50 MB with 64 GiB free, so the
    // limit is not on bytes alone.
    const TFitCase Cases[] = {
        {"A3 at 600 dpi, 16-bit colour with transparency (557 MB)", A3At600Dpi,
         QImage::Format_RGBA64, 4 * GiB, true},
        {"the same, free memory unknown", A3At600Dpi, QImage::Format_RGBA64, std::nullopt, true},
        {"the same, with less free memory than twice its size", A3At600Dpi, QImage::Format_RGBA64,
         GiB, false},
        {"A4 at 300 dpi in colour (35 MB), 100 MB free",
         {2480, 3508},
         QImage::Format_RGB32,
         100'000'000,
         true},
        {"twice A3 at 600 dpi, 16-bit colour: the largest picture that passes",
         {7016, 2 * 9921},
         QImage::Format_RGBA64,
         4 * GiB,
         true},
        {"one row more", {7016, 2 * 9921 + 1}, QImage::Format_RGBA64, 4 * GiB, false},
        {"twice A3 at 600 dpi in 32-bit float colour",
         {7016, 2 * 9921},
         QImage::Format_RGBA32FPx4,
         8 * GiB,
         false},
        {"1-bit 20000 x 20000 (50 MB)", {20000, 20000}, QImage::Format_Mono, 64 * GiB, false},
        {"8-bit colour 20000 x 20000", {20000, 20000}, QImage::Format_RGB32, 64 * GiB, false},
        {"16-bit colour 20000 x 20000", {20000, 20000}, QImage::Format_RGBA64, 64 * GiB, false},
        {"1-bit 70000 x 70000", {70000, 70000}, QImage::Format_Mono, 64 * GiB, false},
    };
    for (const TFitCase& Case : Cases)
        EXPECT_EQ(PictureFits(Case.Size, Case.Format, Case.FreeMemory), Case.Fits) << Case.Name;
}

// Without it every picture within the fixed limits would be decoded however little memory is
// free.
TEST(TImageLimitsTest, TheFreeMemoryIsKnown) {
    const std::optional<qint64> Free = AvailableMemory();
    // A fixed upper bound: free memory can be no more than the physical memory, pages times page
    // size.
    ASSERT_TRUE(Free.has_value());
    EXPECT_GT(*Free, 0);
    EXPECT_LE(*Free, qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
}

// A JPEG whose frame header claims Size, followed by the data of a small picture.
QByteArray JpegClaiming(QSize Size) {
    // A real 16 × 16 JPEG whose data ends long before the claimed size would.
    QByteArray Jpeg = Encoded(Filled({16, 16}, Red), "jpeg", 90);
    // FF C0 is the baseline frame marker. After it come a 2-byte length and a 1-byte precision, so
    // the height starts 5 bytes in and the width 7, both big-endian.
    const qsizetype Frame = Jpeg.indexOf("\xff\xc0");
    // 0 would be the start-of-image marker and -1 means no such frame header.
    EXPECT_GT(Frame, 0);
    qToBigEndian<quint16>(quint16(Size.height()), Jpeg.data() + Frame + 5);
    qToBigEndian<quint16>(quint16(Size.width()), Jpeg.data() + Frame + 7);
    return Jpeg;
}

struct TBombCase {
    const char* Name;
    QString FileName;
    std::function<void(const QString& Path)> Make;
    // The pages the callback must have received before the refusal.
    int PagesBefore = 0; // handed on before the bomb
};

// Every file's data is cut short far before the size its header claims: were the picture not
// refused from its header, decoding would fail and the message would be the damaged file's.
TEST(TImageLimitsTest, ABombIsRefusedFromItsHeader) {
    QTemporaryDir Folder;
    const TBombCase Cases[] = {
        {"1-bit PNG 20000 x 20000", u"mono.png"_s,
         [](const QString& Path) {
             WriteBytes(Path, PngHeader({20000, 20000}, 1, TPngColour::Grey));
         }},
        {"8-bit colour PNG 20000 x 20000", u"rgb.png"_s,
         [](const QString& Path) {
             WriteBytes(Path, PngHeader({20000, 20000}));
         }},
        {"16-bit colour PNG with transparency 20000 x 20000", u"rgba64.png"_s,
         [](const QString& Path) {
             WriteBytes(Path, PngHeader({20000, 20000}, 16, TPngColour::Rgba));
         }},
        {"1-bit PNG 70000 x 70000", u"mono-70000.png"_s,
         [](const QString& Path) {
             WriteBytes(Path, PngHeader({70000, 70000}, 1, TPngColour::Grey));
         }},
        {"8-bit colour PNG 70000 x 70000", u"rgb-70000.png"_s,
         [](const QString& Path) {
             WriteBytes(Path, PngHeader({70000, 70000}));
         }},
        {"16-bit colour PNG with transparency 70000 x 70000", u"rgba64-70000.png"_s,
         [](const QString& Path) {
             WriteBytes(Path, PngHeader({70000, 70000}, 16, TPngColour::Rgba));
         }},
        {"8-bit colour JPEG 20000 x 20000", u"rgb.jpg"_s,
         [](const QString& Path) {
             WriteBytes(Path, JpegClaiming({20000, 20000}));
         }},
        {"G4 TIFF 20000 x 20000", u"fax.tif"_s,
         [](const QString& Path) {
             // Only 16 rows of fax data are written for a page the case names as 20000 × 20000.
             WriteTiff(Path, {{FaxPage({20000, 16}, {0, 0, 16, 16}), 20000}});
         }},
        {"16-bit colour TIFF with transparency 20000 x 20000", u"rgba64.tif"_s,
         [](const QString& Path) {
             QImage Rows(20000, 4, QImage::Format_RGBA64);
             Rows.fill(Qt::white);
             WriteTiff(Path, {{Rows, 20000}});
         }},
        {"8-bit colour TIFF 70000 x 70000", u"rgb-70000.tif"_s,
         [](const QString& Path) {
             WriteTiff(Path, {{Filled({70000, 2}, White), 70000}});
         }},
        // Each page is held to the limits before it is decoded.
        {"G4 TIFF whose second page is 20000 x 20000", u"second.tif"_s,
         [](const QString& Path) {
             // The first page is small and readable, so it is handed on before the second is
             // refused.
             WriteTiff(Path, {{FaxPage({64, 48}, {0, 0, 16, 16})},
                              {FaxPage({20000, 16}, {0, 0, 16, 16}), 20000}});
         },
         1},
    };
    for (const TBombCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = Folder.filePath(Case.FileName);
        Case.Make(Path);
        // Counts the pages handed on, which must stop at PagesBefore.
        int Pages = 0;
        try {
            ReadPagesFromFile(Path, [&Pages](TFilePage&&) { ++Pages; });
            ADD_FAILURE() << "read without an error";
        } catch (const EVestlaError& Error) {
            EXPECT_EQ(Str(Error.Message()),
                      Str(u"Mynd of stór fyrir minni tölvunnar: "_s + Case.FileName));
        }
        // Checked after the catch, so a refusal that came too late or too early is caught as well.
        EXPECT_EQ(Pages, Case.PagesBefore);
    }
}

} // namespace
} // namespace vestla
