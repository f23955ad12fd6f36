#include "imaging/pdf_writer.h"

#include "common/errors.h"
#include "imaging/atomic_file.h"
#include "imaging/fax_encoder.h"
#include "imaging/pixel_format.h"
#include "imaging/written_page.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vestla {
namespace {

constexpr int CatalogObject = 1;
constexpr int PagesObject = 2;
constexpr int InfoObject = 3;
constexpr int FirstPageObject = 4;
constexpr int ObjectsPerPage = 3; // image, content stream, page

int PageObjectNumber(int PageIndex) {
    return FirstPageObject + ObjectsPerPage * PageIndex + 2;
}

QByteArray Number(qint64 Value) {
    return QByteArray::number(Value);
}

// A real number as PDF writes it: no exponent, at most four decimals, no trailing zeros.
QByteArray Real(double Value) {
    QByteArray Text = QByteArray::number(Value, 'f', 4);
    while (Text.endsWith('0'))
        Text.chop(1);
    if (Text.endsWith('.'))
        Text.chop(1);
    return Text;
}

// Files without a resolution are taken as scanned at the usual office resolution.
constexpr int AssumedDpi = 300;

// A PDF date (UTC) for the page's private data.
QByteArray PdfDate(const QDateTime& Time) {
    return "(D:" + Time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z)";
}

// A PDF text string: a literal for printable ASCII, otherwise UTF-16BE with a byte order
// mark, which every reader takes.
QByteArray TextString(const QString& Text) {
    bool Ascii = true;
    for (const QChar Char : Text)
        Ascii = Ascii && Char.unicode() >= 0x20 && Char.unicode() < 0x7f;
    if (Ascii) {
        QByteArray Literal = "(";
        for (const char Char : Text.toLatin1()) {
            if (Char == '(' || Char == ')' || Char == '\\')
                Literal += '\\';
            Literal += Char;
        }
        return Literal + ')';
    }
    QByteArray Hex = "<FEFF";
    for (const QChar Char : Text)
        Hex += QByteArray::number(Char.unicode() | 0x10000, 16).mid(1).toUpper();
    return Hex + '>';
}

QByteArray RandomHex16() {
    quint32 Words[4];
    QRandomGenerator::global()->fillRange(Words);
    return QByteArray(reinterpret_cast<const char*>(Words), sizeof(Words)).toHex();
}

// The image of one page, ready for its XObject.
struct TPageImage {
    QByteArray Dictionary; // entries other than /Length
    TBytePieces Data;
    bool Fax = false;
};

TPageImage EncodePage(const QImage& Page, const TJpegSettings& Jpeg) {
    const QByteArray Size = "/Width " + Number(Page.width()) + " /Height " + Number(Page.height());
    if (IsOneBitPage(Page)) {
        return {"/Type /XObject /Subtype /Image " + Size +
                    " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
                    // libtiff writes no end-of-block code; readers that trust the default
                    // (true) lose the last row otherwise (pdf.js).
                    " /DecodeParms << /K 1 /EndOfLine true /EndOfBlock false /Columns " +
                    Number(Page.width()) + " /Rows " + Number(Page.height()) + " >>",
                TBytePieces(EncodeFaxG3TwoD(Page)), true};
    }
    const char* ColourSpace =
        Jpeg.ColourSpace == TJpegColourSpace::Colour ? "/DeviceRGB" : "/DeviceGray";
    return {"/Type /XObject /Subtype /Image " + Size + " /ColorSpace " + ColourSpace +
                " /BitsPerComponent 8 /Filter /DCTDecode",
            EncodeJpeg(Page, Jpeg), false};
}

} // namespace

TPageExtent PageExtent(QSize Pixels, const TPageSize& Size) {
    TPageExtent Extent{double(Pixels.width()), double(Pixels.height())};
    if (Size.FromResolution) {
        const TResolution Dpi =
            Size.Resolution.Known() ? Size.Resolution : TResolution{AssumedDpi, AssumedDpi};
        Extent = {Extent.Width * 72 / Dpi.X, Extent.Height * 72 / Dpi.Y};
    }
    if (const double Longest = std::max(Extent.Width, Extent.Height); Longest > LargestPageSide) {
        const double Scale = LargestPageSide / Longest;
        Extent = {std::min(LargestPageSide, Extent.Width * Scale),
                  std::min(LargestPageSide, Extent.Height * Scale)};
    }
    return Extent;
}

TPdfWriter::TPdfWriter(const QString& FilePath, TPdfDocumentInfo Info)
    : FFilePath(FilePath), FInfo(std::move(Info)), FFile(std::make_unique<TAtomicFile>(FilePath)),
      FObjectOffsets(FirstPageObject, 0) {
    // The second line's high bytes mark the file as binary for transfer programs.
    FFile->Write(QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    FBytesWritten = FFile->Size();
}

TPdfWriter::~TPdfWriter() {
    if (FPending.valid())
        FPending.wait(); // its error, if any, dies with the document
}

void TPdfWriter::CheckOpen() const {
    if (FClosed)
        throw std::logic_error("TPdfWriter: page added after Close");
}

struct TPdfWriter::TEncodedPage {
    TPageImage Image;
    QSize Pixels;
    TPageSize Size;
    int QuarterTurns = 0; // clockwise, as the page's /Rotate
};

void TPdfWriter::AddPage(const QImage& Page, const TJpegSettings& Jpeg, const TPageSize& Size) {
    CheckOpen();
    Flush();
    WritePage(*Encode(Page, Jpeg, Size));
}

void TPdfWriter::AddPageAsync(QImage Page, const TJpegSettings& Jpeg, const TPageSize& Size) {
    CheckOpen();
    // The page before is on disk and its JPEG gone before this page's JPEG is made.
    Flush();
    std::unique_ptr<TEncodedPage> Encoded = Encode(Page, Jpeg, Size);
    Page = QImage(); // the pixels go before the device reads the next page
    FPending = std::async(std::launch::async, [this, Encoded = std::move(Encoded)]() mutable {
        // The JPEG goes once written, not with the future that reports the write.
        const std::unique_ptr<TEncodedPage> Written = std::move(Encoded);
        WritePage(*Written);
    });
}

void TPdfWriter::CopyPage(const QString& SourceFile, const TWrittenPage& Page, int QuarterTurns) {
    CheckOpen();
    Flush();
    // Read whole and checked before anything is written: a page that cannot be read leaves
    // nothing of it in the file.
    TBytePieces Data(ReadWrittenPageBytes(SourceFile, Page));
    WritePage(TEncodedPage{
        {Page.ImageDictionary, std::move(Data), Page.Fax}, Page.Pixels, Page.Size, QuarterTurns});
}

QString TPdfWriter::WorkingFile() const {
    return FClosed ? FFilePath : FFile->TemporaryPath();
}

void TPdfWriter::Flush() {
    if (FPending.valid())
        std::future<void>(std::move(FPending)).get();
}

void TPdfWriter::BeginObject(int ObjectNumber) {
    if (FObjectOffsets.size() <= std::size_t(ObjectNumber))
        FObjectOffsets.resize(std::size_t(ObjectNumber) + 1, 0);
    FObjectOffsets[std::size_t(ObjectNumber)] = FFile->Size();
    FFile->Write(Number(ObjectNumber) + " 0 obj\n");
}

std::unique_ptr<TPdfWriter::TEncodedPage>
TPdfWriter::Encode(const QImage& Page, const TJpegSettings& Jpeg, const TPageSize& Size) {
    if (Page.isNull() || Page.width() <= 0 || Page.height() <= 0)
        throw EVestlaError(QStringLiteral("Síðan er tóm og verður ekki skrifuð í PDF-skrána."));
    return std::make_unique<TEncodedPage>(TEncodedPage{EncodePage(Page, Jpeg), Page.size(), Size});
}

// Encoding came first: a page that fails to encode leaves nothing of it in the file.
void TPdfWriter::WritePage(const TEncodedPage& Page) {
    const TPageImage& Image = Page.Image;
    const TPageSize& Size = Page.Size;
    const int PageIndex = FPageCount.load();
    const int ImageObject = PageObjectNumber(PageIndex) - 2;
    const int ContentObject = ImageObject + 1;
    const TPageExtent Extent = PageExtent(Page.Pixels, Size);
    const QByteArray Width = Real(Extent.Width);
    const QByteArray Height = Real(Extent.Height);
    const QByteArray Content = "q " + Width + " 0 0 " + Height + " 0 0 cm /Im0 Do Q\n";
    const int Rotation = (Page.QuarterTurns % 4 + 4) % 4 * 90;
    const QByteArray Rotate = Rotation ? " /Rotate " + Number(Rotation) : QByteArray();
    QByteArray PrivateData;
    if (Size.Resolution.Known()) {
        // Readers have no place for a page's resolution; PieceInfo is where an application
        // keeps its own data with a page, so tools can still find what the page was
        // scanned at.
        const QByteArray Modified = PdfDate(QDateTime::currentDateTimeUtc());
        PrivateData = " /LastModified " + Modified +
                      " /PieceInfo << /VestlaRozedu << /LastModified " + Modified +
                      " /Private << /Resolution [" + Number(Size.Resolution.X) + " " +
                      Number(Size.Resolution.Y) + "] >> >> >>";
    }

    BeginObject(ImageObject);
    FFile->Write("<< " + Image.Dictionary + " /Length " + Number(Image.Data.Size()) +
                 " >>\nstream\n");
    const qint64 DataOffset = FFile->Size();
    Image.Data.ForEach(
        [this](const char* Data, qsizetype Length) { FFile->Write(Data, std::size_t(Length)); });
    FFile->Write(QByteArray(ImageStreamEnd) + "\nendobj\n");

    BeginObject(ContentObject);
    FFile->Write("<< /Length " + Number(Content.size()) + " >>\nstream\n" + Content +
                 "\nendstream\nendobj\n");

    BeginObject(PageObjectNumber(PageIndex));
    FFile->Write("<< /Type /Page /Parent " + Number(PagesObject) + " 0 R /MediaBox [0 0 " + Width +
                 " " + Height + "] /Resources << /XObject << /Im0 " + Number(ImageObject) +
                 " 0 R >> >> /Contents " + Number(ContentObject) + " 0 R" + Rotate + PrivateData +
                 " >>\nendobj\n");

    FBytesWritten = FFile->Size();
    ++FPageCount;
    if (OnPageWritten)
        OnPageWritten(PageIndex, TWrittenPage{Image.Dictionary, DataOffset, Image.Data.Size(),
                                              Page.Pixels, Size, Image.Fax});
}

void TPdfWriter::Close() {
    if (FClosed)
        return;
    Flush();
    const int Pages = FPageCount.load();

    BeginObject(CatalogObject);
    FFile->Write("<< /Type /Catalog /Pages " + Number(PagesObject) + " 0 R >>\nendobj\n");

    BeginObject(PagesObject);
    QByteArray Kids;
    Kids.reserve(Pages * 10);
    for (int Page = 0; Page < Pages; ++Page)
        Kids += Number(PageObjectNumber(Page)) + " 0 R ";
    FFile->Write("<< /Type /Pages /Kids [" + Kids + "] /Count " + Number(Pages) + " >>\nendobj\n");

    BeginObject(InfoObject);
    FFile->Write("<< /Title " + TextString(FInfo.Title) + " /Creator " + TextString(FInfo.Creator) +
                 " >>\nendobj\n");

    const qint64 XrefOffset = FFile->Size();
    const int Size = int(FObjectOffsets.size());
    QByteArray Xref = "xref\n0 " + Number(Size) + "\n0000000000 65535 f \n";
    Xref.reserve(Xref.size() + 20 * Size);
    for (int Object = 1; Object < Size; ++Object)
        Xref += QByteArray::number(FObjectOffsets[std::size_t(Object)]).rightJustified(10, '0') +
                " 00000 n \n";
    FFile->Write(Xref);
    const QByteArray Id = "<" + RandomHex16() + ">";
    FFile->Write("trailer\n<< /Size " + Number(Size) + " /Root " + Number(CatalogObject) +
                 " 0 R /Info " + Number(InfoObject) + " 0 R /ID [" + Id + " " + Id +
                 "] >>\nstartxref\n" + Number(XrefOffset) + "\n%%EOF\n");
    FFile->Commit();
    FBytesWritten = FFile->Size();
    FClosed = true;
}

} // namespace vestla
