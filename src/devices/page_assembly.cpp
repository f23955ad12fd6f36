/*
 * Turns the raw bytes a device sends into page images. TFrameBytes owns a malloc'd block that the
 * reader grows as data comes in; TakeImage hands that block to a QImage with free as its cleanup,
 * so an 8-bit page is never copied. AssemblePage checks the depth and the frame layout, then
 * builds a mono, grey, RGB or three-pass colour page, with other depths and three-pass pages
 * copied through Sample8. LinesSoFar shows the complete lines of a frame still arriving. Failures
 * give a null image with a reason in Error.
 */
#include "devices/page_assembly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vestla {

TFrameBytes::~TFrameBytes() {
    // After TakeImage FData is null, so a frame never frees a block its QImage now owns.
    std::free(FData);
}

// The source is left empty, so its destructor frees nothing.
TFrameBytes::TFrameBytes(TFrameBytes&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)),
      FCapacity(std::exchange(Other.FCapacity, 0)) {
}

TFrameBytes& TFrameBytes::operator=(TFrameBytes&& Other) noexcept {
    if (this != &Other) {
        std::free(FData);
        FData = std::exchange(Other.FData, nullptr);
        FSize = std::exchange(Other.FSize, 0);
        FCapacity = std::exchange(Other.FCapacity, 0);
    }
    return *this;
}

void TFrameBytes::Reserve(std::size_t Count) {
    if (Free() >= Count)
        return;
    // Half as much again: a frame of unknown height grows in few steps.
    const std::size_t Capacity = std::max(FSize + Count, FCapacity + FCapacity / 2);
    // Size 1000 and capacity 1000 with 100 more asked for grows to max(1100, 1500) = 1500. A
    // failed realloc keeps the old block, so FData stays valid when bad_alloc is thrown.
    auto* Grown = static_cast<unsigned char*>(std::realloc(FData, Capacity));
    if (!Grown)
        throw std::bad_alloc();
    FData = Grown;
    FCapacity = Capacity;
}

QImage TFrameBytes::TakeImage(int Width, int Height, int BytesPerLine, QImage::Format Format) {
    // Bytes past Height lines are allowed, fewer are not: 5 lines of 100 bytes need at least 500.
    // FSize is above zero from here on, so the shrink below never asks for zero bytes.
    if (Height <= 0 || BytesPerLine <= 0 || qsizetype(BytesPerLine) * Height > qsizetype(FSize))
        return {};
    if (Free() > 0) {
        // The room kept for reads beyond the page is given back.
        if (auto* Fitted = static_cast<unsigned char*>(std::realloc(FData, FSize))) {
            // A failed shrink leaves the block where it was, at its larger capacity.
            FData = Fitted;
            FCapacity = FSize;
        }
    }
    QImage Image(
        FData, Width, Height, BytesPerLine, Format, [](void* Bytes) { std::free(Bytes); }, FData);
    // Ownership passes only when Qt made an image; on a null one the bytes stay here and the
    // destructor frees them.
    if (!Image.isNull()) {
        FData = nullptr;
        FSize = FCapacity = 0;
    }
    return Image;
}

namespace {

int LineCount(const TFrame& Frame) {
    // A partial last line is dropped: 1050 bytes of 100-byte lines give 10 lines.
    return Frame.BytesPerLine > 0 ? static_cast<int>(Frame.Data.Size() / Frame.BytesPerLine) : 0;
}

// Sample Index of a line as an 8-bit value. 1-bit samples of colour data are 1 = full
// intensity (unlike 1-bit grey, where 1 is black).
unsigned char Sample8(const unsigned char* Line, int Depth, int Index) {
    switch (Depth) {
    case 1:
        // Bit 0 is the top bit of byte 0: sample 10 is mask 0x20 of byte 1.
        return (Line[Index / 8] & (0x80 >> (Index % 8))) ? 255 : 0;
    case 16: {
        quint16 Value;
        // memcpy reads a sample at any alignment; keeping the high byte maps 0x1234 to 0x12.
        std::memcpy(&Value, Line + 2 * Index, sizeof(Value)); // host byte order
        return static_cast<unsigned char>(Value >> 8);
    }
    default:
        return Line[Index];
    }
}

bool LineIsLongEnough(const TFrame& Frame, int SamplesPerPixel) {
    // A 100-pixel RGB line at depth 16 needs 4800 bits, 600 bytes. 64-bit arithmetic keeps large
    // widths from overflowing.
    const qint64 Bits = qint64(Frame.PixelsPerLine) * SamplesPerPixel * Frame.Depth;
    return Frame.PixelsPerLine > 0 && qint64(Frame.BytesPerLine) * 8 >= Bits;
}

// 1-bit grey as the scanner sends it: 1 = black.
QList<QRgb> MonoColours() {
    return {qRgb(255, 255, 255), qRgb(0, 0, 0)};
}

// The frame's own bytes, 1 = black as the scanner sends them.
QImage MonoPage(TFrame& Frame, int Lines) {
    QImage Image =
        Frame.Data.TakeImage(Frame.PixelsPerLine, Lines, Frame.BytesPerLine, QImage::Format_Mono);
    if (Image.isNull())
        return Image;
    Image.setColorTable(MonoColours());
    // 1001 pixels give LastByte 125 and 7 spare bits, so the mask is 0x80; 1000 pixels give mask
    // 0xFF and change nothing.
    const int LastByte = (Frame.PixelsPerLine - 1) / 8;
    const int SpareBits = (LastByte + 1) * 8 - Frame.PixelsPerLine;
    const unsigned char LastMask = static_cast<unsigned char>(0xFF << SpareBits);
    // The scanner's bits after the last pixel are undefined: make them 0 (white).
    for (int Y = 0; Y < Lines; ++Y)
        Image.scanLine(Y)[LastByte] &= LastMask;
    return Image;
}

QImage GrayPage(TFrame& Frame, int Lines) {
    // Only 8-bit grey takes the frame's bytes; 16-bit grey is copied a sample at a time, and the
    // frame keeps its bytes.
    if (Frame.Depth == 8)
        return Frame.Data.TakeImage(Frame.PixelsPerLine, Lines, Frame.BytesPerLine,
                                    QImage::Format_Grayscale8);
    QImage Image(Frame.PixelsPerLine, Lines, QImage::Format_Grayscale8);
    for (int Y = 0; Y < Lines; ++Y) {
        const unsigned char* Source = Frame.Data.Data() + qsizetype(Y) * Frame.BytesPerLine;
        uchar* Target = Image.scanLine(Y);
        for (int X = 0; X < Frame.PixelsPerLine; ++X)
            Target[X] = Sample8(Source, Frame.Depth, X);
    }
    return Image;
}

QImage RgbPage(TFrame& Frame, int Lines) {
    if (Frame.Depth == 8)
        return Frame.Data.TakeImage(Frame.PixelsPerLine, Lines, Frame.BytesPerLine,
                                    QImage::Format_RGB888);
    QImage Image(Frame.PixelsPerLine, Lines, QImage::Format_RGB888);
    // RGB samples are interleaved, so a line holds three samples per pixel in order.
    const int Samples = Frame.PixelsPerLine * 3;
    for (int Y = 0; Y < Lines; ++Y) {
        const unsigned char* Source = Frame.Data.Data() + qsizetype(Y) * Frame.BytesPerLine;
        uchar* Target = Image.scanLine(Y);
        for (int Index = 0; Index < Samples; ++Index)
            Target[Index] = Sample8(Source, Frame.Depth, Index);
    }
    return Image;
}

QImage ThreePassPage(const std::vector<TFrame>& Frames, QString& Error) {
    const TFrame* Channels[3] = {};
    for (const TFrame& Frame : Frames) {
        const int Channel = Frame.Format == TFrameFormat::Red     ? 0
                            : Frame.Format == TFrameFormat::Green ? 1
                            : Frame.Format == TFrameFormat::Blue  ? 2
                                                                  : -1;
        // A frame that is not a single colour channel, or a channel seen twice, ends the page.
        if (Channel < 0 || Channels[Channel]) {
            Error = QStringLiteral("unexpected frame in a three-pass page");
            return {};
        }
        Channels[Channel] = &Frame;
    }
    if (!Channels[0] || !Channels[1] || !Channels[2]) {
        Error = QStringLiteral("three-pass page without all three colours");
        return {};
    }
    const int Width = Channels[0]->PixelsPerLine;
    int Lines = LineCount(*Channels[0]);
    for (const TFrame* Channel : Channels) {
        // Depths may differ per channel, as Sample8 reads each frame at its own; the shortest
        // channel sets the height.
        if (Channel->PixelsPerLine != Width || !LineIsLongEnough(*Channel, 1)) {
            Error = QStringLiteral("three-pass frames of different sizes");
            return {};
        }
        Lines = std::min(Lines, LineCount(*Channel));
    }
    QImage Image(Width, Lines, QImage::Format_RGB888);
    for (int Y = 0; Y < Lines; ++Y) {
        uchar* Target = Image.scanLine(Y);
        for (int C = 0; C < 3; ++C) {
            const TFrame& Frame = *Channels[C];
            const unsigned char* Source = Frame.Data.Data() + qsizetype(Y) * Frame.BytesPerLine;
            for (int X = 0; X < Width; ++X)
                Target[3 * X + C] = Sample8(Source, Frame.Depth, X);
        }
    }
    return Image;
}

} // namespace

QImage LinesSoFar(const TFrame& Frame) {
    QImage::Format Format = QImage::Format_Invalid;
    // Only layouts that can be shown without conversion get a view: 1- and 8-bit grey, and 8-bit
    // RGB; anything else, 16-bit included, gives a null image.
    if (Frame.Format == TFrameFormat::Gray && LineIsLongEnough(Frame, 1))
        Format = Frame.Depth == 1   ? QImage::Format_Mono
                 : Frame.Depth == 8 ? QImage::Format_Grayscale8
                                    : QImage::Format_Invalid;
    else if (Frame.Format == TFrameFormat::RGB && Frame.Depth == 8 && LineIsLongEnough(Frame, 3))
        Format = QImage::Format_RGB888;
    const int Lines = LineCount(Frame);
    if (Format == QImage::Format_Invalid || Lines <= 0)
        return {};
    // Read-only: a handler that paints on it gets its own copy, never the page's bytes.
    QImage View(Frame.Data.Data(), Frame.PixelsPerLine, Lines, Frame.BytesPerLine, Format);
    if (Format == QImage::Format_Mono)
        View.setColorTable(MonoColours());
    // The view points into the frame's buffer, so it is valid only until the buffer grows (realloc
    // may move it) or is taken.
    return View;
}

// Frames come by value so a single 8-bit frame can hand its bytes to the page.
QImage AssemblePage(std::vector<TFrame> Frames, QString& Error) {
    if (Frames.empty()) {
        Error = QStringLiteral("no frame");
        return {};
    }
    for (const TFrame& Frame : Frames) {
        if (Frame.Depth != 1 && Frame.Depth != 8 && Frame.Depth != 16) {
            Error = QStringLiteral("unsupported depth %1").arg(Frame.Depth);
            return {};
        }
    }
    QImage Image;
    // A lone Red, Green or Blue frame, like any layout other than one grey or one RGB frame, goes
    // to the three-pass path, which reports what is missing.
    if (Frames.size() == 1 && Frames[0].Format == TFrameFormat::Gray) {
        TFrame& Frame = Frames[0];
        if (!LineIsLongEnough(Frame, 1)) {
            Error = QStringLiteral("line shorter than its pixels");
            return {};
        }
        Image = Frame.Depth == 1 ? MonoPage(Frame, LineCount(Frame))
                                 : GrayPage(Frame, LineCount(Frame));
    } else if (Frames.size() == 1 && Frames[0].Format == TFrameFormat::RGB) {
        if (!LineIsLongEnough(Frames[0], 3)) {
            Error = QStringLiteral("line shorter than its pixels");
            return {};
        }
        Image = RgbPage(Frames[0], LineCount(Frames[0]));
    } else {
        Image = ThreePassPage(Frames, Error);
    }
    if (Image.isNull()) {
        // A null image with no reason, such as a frame with no complete line, is reported as an
        // empty page.
        if (Error.isEmpty())
            Error = QStringLiteral("empty page");
        return {};
    }
    return Image;
}

} // namespace vestla
