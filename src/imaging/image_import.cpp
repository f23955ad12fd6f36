#include "imaging/image_import.h"

#include "common/errors.h"
#include "imaging/pixel_format.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <unistd.h>

namespace vestla {
namespace {

// The file as an image reader sees it, noting whether the reader asked for bytes past its end.
// Some decoders that meet the end early (JPEG, GIF) fill the rest of the picture and report
// success; a complete file is never read past its end.
class TEndWatchingFile final : public QFile {
public:
    using QFile::QFile;

    bool Open() {
        // Unbuffered, so every read the decoder makes arrives here as it is made.
        if (!open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        FSize = size();
        return true;
    }
    qint64 Size() const { return FSize; }
    bool AskedPastEnd() const { return FAskedPastEnd; }
    void ForgetAskedPastEnd() { FAskedPastEnd = false; }

protected:
    qint64 readData(char* Data, qint64 MaxSize) override {
        if (MaxSize > 0 && pos() >= FSize)
            FAskedPastEnd = true;
        return QFile::readData(Data, MaxSize);
    }

private:
    qint64 FSize = 0;
    bool FAskedPastEnd = false;
};

qint64 PhysicalMemory() {
    const long Pages = sysconf(_SC_PHYS_PAGES);
    const long PageSize = sysconf(_SC_PAGESIZE);
    return Pages > 0 && PageSize > 0 ? qint64(Pages) * PageSize : 0;
}

// The decoded picture and the copy the page is encoded from must both fit in memory.
bool FitsInMemory(const QImageReader& Reader) {
    const QSize Size = Reader.size();
    const qint64 Memory = PhysicalMemory();
    if (!Size.isValid() || Memory == 0)
        return true; // the reader will find out
    const int Bits =
        Reader.imageFormat() == QImage::Format_Invalid
            ? 32
            : std::max(32, int(QImage::toPixelFormat(Reader.imageFormat()).bitsPerPixel()));
    const qint64 Bytes = qint64(Size.width()) * Size.height() * Bits / 8;
    return 2 * Bytes <= Memory;
}

// Qt refuses pictures above 128 MB, less than an A4 colour page at 600 dpi; FitsInMemory takes
// the place of that limit. The limit is process-wide: it is lifted while the program loads,
// before any thread can be reading an image.
[[maybe_unused]] const bool AllocationLimitLifted = [] {
    QImageReader::setAllocationLimit(0);
    return true;
}();

QRgb OverWhite(QRgb Colour) {
    const int Alpha = qAlpha(Colour);
    const auto Mix = [Alpha](int Channel) {
        return (Channel * Alpha + 255 * (255 - Alpha) + 127) / 255;
    };
    return qRgb(Mix(qRed(Colour)), Mix(qGreen(Colour)), Mix(qBlue(Colour)));
}

bool IsGrey(QRgb Colour) {
    return qRed(Colour) == qGreen(Colour) && qGreen(Colour) == qBlue(Colour);
}

// A page the PDF writer stores as it should look: a fax page only for black and white, no
// transparency (which it would drop, leaving the colour beneath, often black).
QImage AsPage(QImage Image) {
    if (Image.colorCount() > 0) {
        QList<QRgb> Table = Image.colorTable();
        for (QRgb& Colour : Table)
            Colour = OverWhite(Colour);
        Image.setColorTable(Table);
    }
    if (IsOneBitPage(Image)) {
        const auto [Zero, One] = MonoColours(Image);
        const QRgb Black = qRgb(0, 0, 0);
        const QRgb White = qRgb(255, 255, 255);
        if ((Zero == Black && One == White) || (Zero == White && One == Black))
            return Image;
        return Image.convertToFormat(IsGrey(Zero) && IsGrey(One) ? QImage::Format_Grayscale8
                                                                 : QImage::Format_RGB888);
    }
    if (Image.hasAlphaChannel()) {
        QImage Page(Image.size(), QImage::Format_RGB32);
        Page.fill(Qt::white);
        QPainter(&Page).drawImage(0, 0, Image);
        Image = std::move(Page);
    }
    // The JPEG encoder reads 24-bit rows; made here in place, the page is never held twice
    // (importing an A4 colour page of 600 dpi peaks below 190 MiB instead of 290).
    if (Image.format() == QImage::Format_RGB32)
        Image.convertTo(QImage::Format_RGB888);
    return Image;
}

} // namespace

QImage ReadPageFromFile(const QString& FilePath) {
    const QString Name = QFileInfo(FilePath).fileName();
    TEndWatchingFile File(FilePath);
    if (!File.Open())
        throw EVestlaError(QStringLiteral("Gat ekki lesið skrá: ") + Name);
    if (File.Size() == 0)
        throw EVestlaError(QStringLiteral("Tóm skrá: ") + Name);

    QImageReader Reader(&File);
    Reader.setDecideFormatFromContent(true);
    if (!Reader.canRead())
        throw EVestlaError(QStringLiteral("Skrártegund ekki stutt: ") + Name);
    if (!FitsInMemory(Reader))
        throw EVestlaError(QStringLiteral("Mynd of stór fyrir minni tölvunnar: ") + Name);

    // Telling the format may have peeked anywhere; only the decoding counts.
    File.ForgetAskedPastEnd();
    QImage Image = Reader.read();
    if (Image.isNull()) {
        switch (Reader.error()) {
        case QImageReader::UnsupportedFormatError:
            throw EVestlaError(QStringLiteral("Skrártegund ekki stutt: ") + Name);
        case QImageReader::DeviceError:
            throw EVestlaError(QStringLiteral("Gat ekki lesið skrá: ") + Name);
        default:
            break;
        }
    }
    if (Image.isNull() || File.AskedPastEnd())
        throw EVestlaError(QStringLiteral("Skemmd eða ófullgerð myndskrá: ") + Name);
    return AsPage(std::move(Image));
}

} // namespace vestla
