// An imported page as the file means it to be seen: turned as the file says, its colours in
// sRGB, with the resolution the file states.
#include "imaging/image_import.h"
#include "imaging/pixel_format.h"
#include "picture_files.h"

#include <QColorSpace>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vestla {
namespace {

using namespace vestla::test;
using namespace Qt::StringLiterals;

// Each test gets a fresh temporary folder, removed with the fixture, and PathOf names files inside
// it.
class TImportLookTest : public ::testing::Test {
protected:
    QString PathOf(const QString& Name) const { return Folder.filePath(Name); }
    QTemporaryDir Folder;
};

// White but for a red block in the top-left corner: where the block ends up shows how the
// picture was turned or mirrored.
QImage RedCornered(QSize Size, int Block) {
    // The block covers pixels 0 to Block - 1 on both axes.
    return Drawing(Size.width(), Size.height(), White, {{{0, 0, Block, Block}, Red}});
}

enum class TCorner { TopLeft, TopRight, BottomLeft, BottomRight };

// Turns the result into text so a failed EXPECT_EQ prints readable corners; nullopt, no single
// marked corner, prints as "none".
std::string CornerName(std::optional<TCorner> Corner) {
    if (!Corner)
        return "none";
    switch (*Corner) {
    case TCorner::TopLeft:
        return "top left";
    case TCorner::TopRight:
        return "top right";
    case TCorner::BottomLeft:
        return "bottom left";
    case TCorner::BottomRight:
        return "bottom right";
    }
    // Reached only by a value outside the four enumerators.
    return "?";
}

// The one corner whose pixel Inset pixels in is not white.
std::optional<TCorner> MarkedCorner(const QImage& Page, int Inset) {
    // Example: on a 30 x 40 page with Inset 3, the right-hand corners are read at x 26 and the
    // bottom ones at y 36.
    const int Right = Page.width() - 1 - Inset;
    const int Bottom = Page.height() - 1 - Inset;
    const auto Marked = [&](int X, int Y) {
        // qGray of pure red is (255 * 11) / 32 = 87 and of white 255, so 160 separates them with
        // room for JPEG noise.
        return qGray(Page.pixel(X, Y)) < 160;
    };
    std::optional<TCorner> Found;
    int Count = 0;
    for (const auto& [Corner, X, Y] :
         {std::tuple{TCorner::TopLeft, Inset, Inset}, std::tuple{TCorner::TopRight, Right, Inset},
          std::tuple{TCorner::BottomLeft, Inset, Bottom},
          std::tuple{TCorner::BottomRight, Right, Bottom}}) {
        if (Marked(X, Y)) {
            Found = Corner;
            ++Count;
        }
    }
    // Exactly one marked corner is required. A block seen in none or in several corners gives
    // nullopt and fails the comparison.
    return Count == 1 ? Found : std::nullopt;
}

struct TOrientationCase {
    const char* Name;
    std::function<void(const QString& Path)> Make;
    QSize PageSize;
    TCorner Corner;
    int Inset; // where the corner is looked at, well inside the block
    // Whether the imported page must still be one-bit after it is turned.
    bool Fax = false;
};

TEST_F(TImportLookTest, APageIsTurnedAsItsFileSays) {
    // 40 x 30 with the block at the top left, stored turned or mirrored as EXIF and TIFF
    // orientations 1 to 8 say; the page must show it upright again.
    const auto Jpeg = [](int Orientation) {
        // Each case stores the same pixels with only the EXIF orientation tag changed, so where
        // the block lands shows what the import did.
        return [Orientation](const QString& Path) {
            WriteBytes(Path, WithExifOrientation(Encoded(RedCornered({40, 30}, 10), "jpeg", 95),
                                                 Orientation));
        };
    };
    // Orientations 5 to 8 swap the sides, so 40 x 30 comes back 30 x 40. Orientation 6 turns a
    // quarter clockwise, moving the stored top-left block to the top right. The phone photo's
    // 400-pixel block is read 100 pixels in, well inside it. The TIFF constants are the TIFF
    // orientation values, RIGHTTOP being 6 and LEFTBOT 8.
    const TOrientationCase Cases[] = {
        {"JPEG, orientation 1 (as stored)", Jpeg(1), {40, 30}, TCorner::TopLeft, 3},
        {"JPEG, orientation 2 (mirrored)", Jpeg(2), {40, 30}, TCorner::TopRight, 3},
        {"JPEG, orientation 3 (turned half round)", Jpeg(3), {40, 30}, TCorner::BottomRight, 3},
        {"JPEG, orientation 4 (flipped)", Jpeg(4), {40, 30}, TCorner::BottomLeft, 3},
        {"JPEG, orientation 5 (transposed)", Jpeg(5), {30, 40}, TCorner::TopLeft, 3},
        {"JPEG, orientation 6 (turned a quarter clockwise)",
         Jpeg(6),
         {30, 40},
         TCorner::TopRight,
         3},
        {"JPEG, orientation 7 (transversed)", Jpeg(7), {30, 40}, TCorner::BottomRight, 3},
        {"JPEG, orientation 8 (turned a quarter anticlockwise)",
         Jpeg(8),
         {30, 40},
         TCorner::BottomLeft,
         3},
        {"phone photo 4032 x 3024, orientation 6",
         [](const QString& Path) {
             WriteBytes(
                 Path, WithExifOrientation(Encoded(RedCornered({4032, 3024}, 400), "jpeg", 90), 6));
         },
         {3024, 4032},
         TCorner::TopRight,
         100},
        {"colour TIFF, orientation 6",
         [](const QString& Path) {
             WriteTiff(Path, {{RedCornered({40, 30}, 10), 0, ORIENTATION_RIGHTTOP}});
         },
         {30, 40},
         TCorner::TopRight,
         3},
        {"G4 TIFF, orientation 8: still a fax page",
         [](const QString& Path) {
             // A G4 fax page turned by orientation 8 must come back one-bit, not widened to grey
             // or colour by the turn.
             WriteTiff(Path, {{FaxPage({64, 48}, {0, 0, 16, 16}), 0, ORIENTATION_LEFTBOT}});
         },
         {48, 64},
         TCorner::BottomLeft,
         3,
         true},
    };
    for (const TOrientationCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The first 20 characters keep the names unique; none of them has a file extension, so the
        // format is found without one.
        const QString Path = PathOf(QString::fromLatin1(Case.Name).left(20));
        Case.Make(Path);
        const std::vector<TFilePage> Pages = ReadAllPages(Path);
        ASSERT_EQ(Pages.size(), 1u);
        const QImage& Page = Pages[0].Image;
        EXPECT_EQ(Page.size(), Case.PageSize);
        EXPECT_EQ(CornerName(MarkedCorner(Page, Case.Inset)), CornerName(Case.Corner));
        // Only the fax case expects a one-bit page; every JPEG and colour TIFF must not become
        // one.
        EXPECT_EQ(IsOneBitPage(Page), Case.Fax);
    }
}

// A grey ICC profile of the given tone curve (a pure power), D50 white, as old Macintosh
// scanners embedded "Gray Gamma 1.8".
QByteArray GreyProfile(double Gamma) {
    // ICC numbers are big-endian, so each one is appended most significant byte first.
    const auto BigEndian = [](QByteArray& Bytes, quint32 Value) {
        Bytes += char(Value >> 24);
        Bytes += char(Value >> 16);
        Bytes += char(Value >> 8);
        Bytes += char(Value);
    };
    // s15Fixed16: for example, 0.9642 * 65536 = 63189.8 rounds to 63190.
    const auto Fixed = [](double Value) {
        return quint32(qint32(qRound(Value * 65536)));
    };
    // The XYZ tag is its signature, four reserved bytes and three fixed-point values: 20 bytes.
    QByteArray White = QByteArray("XYZ \0\0\0\0", 8);
    for (const double Value : {0.9642, 1.0, 0.8249})
        BigEndian(White, Fixed(Value));
    // A curv tag with a count of 1 is a pure power stored as u8Fixed8. For 1.8 that is the byte 1,
    // then round(0.8 * 256) = 205; with the 2 pad bytes the tag is 16 bytes.
    QByteArray Curve = QByteArray("curv\0\0\0\0", 8);
    BigEndian(Curve, 1);
    Curve += char(int(Gamma));
    Curve += char(qRound((Gamma - int(Gamma)) * 256));
    Curve += QByteArray(2, 0); // tags are 4-byte aligned
    QByteArray Tags;
    BigEndian(Tags, 2);
    // The tag data starts after the 128-byte header, the 4-byte count and two 12-byte entries, at
    // 156. So wtpt is at 156 for 20 bytes, kTRC at 176 for 16, and the whole profile is 192 bytes.
    const quint32 First = 128 + 4 + 2 * 12;
    for (const auto& [Signature, Offset, Size] :
         {std::tuple{"wtpt", First, White.size()},
          std::tuple{"kTRC", First + quint32(White.size()), Curve.size()}}) {
        Tags += Signature;
        BigEndian(Tags, Offset);
        BigEndian(Tags, quint32(Size));
    }
    QByteArray Header;
    BigEndian(Header, quint32(128 + Tags.size() + White.size() + Curve.size()));
    BigEndian(Header, 0);          // preferred CMM
    BigEndian(Header, 0x02100000); // version 2.1
    // Device class, colour space and connection space, each a four-character code.
    Header += "mntrGRAYXYZ ";
    Header += QByteArray(12, 0); // date
    Header += "acsp";
    Header += QByteArray(24, 0);                     // platform, flags, device, attributes
    BigEndian(Header, 0);                            // perceptual
    for (const double Value : {0.9642, 1.0, 0.8249}) // D50
        BigEndian(Header, Fixed(Value));
    // The header up to here is 80 bytes; the rest up to 128 is zero.
    Header += QByteArray(128 - Header.size(), 0);
    return Header + Tags + White + Curve;
}

// setColorSpace only labels the pixels with Space; it does not convert them, so the file states
// Crimson in that space.
QImage Coloured(QSize Size, QRgb Colour, const QColorSpace& Space) {
    QImage Image = Filled(Size, Colour);
    Image.setColorSpace(Space);
    return Image;
}

struct TProfileCase {
    const char* Name;
    QString FileName;
    std::function<void(const QString& Path)> Make;
    QRgb Seen; // in the middle of the page
    int Tolerance;
    QImage::Format Format; // of the page handed on
};

TEST_F(TImportLookTest, ColoursOfAnotherProfileAreHandedOnInSrgb) {
    const QColorSpace AdobeRgb(QColorSpace::AdobeRgb);
    const QColorSpace Srgb(QColorSpace::SRgb);
    const QRgb Crimson = qRgb(162, 31, 39);
    // Adobe RGB (1998) (162, 31, 39) is sRGB (189.5, 25.1, 34.5): decoded with Adobe RGB's
    // tone curve (2.2), through XYZ with both spaces' published primaries (both D65 white), and
    // encoded with sRGB's curve.
    const QRgb CrimsonInSrgb = qRgb(190, 25, 35);
    // JPEG gets a tolerance of 3 because its compression moves colours. The sRGB and unprofiled
    // files must come back exactly as written.
    const TProfileCase Cases[] = {
        {"Adobe RGB JPEG", u"adobe.jpg"_s,
         [&](const QString& Path) {
             Save(Coloured({40, 30}, Crimson, AdobeRgb), Path, "jpeg");
         },
         CrimsonInSrgb, 3, QImage::Format_RGB888},
        {"Adobe RGB PNG", u"adobe.png"_s,
         [&](const QString& Path) {
             Save(Coloured({40, 30}, Crimson, AdobeRgb), Path, "png");
         },
         CrimsonInSrgb, 1, QImage::Format_RGB888},
        {"Adobe RGB TIFF", u"adobe.tif"_s,
         [&](const QString& Path) {
             Save(Coloured({40, 30}, Crimson, AdobeRgb), Path, "tiff");
         },
         CrimsonInSrgb, 1, QImage::Format_RGB888},
        {"sRGB PNG", u"srgb.png"_s,
         [&](const QString& Path) {
             Save(Coloured({40, 30}, Crimson, Srgb), Path, "png");
         },
         Crimson, 0, QImage::Format_RGB888},
        {"PNG without a profile", u"plain.png"_s,
         [&](const QString& Path) {
             Save(Filled({40, 30}, Crimson), Path, "png");
         },
         Crimson, 0, QImage::Format_RGB888},
        // Its tone curve shows grey 100 as light as sRGB shows 119: the page stays grey.
        {"grey PNG with a Gray Gamma 1.8 profile", u"grey18.png"_s,
         [](const QString& Path) {
             QImage Grey(40, 30, QImage::Format_Grayscale8);
             Grey.fill(100);
             Grey.setColorSpace(QColorSpace::fromIccProfile(GreyProfile(1.8)));
             // Confirms Qt accepts the hand-built profile before it is saved.
             ASSERT_TRUE(Grey.colorSpace().isValid());
             Save(Grey, Path, "png");
         },
         qRgb(119, 119, 119), 1, QImage::Format_Grayscale8},
        // Black and white stay exactly that, and the page a fax page.
        {"1-bit PNG with an Adobe RGB profile", u"mono-adobe.png"_s,
         [&](const QString& Path) {
             // The block is at 0 to 9 and the page middle is white; Format_Mono expected below
             // means the profile must not push the page out of one bit.
             QImage Mono = FaxPage({40, 30}, {0, 0, 10, 10});
             Mono.setColorSpace(AdobeRgb);
             Save(Mono, Path, "png");
         },
         White, 0, QImage::Format_Mono},
    };
    for (const TProfileCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = PathOf(Case.FileName);
        Case.Make(Path);
        const std::vector<TFilePage> Pages = ReadAllPages(Path);
        ASSERT_EQ(Pages.size(), 1u);
        const QImage& Page = Pages[0].Image;
        EXPECT_EQ(Page.format(), Case.Format);
        // The middle of the 40 x 30 page, away from any block.
        const QRgb Seen = Page.pixel(20, 15);
        EXPECT_TRUE(Near(Seen, Case.Seen, Case.Tolerance))
            << Rgb(Seen) << ", wanted " << Rgb(Case.Seen);
    }
}

struct TResolutionCase {
    const char* Name;
    QString FileName;
    std::function<void(const QString& Path)> Make;
    // One expected resolution per page, in page order; an empty TResolution stands for a file that
    // states none.
    std::vector<TResolution> Pages;
};

// A picture that says Resolution (dots per inch) to Qt's writers.
QImage AtResolution(QImage Image, TResolution Resolution) {
    // Qt stores density per metre, so, for example, 300 dpi becomes round(300 / 0.0254) = 11811.
    Image.setDotsPerMeterX(qRound(Resolution.X / 0.0254));
    Image.setDotsPerMeterY(qRound(Resolution.Y / 0.0254));
    return Image;
}

TEST_F(TImportLookTest, EachPageCarriesTheResolutionItsFileStates) {
    const QImage Picture = RedCornered({40, 30}, 10);
    const auto Jpeg = [&](TResolution Resolution) {
        return Encoded(AtResolution(Picture, Resolution), "jpeg", 90);
    };
    // 118 dots per centimetre is 118 * 2.54 = 299.72 dpi and must come back as 300. A JFIF unit of
    // 0 gives only an aspect ratio, and a TIFF without a unit states no resolution. Turning a
    // quarter swaps the axes, so 200 x 100 comes back as 100 x 200.
    const TResolutionCase Cases[] = {
        {"JPEG at 300 dpi",
         u"300.jpg"_s,
         [&](const QString& Path) {
             WriteBytes(Path, Jpeg({300, 300}));
         },
         {{300, 300}}},
        {"JPEG at 200 x 100 dpi",
         u"200x100.jpg"_s,
         [&](const QString& Path) {
             WriteBytes(Path, Jpeg({200, 100}));
         },
         {{200, 100}}},
        {"JPEG at 118 dots per centimetre",
         u"cm.jpg"_s,
         [&](const QString& Path) { WriteBytes(Path, WithJfifDensity(Jpeg({}), 2, 118, 118)); },
         {{300, 300}}},
        {"JPEG with an aspect ratio only",
         u"aspect.jpg"_s,
         [&](const QString& Path) { WriteBytes(Path, WithJfifDensity(Jpeg({}), 0, 1, 1)); },
         {{}}},
        {"JPEG at 200 x 100 dpi turned a quarter",
         u"turned.jpg"_s,
         [&](const QString& Path) {
             WriteBytes(Path, WithExifOrientation(Jpeg({200, 100}), 6));
         },
         {{100, 200}}},
        {"PNG at 300 dpi",
         u"300.png"_s,
         [&](const QString& Path) {
             WriteBytes(Path, Encoded(AtResolution(Picture, {300, 300}), "png"));
         },
         {{300, 300}}},
        {"PNG without a pHYs chunk",
         u"none.png"_s,
         [&](const QString& Path) {
             WriteBytes(Path, WithoutPngChunk(Encoded(Picture, "png"), "pHYs"));
         },
         {{}}},
        {"TIFF of two pages at their own resolutions",
         u"pages.tif"_s,
         [&](const QString& Path) {
             WriteTiff(Path, {{Picture, 0, ORIENTATION_TOPLEFT, 300, 300},
                              {Picture, 0, ORIENTATION_TOPLEFT, 200, 100}});
         },
         {{300, 300}, {200, 100}}},
        {"TIFF in centimetres",
         u"cm.tif"_s,
         [&](const QString& Path) {
             WriteTiff(Path, {{Picture, 0, ORIENTATION_TOPLEFT, 118, 118, RESUNIT_CENTIMETER}});
         },
         {{300, 300}}},
        {"TIFF without a unit",
         u"unitless.tif"_s,
         [&](const QString& Path) {
             WriteTiff(Path, {{Picture, 0, ORIENTATION_TOPLEFT, 300, 300, RESUNIT_NONE}});
         },
         {{}}},
        {"TIFF without a resolution",
         u"none.tif"_s,
         [&](const QString& Path) { WriteTiff(Path, {{Picture}}); },
         {{}}},
        {"TIFF at 200 x 100 dpi turned a quarter",
         u"turned.tif"_s,
         [&](const QString& Path) {
             WriteTiff(Path, {{Picture, 0, ORIENTATION_LEFTBOT, 200, 100}});
         },
         {{100, 200}}},
        // Qt gives such a picture a density of its own; the file says none.
        {"GIF",
         u"picture.gif"_s,
         [](const QString& Path) {
             WriteBytes(Path, Gif({30, 20}, {Red}));
         },
         {{}}},
    };
    for (const TResolutionCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = PathOf(Case.FileName);
        Case.Make(Path);
        const std::vector<TFilePage> Pages = ReadAllPages(Path);
        // The page count is asserted first, so the loop below can index Case.Pages by the same
        // position.
        ASSERT_EQ(Pages.size(), Case.Pages.size());
        for (std::size_t Index = 0; Index < Pages.size(); ++Index) {
            const TResolution Seen = Pages[Index].Resolution;
            // Pages are numbered from 1 in the message.
            EXPECT_EQ(Seen, Case.Pages[Index])
                << "page " << Index + 1 << ": " << Seen.X << " x " << Seen.Y << ", wanted "
                << Case.Pages[Index].X << " x " << Case.Pages[Index].Y;
        }
    }
}

} // namespace
} // namespace vestla
