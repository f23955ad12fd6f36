/*
 * Renders one test page as encoded image bytes and keeps recent results. RenderPage sizes a
 * TCanvas from the request, scaling its three-hundredths-of-an-inch values to the job's
 * resolution. Draw then paints binary number cells, bars, three colour bands and rows of
 * pseudo-random "words" in page millimetres. BlackAndWhite1 pages are thresholded, and Jpeg, Png
 * or Bmp encodes the pixels. TPageCache::Get hands out shared bytes per request and drops the
 * least recently used pages once the stored total passes its byte bound.
 */
#include "page_image.h"

#include "page_layout.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace vestla::escl {
namespace {

namespace L = layout;

struct TRgb {
    std::uint8_t R, G, B;
};

// The page's pixels, top row first, rows without padding.
class TCanvas {
public:
    // Sizes and offsets are scaled from 300 dpi to the job's resolution: a Width of 2480 at 150
    // dpi gives lround(2480 * 150 / 300) = 1240 pixels. Each side is at least 1 pixel, and every
    // pixel starts white.
    TCanvas(const TPageRequest& Request)
        : FResolution(Request.Resolution), FColour(Request.Mode == TColorMode::Rgb24),
          FWidth(std::max(
              1, static_cast<int>(std::lround(Request.Width * double(Request.Resolution) / 300)))),
          FHeight(std::max(
              1, static_cast<int>(std::lround(Request.Height * double(Request.Resolution) / 300)))),
          FLeft(Request.XOffset * double(Request.Resolution) / 300),
          FTop(Request.YOffset * double(Request.Resolution) / 300),
          FPixels(std::size_t(FWidth) * FHeight * (FColour ? 3 : 1), 0xFF) {}

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Colour() const { return FColour; }
    const std::uint8_t* Row(int Y) const {
        return FPixels.data() + std::size_t(Y) * FWidth * (FColour ? 3 : 1);
    }

    // A rectangle given in millimetres of the page.
    void Fill(double Left, double Top, double Right, double Bottom, TRgb Colour) {
        // Edges become pixels relative to the scan region's origin and are clamped to the canvas,
        // so a shape partly outside the region is cropped.
        const int X0 = std::clamp(ToPixel(Left, FLeft), 0, FWidth);
        const int X1 = std::clamp(ToPixel(Right, FLeft), 0, FWidth);
        const int Y0 = std::clamp(ToPixel(Top, FTop), 0, FHeight);
        const int Y1 = std::clamp(ToPixel(Bottom, FTop), 0, FHeight);
        // A shape wholly outside the region, or with no width or height, clamps to an empty span
        // and draws nothing.
        if (X0 >= X1 || Y0 >= Y1)
            return;
        for (int Y = Y0; Y < Y1; ++Y) {
            std::uint8_t* Row = FPixels.data() + std::size_t(Y) * FWidth * (FColour ? 3 : 1);
            if (FColour) {
                for (int X = X0; X < X1; ++X) {
                    Row[3 * X] = Colour.R;
                    Row[3 * X + 1] = Colour.G;
                    Row[3 * X + 2] = Colour.B;
                }
            } else {
                // The luma sane-airscan uses when it turns colour into grey.
                const auto Grey = static_cast<std::uint8_t>(
                    (299 * Colour.R + 587 * Colour.G + 114 * Colour.B + 500) / 1000);
                // For the red band {220, 30, 30} this gives (65780 + 17610 + 3420 + 500) / 1000 =
                // 87.
                std::memset(Row + X0, Grey, X1 - X0);
            }
        }
    }

    // A frame of thickness Line inside the rectangle.
    void Frame(double Left, double Top, double Right, double Bottom, double Line, TRgb Colour) {
        // Four strips, each Line thick, drawn inside the edges; they overlap at the corners, which
        // is harmless for a solid colour.
        Fill(Left, Top, Right, Top + Line, Colour);
        Fill(Left, Bottom - Line, Right, Bottom, Colour);
        Fill(Left, Top, Left + Line, Bottom, Colour);
        Fill(Right - Line, Top, Right, Bottom, Colour);
    }

    // Runs only on grey buffers, because BlackAndWhite1 is not Rgb24; it leaves pure black and
    // white for the encoders.
    void Threshold() {
        for (std::uint8_t& Pixel : FPixels)
            Pixel = Pixel < 128 ? 0 : 255;
    }

private:
    // Millimetres to pixels at FResolution, less the region's offset: 25.4 mm at 300 dpi is 300
    // pixels before the origin is subtracted.
    int ToPixel(double Millimetres, double Origin) const {
        return static_cast<int>(std::lround(Millimetres * FResolution / 25.4 - Origin));
    }

    int FResolution;
    bool FColour;
    int FWidth;
    int FHeight;
    // The scan region's top-left corner in pixels; ToPixel subtracts it so that drawing stays
    // fixed on the page.
    double FLeft;
    double FTop;
    std::vector<std::uint8_t> FPixels;
};

constexpr TRgb Black{0, 0, 0};
constexpr TRgb Ink{40, 40, 48};

void Draw(TCanvas& Canvas, int Number) {
    // Bits are taken most significant first from the left, with a filled cell for 1 and an
    // outlined cell for 0, so only NumberBits low bits of Number show.
    for (int Bit = 0; Bit < L::NumberBits; ++Bit) {
        const double Left = L::CellLeft + Bit * L::CellStep;
        const double Right = Left + L::CellWidth;
        const double Bottom = L::CellTop + L::CellHeight;
        if ((Number >> (L::NumberBits - 1 - Bit)) & 1)
            Canvas.Fill(Left, L::CellTop, Right, Bottom, Black);
        else
            Canvas.Frame(Left, L::CellTop, Right, Bottom, 0.5, Black);
    }
    // One bar per page number, capped at MaxBars.
    for (int Bar = 0; Bar < std::min(Number, L::MaxBars); ++Bar) {
        const double Left = L::CellLeft + Bar * L::BarStep;
        Canvas.Fill(Left, L::BarTop, Left + L::BarWidth, L::BarTop + L::BarHeight, Black);
    }
    // Colour that a colour scan keeps and a grey one turns into three greys.
    Canvas.Fill(15, 66, 75, 74, {220, 30, 30});
    Canvas.Fill(75, 66, 135, 74, {30, 160, 40});
    Canvas.Fill(135, 66, 195, 74, {30, 60, 210});
    // Lines of "words", different on every page.
    std::uint32_t Seed = 2166136261u ^ static_cast<std::uint32_t>(Number) * 16777619u;
    auto Next = [&Seed](int Range) {
        // A linear congruential step. Only the high bits are used, since the low bits of such a
        // generator cycle quickly. Range must be positive.
        Seed = Seed * 1664525u + 1013904223u;
        return static_cast<int>((Seed >> 16) % static_cast<std::uint32_t>(Range));
    };
    // Rows start every 6.5 mm from 85 mm while a 3 mm row fits above 280 mm. Each row ends between
    // 151 and 190 mm, and words are 3 to 18 mm wide with 2 mm gaps. The last word is cut at End.
    for (double Top = 85; Top + 3 < 280; Top += 6.5) {
        double Left = 20;
        const double End = 190 - Next(40);
        while (Left < End) {
            const double Word = 3 + Next(16);
            Canvas.Fill(Left, Top, std::min(Left + Word, End), Top + 2.8, Ink);
            Left += Word + 2;
        }
    }
}

std::string Bmp(const TCanvas& Canvas) {
    const int Channels = Canvas.Colour() ? 3 : 1;
    const int RowBytes = Canvas.Width() * Channels;
    // BMP rows are padded to a multiple of four bytes: a 1241-pixel grey row has 3 bytes of
    // padding, making 1244.
    const int Padding = (4 - RowBytes % 4) % 4;
    const std::uint32_t PaletteBytes = Canvas.Colour() ? 0 : 256 * 4;
    // The pixels start after the 14-byte file header, the 40-byte info header and, for grey, a
    // 256-entry palette.
    const std::uint32_t Offset = 14 + 40 + PaletteBytes;
    const std::uint64_t Size = Offset + std::uint64_t(RowBytes + Padding) * Canvas.Height();
    std::string Out;
    Out.reserve(Size);
    auto Put = [&Out](std::uint32_t Value, int Bytes) {
        for (int Index = 0; Index < Bytes; ++Index)
            Out.push_back(static_cast<char>((Value >> (8 * Index)) & 0xFF));
    };
    Out += "BM";
    Put(static_cast<std::uint32_t>(Size), 4);
    Put(0, 4);
    Put(Offset, 4);
    Put(40, 4);
    Put(static_cast<std::uint32_t>(Canvas.Width()), 4);
    // A negative height marks the rows as stored top-down, matching the canvas.
    Put(static_cast<std::uint32_t>(-Canvas.Height()), 4); // top row first
    Put(1, 2);
    Put(Channels * 8, 2);
    Put(0, 4); // no compression
    Put(static_cast<std::uint32_t>(Size - Offset), 4);
    Put(11811, 4); // 300 dpi; readers take the resolution from the scan job anyway
    Put(11811, 4);
    // Grey images declare all 256 palette entries, each mapping index g to the colour (g, g, g).
    Put(Canvas.Colour() ? 0 : 256, 4);
    Put(0, 4);
    if (!Canvas.Colour()) {
        for (std::uint32_t Grey = 0; Grey < 256; ++Grey)
            Put(Grey | Grey << 8 | Grey << 16, 4);
    }
    std::vector<char> Row(RowBytes + Padding, 0);
    for (int Y = 0; Y < Canvas.Height(); ++Y) {
        const std::uint8_t* Source = Canvas.Row(Y);
        if (Canvas.Colour()) {
            for (int X = 0; X < Canvas.Width(); ++X) {
                // BMP stores colour pixels as blue, green, red, so each pixel's channels are
                // swapped.
                Row[3 * X] = static_cast<char>(Source[3 * X + 2]);
                Row[3 * X + 1] = static_cast<char>(Source[3 * X + 1]);
                Row[3 * X + 2] = static_cast<char>(Source[3 * X]);
            }
        } else {
            std::memcpy(Row.data(), Source, RowBytes);
        }
        Out.append(Row.data(), Row.size());
    }
    return Out;
}

// Manager must stay the first member: error_exit receives it through Info->err and casts it back
// to the whole struct to reach Jump.
struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

std::string Jpeg(const TCanvas& Canvas) {
    jpeg_compress_struct Compress{};
    TJpegError Error{};
    Compress.err = jpeg_std_error(&Error.Manager);
    // Replaces libjpeg's default error exit, which ends the process, with a jump back to the
    // setjmp below.
    Error.Manager.error_exit = [](j_common_ptr Info) {
        std::longjmp(reinterpret_cast<TJpegError*>(Info->err)->Jump, 1);
    };
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    // Reached again with a nonzero value after a libjpeg error. The compressor and any output
    // buffer are released there, and the error becomes an exception.
    if (setjmp(Error.Jump)) {
        jpeg_destroy_compress(&Compress);
        std::free(Buffer);
        throw std::runtime_error("JPEG encoding failed");
    }
    jpeg_create_compress(&Compress);
    // libjpeg allocates Buffer and sets Size as it writes; Buffer is later released with free.
    jpeg_mem_dest(&Compress, &Buffer, &Size);
    Compress.image_width = static_cast<JDIMENSION>(Canvas.Width());
    Compress.image_height = static_cast<JDIMENSION>(Canvas.Height());
    Compress.input_components = Canvas.Colour() ? 3 : 1;
    Compress.in_color_space = Canvas.Colour() ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&Compress);
    jpeg_set_quality(&Compress, 85, TRUE);
    Compress.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&Compress, TRUE);
    while (Compress.next_scanline < Compress.image_height) {
        // libjpeg's row type is non-const, but compression only reads the rows.
        JSAMPROW Row = const_cast<JSAMPROW>(Canvas.Row(static_cast<int>(Compress.next_scanline)));
        jpeg_write_scanlines(&Compress, &Row, 1);
    }
    jpeg_finish_compress(&Compress);
    std::string Out(reinterpret_cast<const char*>(Buffer), Size);
    jpeg_destroy_compress(&Compress);
    std::free(Buffer);
    return Out;
}

std::string Png(const TCanvas& Canvas) {
    const int Channels = Canvas.Colour() ? 3 : 1;
    // The QImage reads the canvas memory directly. The stride is width times channels because
    // canvas rows carry no padding.
    const QImage Image(Canvas.Row(0), Canvas.Width(), Canvas.Height(), Canvas.Width() * Channels,
                       Canvas.Colour() ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    // Qt turns quality 80 into zlib level 1, the fastest that compresses.
    if (!Image.save(&Buffer, "PNG", 80))
        throw std::runtime_error("PNG encoding failed");
    return Bytes.toStdString();
}

} // namespace

std::string RenderPage(const TPageRequest& Request) {
    TCanvas Canvas(Request);
    Draw(Canvas, Request.Number);
    if (Request.Mode == TColorMode::BlackAndWhite1)
        Canvas.Threshold();
    switch (Request.Format) {
    case TDocumentFormat::Jpeg:
        return Jpeg(Canvas);
    case TDocumentFormat::Png:
        return Png(Canvas);
    case TDocumentFormat::Bmp:
        return Bmp(Canvas);
    }
    // Only a format value outside the enumerators reaches this line and gets an empty page.
    return {};
}

std::shared_ptr<const std::string> TPageCache::Get(const TPageRequest& Request) {
    {
        std::lock_guard Lock(FMutex);
        const auto Found = FEntries.find(Request);
        if (Found != FEntries.end()) {
            // Moves the entry to the front as most recently used; splice leaves the list iterator
            // stored in the entry valid.
            FUses.splice(FUses.begin(), FUses, Found->second.Use);
            return Found->second.Bytes;
        }
    }
    // Rendered outside the lock; two threads asking for the same page both render it.
    auto Bytes = std::make_shared<const std::string>(RenderPage(Request));
    std::lock_guard Lock(FMutex);
    // A page another thread has stored meanwhile, or one larger than the whole bound, is returned
    // without being cached.
    if (FEntries.contains(Request) || Bytes->size() > FMaxBytes)
        return Bytes;
    FUses.push_front(Request);
    FEntries.emplace(Request, TEntry{Bytes, FUses.begin()});
    FBytes += Bytes->size();
    // Evicts from the back, the least recently used end. The new entry is at the front and fits
    // within the bound on its own, so it is never evicted here.
    while (FBytes > FMaxBytes) {
        const auto Oldest = FEntries.find(FUses.back());
        FBytes -= Oldest->second.Bytes->size();
        FEntries.erase(Oldest);
        FUses.pop_back();
    }
    return Bytes;
}

} // namespace vestla::escl
