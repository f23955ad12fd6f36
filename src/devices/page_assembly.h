#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <vector>

namespace vestla {

// The bytes of one frame, filled in place by the device's reads. They are not cleared as
// they grow (the device writes every byte before it counts), and a page made of one frame
// keeps them as its pixels: a page is read into memory once and never copied.
class TFrameBytes final {
public:
    TFrameBytes() = default;
    ~TFrameBytes();
    TFrameBytes(TFrameBytes&& Other) noexcept;
    TFrameBytes& operator=(TFrameBytes&& Other) noexcept;
    TFrameBytes(const TFrameBytes&) = delete;
    TFrameBytes& operator=(const TFrameBytes&) = delete;

    const unsigned char* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    // Room for at least Count more bytes after Size(); throws std::bad_alloc.
    void Reserve(std::size_t Count);
    // Where the next bytes go, and how many fit there without Reserve.
    unsigned char* End() { return FData + FSize; }
    std::size_t Free() const { return FCapacity - FSize; }
    // Count bytes were written at End().
    void Grew(std::size_t Count) { FSize += Count; }
    // An image of these bytes, which it owns from now on (they are freed with it); this
    // object is left empty. A null image, and the bytes kept, when they are too few.
    QImage TakeImage(int Width, int Height, int BytesPerLine, QImage::Format Format);

private:
    unsigned char* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

// One frame as the scanner sends it: a whole page (Gray, RGB) or one colour of it (Red,
// Green, Blue, from three-pass scanners).
enum class TFrameFormat { Gray, RGB, Red, Green, Blue };

struct TFrame final {
    TFrameFormat Format = TFrameFormat::Gray;
    int Depth = 8; // bits per sample: 1, 8 or 16
    int PixelsPerLine = 0;
    int BytesPerLine = 0;
    TFrameBytes Data; // whole lines; a partial last line is ignored
};

// The whole lines received so far of a frame that is a page by itself (1- or 8-bit grey,
// 8-bit colour), in the format AssemblePage gives its page, as a view of the frame's bytes:
// valid while the frame neither grows nor goes. A null image for other frames and before
// the first whole line.
QImage LinesSoFar(const TFrame& Frame);

// Joins the frames of one page into an image: 1-bit grey stays 1-bit (Format_Mono,
// colour 0 white, 1 black, the scanner's bits unchanged); other grey becomes
// Format_Grayscale8 and colour Format_RGB888 (16-bit samples keep their high byte). A
// single frame of 1- or 8-bit grey or 8-bit colour becomes the image without a copy, its
// line length as the scanner's. A null image and Error when the frames make no page.
QImage AssemblePage(std::vector<TFrame> Frames, QString& Error);

} // namespace vestla
