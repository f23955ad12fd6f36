#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace vestla {

// One frame as the scanner sends it: a whole page (Gray, RGB) or one colour of it (Red,
// Green, Blue, from three-pass scanners).
enum class TFrameFormat { Gray, RGB, Red, Green, Blue };

struct TFrame final {
    TFrameFormat Format = TFrameFormat::Gray;
    int Depth = 8; // bits per sample: 1, 8 or 16
    int PixelsPerLine = 0;
    int BytesPerLine = 0;
    std::vector<unsigned char> Data; // whole lines; a partial last line is ignored
};

// Joins the frames of one page into an image: 1-bit grey stays 1-bit (Format_Mono,
// colour 0 white, 1 black, the scanner's bits unchanged); other grey becomes
// Format_Grayscale8 and colour Format_RGB888 (16-bit samples keep their high byte). A null
// image and Error when the frames make no page.
QImage AssemblePage(const std::vector<TFrame>& Frames, QString& Error);

} // namespace vestla
