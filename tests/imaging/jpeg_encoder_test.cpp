/*
 * Checks the JPEG encoder by reading back what it writes. Chroma sampling is read straight from
 * the frame header through libjpeg. Full chroma is expected for colour at quality 90 and above, 2
 * × 2 below it, and one component for grey. A second check shows that full chroma keeps thin
 * coloured strokes free of fringes. A page encoded in bands must decode, with no libjpeg warnings,
 * to exactly the image encoded whole, with one restart marker between each pair of block rows.
 */
#include "imaging/jpeg_bands.h"
#include "imaging/jpeg_encoder.h"

#include <QRandomGenerator>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <vector>

namespace vestla {
namespace {

// The component count, and the sampling factors of component 0, which is luma in colour and the
// only component in grey.
struct TSampling {
    int Components = 0;
    int LumaH = 0, LumaV = 0;
};

// The sampling factors a decoder reads from the file's frame header.
TSampling SamplingOf(const QByteArray& Jpeg) {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    Info.err = jpeg_std_error(&Errors);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, reinterpret_cast<const unsigned char*>(Jpeg.constData()),
                 static_cast<unsigned long>(Jpeg.size()));
    // Only the header is read; the sampling factors are known without decoding any data.
    jpeg_read_header(&Info, TRUE);
    const TSampling Sampling{Info.num_components, Info.comp_info[0].h_samp_factor,
                             Info.comp_info[0].v_samp_factor};
    jpeg_destroy_decompress(&Info);
    return Sampling;
}

// Thin red and blue strokes on white, as a stamp and a signature are.
QImage StampAndSignature() {
    QImage Page(64, 64, QImage::Format_RGB888);
    Page.fill(Qt::white);
    for (int Y = 0; Y < 64; ++Y)
        for (int X = 0; X < 64; ++X) {
            // Every fourth column is a 1-pixel red stroke and every fourth row a blue one; red
            // wins where they cross.
            if (X % 4 == 1)
                Page.setPixel(X, Y, qRgb(200, 20, 30));
            else if (Y % 4 == 2)
                Page.setPixel(X, Y, qRgb(20, 30, 190));
        }
    return Page;
}

// The largest absolute difference in red, green or blue over all pixels. Actual must be at least
// as large as Expected.
int WorstChannelError(const QImage& Expected, const QImage& Actual) {
    int Worst = 0;
    for (int Y = 0; Y < Expected.height(); ++Y)
        for (int X = 0; X < Expected.width(); ++X) {
            const QRgb A = Expected.pixel(X, Y), B = Actual.pixel(X, Y);
            Worst = std::max({Worst, std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)),
                              std::abs(qBlue(A) - qBlue(B))});
        }
    return Worst;
}

TEST(JpegEncoderTest, ColourKeepsFullChromaFromQuality90) {
    const struct {
        TJpegColourSpace Space;
        int Quality;
        TSampling Expected;
    } Cases[] = {
        {TJpegColourSpace::Colour, 100, {3, 1, 1}}, {TJpegColourSpace::Colour, 90, {3, 1, 1}},
        {TJpegColourSpace::Colour, 89, {3, 2, 2}},  {TJpegColourSpace::Colour, 75, {3, 2, 2}},
        {TJpegColourSpace::Grey, 100, {1, 1, 1}},   {TJpegColourSpace::Grey, 75, {1, 1, 1}},
    };
    for (const auto& Case : Cases) {
        const TSampling Sampling =
            SamplingOf(EncodeJpeg(StampAndSignature(), {Case.Space, Case.Quality}).Joined());
        SCOPED_TRACE(testing::Message()
                     << "quality " << Case.Quality << " components " << Case.Expected.Components);
        EXPECT_EQ(Sampling.Components, Case.Expected.Components);
        EXPECT_EQ(Sampling.LumaH, Case.Expected.LumaH);
        EXPECT_EQ(Sampling.LumaV, Case.Expected.LumaV);
    }
}

// With 2 × 2 subsampling the strokes bleed into each other's colour (purple fringes).
TEST(JpegEncoderTest, ThinColouredStrokesStayTheirColourAtQuality100) {
    const QImage Page = StampAndSignature();
    const QByteArray Jpeg = EncodeJpeg(Page, {TJpegColourSpace::Colour, 100}).Joined();
    const QImage Decoded = QImage::fromData(Jpeg, "JPEG");
    ASSERT_FALSE(Decoded.isNull());
    EXPECT_LE(WorstChannelError(Page, Decoded), 12);

    const QImage Subsampled =
        QImage::fromData(EncodeJpeg(Page, {TJpegColourSpace::Colour, 89}).Joined(), "JPEG");
    // Guards the test itself: unless subsampling visibly spoils this page, the check at quality
    // 100 proves nothing.
    EXPECT_GT(WorstChannelError(Page, Subsampled), 40)
        << "the test page no longer shows the fringes";
}

// Decoded by libjpeg, with the warnings it gave (a restart marker out of its place is one).
struct TDecoded {
    QImage Image;
    long Warnings = 0;
};

TDecoded Decode(const QByteArray& Jpeg) {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    Info.err = jpeg_std_error(&Errors);
    // Warnings are silenced but still counted, since libjpeg adds to num_warnings before calling
    // output_message.
    Errors.output_message = [](j_common_ptr) {
    };
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, reinterpret_cast<const unsigned char*>(Jpeg.constData()),
                 static_cast<unsigned long>(Jpeg.size()));
    jpeg_read_header(&Info, TRUE);
    jpeg_start_decompress(&Info);
    // One component decodes into Grayscale8 and three into RGB888, which match libjpeg's byte
    // layout, so scanlines go straight into the image rows.
    QImage Image(int(Info.output_width), int(Info.output_height),
                 Info.output_components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = Image.scanLine(int(Info.output_scanline));
        jpeg_read_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    // A restart marker out of its place shows up here as a warning, not as an error.
    return {Image, Errors.num_warnings};
}

// In coded data FF D0 to FF D7 are restart markers and nothing else; headers hold none.
int Restarts(const QByteArray& Jpeg) {
    int Count = 0;
    for (qsizetype At = 0; At + 1 < Jpeg.size(); ++At)
        Count += static_cast<unsigned char>(Jpeg[At]) == 0xFF &&
                 (static_cast<unsigned char>(Jpeg[At + 1]) & 0xF8) == 0xD0;
    return Count;
}

// Gradients under noise: every block codes differently, and coded data holds FF bytes.
QImage NoisyPage(int Width, int Height) {
    QImage Page(Width, Height, QImage::Format_RGB888);
    QRandomGenerator Random(7);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Page.setPixel(X, Y,
                          qRgb((X + int(Random.bounded(40))) % 256,
                               (Y + int(Random.bounded(40))) % 256, int(Random.bounded(256))));
    return Page;
}

// Bands have whole groups of 8 rows of blocks (8 or 16 pixels high); a restart follows every
// row of blocks; more bands than groups make one band per group.
TEST(JpegEncoderTest, APageEncodedInBandsDecodesToThePageEncodedWhole) {
    // 397 rows are no multiple of 8 or 16, so the last row of blocks is partial.
    const QImage Page = NoisyPage(203, 397);
    const struct {
        const char* Name;
        TJpegSettings Settings;
        int BlockHeight;
    } Cases[] = {
        {"colour, full chroma", {TJpegColourSpace::Colour, 100}, 8},
        {"colour, chroma subsampled", {TJpegColourSpace::Colour, 75}, 16},
        {"grey", {TJpegColourSpace::Grey, 90}, 8},
    };
    for (const auto& Case : Cases) {
        // One band is the page encoded whole, the reference, with no restarts.
        const QByteArray Whole = EncodeJpegInBands(Page, Case.Settings, 1).Joined();
        const TDecoded Expected = Decode(Whole);
        ASSERT_EQ(Expected.Warnings, 0) << Case.Name;
        EXPECT_EQ(Restarts(Whole), 0) << Case.Name;
        // Rounds up: (397 + 7) / 8 = 50 rows of 8-pixel blocks, (397 + 15) / 16 = 25 of 16-pixel
        // ones.
        const int BlockRows = (Page.height() + Case.BlockHeight - 1) / Case.BlockHeight;
        // 50 bands are more than the groups of 8 block rows (7 for 50 rows, 4 for 25), which tests
        // the one-band-per-group rule.
        for (const int Bands : {2, 3, 50}) {
            SCOPED_TRACE(testing::Message() << Case.Name << ", " << Bands << " bands");
            const TBytePieces Pieces = EncodeJpegInBands(Page, Case.Settings, Bands);
            const QByteArray Banded = Pieces.Joined();
            EXPECT_EQ(Pieces.Size(), Banded.size());
            // One restart between each pair of block rows, whatever the band count: 49 for 8-pixel
            // blocks, 24 for 16.
            EXPECT_EQ(Restarts(Banded), BlockRows - 1);
            const TDecoded Decoded = Decode(Banded);
            EXPECT_EQ(Decoded.Warnings, 0);
            // The banded file must decode to exactly the same pixels as the page encoded whole.
            EXPECT_TRUE(Decoded.Image == Expected.Image);
        }
    }
}

} // namespace
} // namespace vestla
