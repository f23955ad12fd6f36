#include "imaging/image_import.h"

#include "common/errors.h"
#include "common/shown_text.h"
#include "imaging/image_limits.h"
#include "imaging/pixel_format.h"
#include "imaging/stated_resolution.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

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

// Colours as the file means them: PDF viewers show DeviceRGB and DeviceGray pages as sRGB, so a
// picture with another profile (Adobe RGB, a grey profile of another tone curve) is converted.
// A 1-bit page stays as it is: its two colours decide whether it becomes a fax page, and black
// and white are black and white whatever the profile.
void ToSrgb(QImage& Image) {
    const QColorSpace Space = Image.colorSpace();
    if (!Space.isValid() || Space == QColorSpace(QColorSpace::SRgb) || IsOneBitPage(Image))
        return;
    Image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
}

// The user's messages, each naming the file; a page reads them without the name.
EVestlaError FileError(const QString& What, const QString& Name) {
    return EVestlaError(What + QStringLiteral(": ") + Name, What + QLatin1Char('.'));
}
EVestlaError Unreadable(const QString& Name) {
    return FileError(QStringLiteral("Gat ekki lesið skrá"), Name);
}
EVestlaError Unsupported(const QString& Name) {
    return FileError(QStringLiteral("Skrártegund ekki stutt"), Name);
}
EVestlaError Damaged(const QString& Name) {
    return FileError(QStringLiteral("Skemmd eða ófullgerð myndskrá"), Name);
}
EVestlaError TooLarge(const QString& Name) {
    return FileError(QStringLiteral("Mynd of stór fyrir minni tölvunnar"), Name);
}

// The reader's current image as a page, its header held to the limits before it is decoded.
TFilePage ReadPage(QImageReader& Reader, TEndWatchingFile& File, const QString& Name,
                   TResolution Stated) {
    if (!PictureFits(Reader.size(), Reader.imageFormat(), AvailableMemory()))
        throw TooLarge(Name);
    const bool Turned = Reader.transformation() & QImageIOHandler::TransformationRotate90;

    // Finding the format and the pages may have peeked anywhere; only the decoding counts.
    File.ForgetAskedPastEnd();
    QImage Image = Reader.read();
    if (Image.isNull()) {
        switch (Reader.error()) {
        case QImageReader::UnsupportedFormatError:
            throw Unsupported(Name);
        case QImageReader::DeviceError:
            throw Unreadable(Name);
        default:
            break;
        }
    }
    if (Image.isNull() || File.AskedPastEnd())
        throw Damaged(Name);
    ToSrgb(Image);
    return {AsPage(std::move(Image)), Turned ? TResolution{Stated.Y, Stated.X} : Stated};
}

} // namespace

void ReadPagesFromFile(const QString& FilePath, const std::function<void(TFilePage&&)>& OnPage) {
    const QString Name = ShownFileName(FilePath);
    TEndWatchingFile File(FilePath);
    if (!File.Open())
        throw Unreadable(Name);
    if (File.Size() == 0)
        throw FileError(QStringLiteral("Tóm skrá"), Name);

    QImageReader Reader(&File);
    Reader.setDecideFormatFromContent(true);
    Reader.setAutoTransform(true);
    if (!Reader.canRead())
        throw Unsupported(Name);
    const std::optional<std::vector<TResolution>> Pages =
        StatedPageResolutions(FilePath, Reader.format());
    // Qt's TIFF reader counts its pages when first asked, from where the file stands: it is
    // asked before any page is read.
    if (!Pages || (Pages->size() > 1 && Reader.imageCount() != int(Pages->size())))
        throw Damaged(Name);
    for (std::size_t Index = 0; Index < Pages->size(); ++Index) {
        if (Index > 0 && !Reader.jumpToNextImage())
            throw Damaged(Name);
        OnPage(ReadPage(Reader, File, Name, (*Pages)[Index]));
    }
}

} // namespace vestla
