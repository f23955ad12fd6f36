#include "imaging/written_page.h"

#include "common/errors.h"
#include "imaging/fax_encoder.h"
#include "imaging/image_limits.h"
#include "imaging/pixel_format.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vestla {
namespace {

constexpr qint64 StreamEndSize = sizeof(ImageStreamEnd) - 1;

// No JPEG or fax coding of a page comes near the page decoded at 8 bytes a pixel; the
// allowance covers the headers of a tiny page's JPEG.
constexpr qint64 BytesPerPixelAtMost = 8;
constexpr qint64 StreamAllowance = 64 * 1024;

void CheckRecord(const TWrittenPage& Page) {
    const qint64 Pixels = qint64(Page.Pixels.width()) * Page.Pixels.height();
    const bool Sane = Page.Pixels.width() > 0 && Page.Pixels.height() > 0 &&
                      Pixels <= MaxPicturePixels && Page.DataOffset >= 0 && Page.DataLength > 0 &&
                      Page.DataLength <= Pixels * BytesPerPixelAtMost + StreamAllowance;
    if (!Sane)
        throw EVestlaError(
            QStringLiteral("Upplýsingar um síðuna eru ógildar (%1 × %2 dílar, %3 bæti) og hún "
                           "verður ekki lesin.")
                .arg(Page.Pixels.width())
                .arg(Page.Pixels.height())
                .arg(Page.DataLength));
}

// The size Pixels takes within Box, keeping its shape, never enlarged, at least a pixel a side.
QSize FittedSize(QSize Pixels, QSize Box) {
    if (Pixels.isEmpty() || Box.isEmpty())
        return {};
    if (Pixels.width() <= Box.width() && Pixels.height() <= Box.height())
        return Pixels;
    return Pixels.scaled(Box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// Adds each run of Factor pixels of Row (Channels bytes a pixel) to its column's sums.
template <int Channels> void AddRow(const uchar* Row, int Width, int Factor, quint64* Sums) {
    for (int Left = 0; Left < Width; Left += Factor, Sums += Channels) {
        const int Right = std::min(Width, Left + Factor);
        quint32 Run[Channels] = {};
        for (int X = Left; X < Right; ++X)
            for (int Channel = 0; Channel < Channels; ++Channel)
                Run[Channel] += Row[X * Channels + Channel];
        for (int Channel = 0; Channel < Channels; ++Channel)
            Sums[Channel] += Run[Channel];
    }
}

// Each 8 pixels of a 1-bit row as their 8 grey levels, by the row's byte.
using TMonoExpansion = std::array<std::array<uchar, 8>, 256>;

TMonoExpansion MonoExpansion(const QImage& Mono) {
    const std::array<QRgb, 2> Colours = MonoColours(Mono);
    const uchar Grey[2] = {uchar(qGray(Colours[0])), uchar(qGray(Colours[1]))};
    TMonoExpansion Table{};
    for (int Byte = 0; Byte < 256; ++Byte)
        for (int Bit = 0; Bit < 8; ++Bit)
            Table[std::size_t(Byte)][std::size_t(Bit)] = Grey[(Byte >> (7 - Bit)) & 1];
    return Table;
}

// The mean of every Factor × Factor block (smaller at the right and bottom edges): a cheap and
// fair first step down, after which Qt's smooth scaling has only a small image to work on.
// Page is Format_Mono (which becomes Grayscale8), Grayscale8, RGB888 or RGB32.
QImage BoxReduced(const QImage& Page, int Factor) {
    const bool Mono = Page.format() == QImage::Format_Mono;
    const int Channels = Page.depth() <= 8 ? 1 : Page.depth() / 8;
    const int Width = Page.width();
    const int Height = Page.height();
    QImage Reduced((Width + Factor - 1) / Factor, (Height + Factor - 1) / Factor,
                   Mono ? QImage::Format_Grayscale8 : Page.format());
    if (Reduced.isNull())
        return Reduced;
    std::vector<quint64> Sums(std::size_t(Reduced.width()) * std::size_t(Channels));
    std::vector<uchar> Expanded(Mono ? std::size_t(Width) + 8 : 0);
    const TMonoExpansion Table = Mono ? MonoExpansion(Page) : TMonoExpansion{};
    for (int Out = 0; Out < Reduced.height(); ++Out) {
        const int Top = Out * Factor;
        const int Bottom = std::min(Height, Top + Factor);
        std::fill(Sums.begin(), Sums.end(), 0);
        for (int Y = Top; Y < Bottom; ++Y) {
            const uchar* Row = Page.constScanLine(Y);
            if (Mono) {
                for (int Byte = 0; Byte < (Width + 7) / 8; ++Byte)
                    std::copy_n(Table[Row[Byte]].data(), 8, Expanded.data() + 8 * Byte);
                Row = Expanded.data();
            }
            if (Channels == 1)
                AddRow<1>(Row, Width, Factor, Sums.data());
            else if (Channels == 3)
                AddRow<3>(Row, Width, Factor, Sums.data());
            else
                AddRow<4>(Row, Width, Factor, Sums.data());
        }
        uchar* Target = Reduced.scanLine(Out);
        for (int X = 0; X < Reduced.width(); ++X) {
            const quint64 Count = quint64(std::min(Factor, Width - X * Factor)) * (Bottom - Top);
            for (int Channel = 0; Channel < Channels; ++Channel) {
                const std::size_t Index = std::size_t(X) * std::size_t(Channels) + Channel;
                Target[Index] = uchar((Sums[Index] + Count / 2) / Count);
            }
        }
    }
    return Reduced;
}

// A 1-pixel line on a page 16 times the thumbnail's size averages to 6 % grey, near the paper's
// white; the square root of the ink's share (25 % for that line) keeps strokes visible, as a
// print preview shows them. Black and white stay as they are.
void DarkenInk(QImage& Grey) {
    std::array<uchar, 256> Curve{};
    for (int Level = 0; Level < 256; ++Level)
        Curve[std::size_t(Level)] =
            uchar(std::lround(255.0 - 255.0 * std::sqrt((255.0 - Level) / 255.0)));
    for (int Y = 0; Y < Grey.height(); ++Y) {
        uchar* Row = Grey.scanLine(Y);
        for (int X = 0; X < Grey.width(); ++X)
            Row[X] = Curve[Row[X]];
    }
}

// Page scaled to Target, which has its shape: averaged, and a 1-bit page's ink darkened.
QImage ScaledTo(const QImage& Page, QSize Target) {
    QImage Source = Page;
    switch (Page.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
        break;
    case QImage::Format_MonoLSB:
        Source = Page.convertToFormat(QImage::Format_Mono);
        break;
    default:
        Source = Page.convertToFormat(Page.allGray() ? QImage::Format_Grayscale8
                                                     : QImage::Format_RGB888);
    }
    const bool Mono = Source.format() == QImage::Format_Mono;
    const QImage::Format Result =
        Source.depth() <= 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;

    const double Ratio = std::min(double(Source.width()) / Target.width(),
                                  double(Source.height()) / Target.height());
    // The box step leaves 2 to 3 times the target's pixels (1 to 2 below a ratio of 4), enough
    // for the smooth step to look as if it had scaled the whole page.
    if (const int Factor = Ratio < 2 ? 1 : std::max(2, int(Ratio / 2)); Factor > 1 || Mono)
        Source = BoxReduced(Source, Factor);
    if (Source.isNull())
        return {};
    if (Source.size() != Target)
        Source = Source.scaled(Target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Source.convertTo(Result);
    if (Mono)
        DarkenInk(Source);
    return Source;
}

// A failure that names the file for the user: Before + " " + File + After, and for a page
// without it.
EVestlaError FileError(const QString& Before, const QString& File, const QString& After) {
    return EVestlaError(Before % QLatin1Char(' ') % File % After, Before % After);
}

[[noreturn]] void ThrowUnreadablePage(const QString& File, const QString& Reason) {
    throw FileError(QStringLiteral("Gat ekki lesið mynd síðunnar úr skránni"), File,
                    QStringLiteral(": ") % Reason);
}

} // namespace

QByteArray ReadWrittenPageBytes(const QString& File, const TWrittenPage& Page) {
    CheckRecord(Page);
    QFile In(File);
    if (!In.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Gat ekki opnað skrána"), File,
                        QStringLiteral(": ") % In.errorString());
    const auto TooShort = [&File] {
        return FileError(QStringLiteral("Síðan fannst ekki í skránni"), File,
                         QStringLiteral(": skráin er styttri en búist var við. Skannaðu "
                                        "síðuna aftur."));
    };
    const qint64 Wanted = Page.DataLength + StreamEndSize;
    if (Page.DataOffset > In.size() - Wanted)
        throw TooShort();
    QByteArray Bytes(Wanted, Qt::Uninitialized);
    if (!In.seek(Page.DataOffset))
        throw TooShort();
    const qint64 Read = In.read(Bytes.data(), Wanted);
    if (Read < 0)
        throw FileError(QStringLiteral("Gat ekki lesið skrána"), File,
                        QStringLiteral(": ") % In.errorString());
    if (Read != Wanted)
        throw TooShort();
    if (!Bytes.endsWith(ImageStreamEnd))
        throw FileError(QStringLiteral("Síðan í skránni"), File,
                        QStringLiteral(" er ekki eins og hún var skrifuð: skránni hefur verið "
                                       "breytt. Skannaðu síðuna aftur."));
    Bytes.truncate(Page.DataLength);
    return Bytes;
}

QImage ReadWrittenPage(const QString& File, const TWrittenPage& Page, QSize Fit) {
    if (Fit.isEmpty())
        return {};
    const QByteArray Bytes = ReadWrittenPageBytes(File, Page);
    const QSize Target = FittedSize(Page.Pixels, Fit);
    if (Page.Fax)
        return ScaledTo(DecodeFaxG3TwoD(Bytes, Page.Pixels), Target);

    QBuffer Buffer;
    Buffer.setData(Bytes);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader Reader(&Buffer, "jpeg");
    const QSize Stated = Reader.size();
    if (!Stated.isValid())
        ThrowUnreadablePage(File, Reader.errorString());
    if (Stated != Page.Pixels)
        ThrowUnreadablePage(File,
                            QStringLiteral("myndin er ekki af þeirri stærð sem síðan segir."));
    // Qt's JPEG reader has libjpeg decode at the smallest scale of M/8 that still covers this
    // size, which costs a fraction of a whole decode, and scales the rest smoothly.
    Reader.setScaledSize(Target);
    QImage Image = Reader.read();
    if (Image.isNull())
        ThrowUnreadablePage(File, Reader.errorString());
    return Image;
}

QImage MakeThumbnail(const QImage& Page, QSize Box) {
    const QSize Target = FittedSize(Page.size(), Box);
    if (Page.isNull() || Target.isEmpty())
        return {};
    return ScaledTo(Page, Target);
}

} // namespace vestla
