#include "imaging/jpeg_encoder.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <vector>

namespace vestla {
namespace {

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
            if (X % 4 == 1)
                Page.setPixel(X, Y, qRgb(200, 20, 30));
            else if (Y % 4 == 2)
                Page.setPixel(X, Y, qRgb(20, 30, 190));
        }
    return Page;
}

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
            SamplingOf(EncodeJpeg(StampAndSignature(), {Case.Space, Case.Quality}));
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
    const QByteArray Jpeg = EncodeJpeg(Page, {TJpegColourSpace::Colour, 100});
    const QImage Decoded = QImage::fromData(Jpeg, "JPEG");
    ASSERT_FALSE(Decoded.isNull());
    EXPECT_LE(WorstChannelError(Page, Decoded), 12);

    const QImage Subsampled =
        QImage::fromData(EncodeJpeg(Page, {TJpegColourSpace::Colour, 89}), "JPEG");
    EXPECT_GT(WorstChannelError(Page, Subsampled), 40)
        << "the test page no longer shows the fringes";
}

} // namespace
} // namespace vestla
