/*
 * Tests the PDF writer by writing real files into a fresh temporary folder for each test, then
 * checking them with qpdf and the PDF helper tools: the information texts, page sizes in points,
 * how each image is encoded, and the decoded pixels. Pages come from the test image helpers and go
 * in through AddPage, AddPageAsync or both. Flush and Close end each document. The tests also
 * expect the writer to stream into a partial file that takes its real name only at Close, and to
 * remove that file when it is dropped or a write fails. TFullDiskTest lowers the process file-size
 * limit so that writes fail partway through a document.
 */
#include "common/errors.h"
#include "imaging/jpeg_bands.h"
#include "imaging/pdf_writer.h"
#include "pdf_test_helpers.h"
#include "pdf_tools.h"
#include "test_images.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace vestla {
namespace {

using namespace vestla::test;

// Each test gets its own QTemporaryDir, created with the fixture and deleted with it, so a file
// left behind by one test never shows up in another.
class TPdfWriterTest : public ::testing::Test {
protected:
    QString PathOf(const QString& Name) const { return Folder.filePath(Name); }
    // Hidden files are listed too, so a partial file the writer keeps under some other name is
    // counted whatever that name is. Sorting by name makes the result comparable with a
    // QStringList.
    QStringList FilesInFolder() const {
        return QDir(Folder.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // qpdf --check exits with 0 only for a file it can parse; otherwise its output and errors are
    // printed with the failure.
    static void ExpectValidPdf(const QString& Path) {
        const TToolRun Check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), Path});
        EXPECT_EQ(Check.ExitCode, 0) << Str(Check.Output) << Str(Check.Errors);
    }

    QTemporaryDir Folder;
};

// One document holds every case as its own page, so each page's listing is checked against its own
// row, in order.
TEST_F(TPdfWriterTest, EveryPageFormatBecomesTheRightImage) {
    QImage Grey8 = ColourPage(70, 50).convertToFormat(QImage::Format_Grayscale8);
    QImage Grey16 = Grey8.convertToFormat(QImage::Format_Grayscale16);
    struct Case {
        const char* Name;
        QImage Page;
        TJpegSettings Jpeg;
        const char* Encoding;
        const char* ColourSpace;
        int Bits;
    };
    // The expected columns show that the JPEG settings, not the page's format, choose gray or rgb:
    // a grey page with the colour setting still becomes rgb. With FromPrefs, 24 and 1 bits per
    // pixel give rgb, while 0 and -1 give gray. Out-of-range qualities must still produce a page.
    const Case Cases[] = {
        {"colour page, colour setting", ColourPage(61, 40), TJpegSettings::FromPrefs(24, 90),
         "jpeg", "rgb", 8},
        {"colour page, SaveBitsPerPixel 0", ColourPage(62, 41), TJpegSettings::FromPrefs(0, 90),
         "jpeg", "gray", 8},
        {"colour page, SaveBitsPerPixel 1", ColourPage(63, 42), TJpegSettings::FromPrefs(1, 90),
         "jpeg", "rgb", 8},
        {"colour page, SaveBitsPerPixel -1", ColourPage(64, 43), TJpegSettings::FromPrefs(-1, 90),
         "jpeg", "gray", 8},
        {"grey page, colour setting", Grey8, Colour, "jpeg", "rgb", 8},
        {"grey page, grey setting", Grey8.copy(0, 0, 65, 44), Grey, "jpeg", "gray", 8},
        {"grey 16-bit page", Grey16.copy(0, 0, 66, 45), Grey, "jpeg", "gray", 8},
        {"palette page", ColourPage(67, 46).convertToFormat(QImage::Format_Indexed8), Colour,
         "jpeg", "rgb", 8},
        {"rgb32 page", ColourPage(68, 47).convertToFormat(QImage::Format_RGB32), Colour, "jpeg",
         "rgb", 8},
        {"argb32 page, grey", ColourPage(69, 48).convertToFormat(QImage::Format_ARGB32), Grey,
         "jpeg", "gray", 8},
        {"quality 1", ColourPage(40, 30), TJpegSettings::FromPrefs(24, 1), "jpeg", "rgb", 8},
        {"quality 0 is clamped", ColourPage(41, 30), TJpegSettings::FromPrefs(24, 0), "jpeg", "rgb",
         8},
        {"quality 150 is clamped", ColourPage(42, 30), TJpegSettings::FromPrefs(24, 150), "jpeg",
         "rgb", 8},
        // 1-bit pages are fax pages whatever the JPEG settings.
        {"1-bit scanner page, colour setting", NoiseMono(75, 33, 1, ScannerMonoTable()), Colour,
         "ccitt", "gray", 1},
        {"1-bit Qt page, grey setting", NoiseMono(76, 34, 2, {Black, White}), Grey, "ccitt", "gray",
         1},
        {"1-bit LSB page",
         NoiseMono(77, 35, 3, ScannerMonoTable()).convertToFormat(QImage::Format_MonoLSB), Colour,
         "ccitt", "gray", 1},
        {"A4 at 300 dpi, colour", ColourPage(2480, 3508), TJpegSettings::FromPrefs(24, 100), "jpeg",
         "rgb", 8},
        {"A4 at 300 dpi, 1-bit", TextLikeMono(2480, 3508, 4), Colour, "ccitt", "gray", 1},
    };
    // Derived from the array, so adding a row needs no other change here (18 rows now).
    const int Count = int(std::size(Cases));
    const QString Path = PathOf(QStringLiteral("DUVIR_1.pdf"));
    {
        TPdfWriter Writer(Path);
        for (const Case& Row : Cases)
            Writer.AddPage(Row.Page, Row.Jpeg);
        // AddPage is synchronous, so every page is already counted before Close.
        EXPECT_EQ(Writer.PageCount(), Count);
        Writer.Close();
    }
    ExpectValidPdf(Path);
    // map::at throws when a key is missing, so a document without Title or Creator fails the test
    // with an exception rather than a comparison. With only a path given, these default texts are
    // expected, and no Producer or Author entry.
    const std::map<QString, QString> Info = PdfInfo(Path);
    EXPECT_EQ(Str(Info.at(QStringLiteral("Title"))), "Davuvi Vuvedor");
    EXPECT_EQ(Str(Info.at(QStringLiteral("Creator"))), "Dornika hf, Davuvi Vuvedor");
    EXPECT_EQ(Info.count(QStringLiteral("Producer")), 0u);
    EXPECT_EQ(Info.count(QStringLiteral("Author")), 0u);
    EXPECT_EQ(Info.at(QStringLiteral("Pages")).toInt(), Count);

    // With no page size given, a page is expected to measure one point per pixel, so the sizes
    // equal the pixel sizes.
    const std::vector<QSizeF> Sizes = PdfPageSizes(Path, Count);
    const std::vector<TListedImage> Images = PdfImages(Path);
    ASSERT_EQ(int(Sizes.size()), Count);
    ASSERT_EQ(int(Images.size()), Count);
    for (int Index = 0; Index < Count; ++Index) {
        const Case& Row = Cases[Index];
        EXPECT_EQ(Sizes[Index], QSizeF(Row.Page.size())) << Row.Name;
        // The image listing numbers pages from 1.
        EXPECT_EQ(Images[Index].Page, Index + 1) << Row.Name;
        EXPECT_EQ(Images[Index].Width, Row.Page.width()) << Row.Name;
        EXPECT_EQ(Images[Index].Height, Row.Page.height()) << Row.Name;
        EXPECT_EQ(Str(Images[Index].Encoding), Row.Encoding) << Row.Name;
        EXPECT_EQ(Str(Images[Index].Colour), Row.ColourSpace) << Row.Name;
        EXPECT_EQ(Images[Index].BitsPerComponent, Row.Bits) << Row.Name;
    }
}

// A fax page must decode to exactly the source's black and white, whichever colour table the
// source uses. That includes Qt's table, in which index 0 is black, and a table of near-grey
// entries.
TEST_F(TPdfWriterTest, FaxPagesDecodeToTheExactPixels) {
    QImage Striped(64, 16, QImage::Format_Mono);
    Striped.setColorTable(ScannerMonoTable());
    // (X / 3 + Y) % 2 gives runs of three pixels that alternate and shift by one each row: row 0
    // has X 0 to 2 at index 0 and 3 to 5 at index 1, and row 1 starts with index 1.
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 64; ++X)
            Striped.setPixel(X, Y, (X / 3 + Y) % 2);
    QImage Black1x1(1, 1, QImage::Format_Mono);
    Black1x1.setColorTable(ScannerMonoTable());
    // Index 1 is black in the scanner table, so this is a single black pixel.
    Black1x1.fill(1);
    QImage AllWhite(33, 9, QImage::Format_Mono);
    AllWhite.setColorTable(ScannerMonoTable());
    AllWhite.fill(0);
    QImage AllBlackQt(40, 7, QImage::Format_Mono); // Qt's table: index 0 black
    AllBlackQt.setColorTable({Black, White});
    AllBlackQt.fill(0);
    // Format_Mono rows are padded to 32 bits, so each 29-pixel row carries 3 bits past its last
    // pixel. Setting them to ones checks that they never reach the page.
    QImage WhitePadding = NoiseMono(29, 11, 7, ScannerMonoTable());
    FillRowPadding(WhitePadding, 0xff);

    struct Case {
        const char* Name;
        QImage Page;
    };
    const Case Cases[] = {
        {"noise, scanner table", NoiseMono(101, 57, 11, ScannerMonoTable())},
        {"noise, Qt table", NoiseMono(99, 31, 12, {Black, White})},
        {"noise, grey table entries",
         NoiseMono(64, 20, 13, {qRgb(230, 230, 230), qRgb(30, 30, 30)})},
        {"noise, LSB",
         NoiseMono(45, 13, 14, ScannerMonoTable()).convertToFormat(QImage::Format_MonoLSB)},
        {"padding bits set", WhitePadding},
        {"stripes", Striped},
        {"one black pixel", Black1x1},
        {"all white", AllWhite},
        {"all black, Qt table", AllBlackQt},
        {"text-like letter page", TextLikeMono(1240, 1754, 15)},
    };
    const QString Path = PathOf(QStringLiteral("fax.pdf"));
    {
        TPdfWriter Writer(Path);
        for (const Case& Row : Cases)
            Writer.AddPage(Row.Page, Colour);
        Writer.Close();
    }
    const std::vector<QImage> Decoded = DecodedPdfImages(Path, PathOf(QStringLiteral("out")));
    ASSERT_EQ(Decoded.size(), std::size(Cases));
    for (std::size_t Index = 0; Index < Decoded.size(); ++Index) {
        const Case& Row = Cases[Index];
        ASSERT_EQ(Decoded[Index].size(), Row.Page.size()) << Row.Name;
        int Wrong = 0;
        for (int Y = 0; Y < Row.Page.height(); ++Y)
            for (int X = 0; X < Row.Page.width(); ++X)
                Wrong += IsDark(Decoded[Index].pixel(X, Y)) != IsDark(Row.Page.pixel(X, Y));
        EXPECT_EQ(Wrong, 0) << Row.Name;
    }
}

// JPEG is lossy, so each page passes if its mean absolute error stays below 3 on the 0 to 255
// scale at quality 95.
TEST_F(TPdfWriterTest, JpegPagesDecodeCloseToTheSource) {
    const QImage Source = ColourPage(96, 64);
    struct Case {
        const char* Name;
        TJpegSettings Jpeg;
    };
    const Case Cases[] = {{"colour", {TJpegColourSpace::Colour, 95}},
                          {"grey", {TJpegColourSpace::Grey, 95}}};
    const QString Path = PathOf(QStringLiteral("jpeg.pdf"));
    {
        TPdfWriter Writer(Path);
        for (const Case& Row : Cases)
            Writer.AddPage(Source, Row.Jpeg);
        Writer.Close();
    }
    const std::vector<QImage> Decoded = DecodedPdfImages(Path, PathOf(QStringLiteral("out")));
    ASSERT_EQ(Decoded.size(), std::size(Cases));
    for (std::size_t Index = 0; Index < Decoded.size(); ++Index) {
        const Case& Row = Cases[Index];
        // The grey page is compared with the source's BT.601 luma, not with qGray of the source,
        // because qGray weighs the channels differently.
        const bool IsGrey = Row.Jpeg.ColourSpace == TJpegColourSpace::Grey;
        ASSERT_EQ(Decoded[Index].size(), Source.size()) << Row.Name;
        double Error = 0;
        for (int Y = 0; Y < Source.height(); ++Y)
            for (int X = 0; X < Source.width(); ++X) {
                const QRgb Want = Source.pixel(X, Y);
                const QRgb Got = Decoded[Index].pixel(X, Y);
                if (IsGrey) {
                    // JPEG's luminance weights (ITU-R BT.601).
                    const double Luma =
                        0.299 * qRed(Want) + 0.587 * qGreen(Want) + 0.114 * qBlue(Want);
                    Error += std::abs(qGray(Got) - Luma);
                } else {
                    Error +=
                        (std::abs(qRed(Got) - qRed(Want)) + std::abs(qGreen(Got) - qGreen(Want)) +
                         std::abs(qBlue(Got) - qBlue(Want))) /
                        3.0;
                }
            }
        // The error is averaged over all 96 × 64 = 6144 pixels. For colour, each pixel's error is
        // already the mean of its three channels.
        const double Mean = Error / (Source.width() * Source.height());
        EXPECT_LT(Mean, 3.0) << Row.Name;
    }
}

// A page large enough to be encoded in bands at once, its bands written one after the other,
// reads back through another reader as the page encoded whole.
TEST_F(TPdfWriterTest, ALargeJpegPageReadsBackAsThePageEncodedWhole) {
    const QImage Source = ColourPage(1300, 1800);
    const TJpegSettings Settings{TJpegColourSpace::Colour, 100};
    const QString Path = PathOf(QStringLiteral("large.pdf"));
    {
        TPdfWriter Writer(Path);
        Writer.AddPage(Source, Settings);
        Writer.Close();
    }
    ExpectValidPdf(Path);
    const std::vector<QImage> Decoded = DecodedPdfImages(Path, PathOf(QStringLiteral("out")));
    ASSERT_EQ(Decoded.size(), 1u);
    // The reference is the same page passed through EncodeJpegInBands with 1 as its band argument,
    // joined and decoded by Qt.
    const QImage Whole = QImage::fromData(EncodeJpegInBands(Source, Settings, 1).Joined(), "JPEG");
    // Exact equality after converting both to RGB888, so any seam or mismatch between bands would
    // fail the test.
    EXPECT_TRUE(Decoded[0].convertToFormat(QImage::Format_RGB888) ==
                Whole.convertToFormat(QImage::Format_RGB888));
}

// Each page is on disk as soon as it is added; the writer keeps nothing of it but its
// object offsets. The file appears under its name only at Close.
TEST_F(TPdfWriterTest, ManyPagesStreamToDisk) {
    const QString Path = PathOf(QStringLiteral("many.pdf"));
    constexpr int Pages = 200;
    TPdfWriter Writer(Path);
    // Right after construction, exactly one file exists: the partial file. The final name stays
    // absent until Close.
    ASSERT_EQ(FilesInFolder().size(), 1);
    // The partial file's name is not known to the test, so it is taken from the folder listing.
    const QString Partial = PathOf(FilesInFolder().first());
    qint64 Previous = Writer.BytesWritten();
    for (int Page = 0; Page < Pages; ++Page) {
        // Even pages are JPEG and odd pages are fax, with widths cycling through 30 to 36, so both
        // encoders stream their output.
        if (Page % 2 == 0)
            Writer.AddPage(ColourPage(30 + Page % 7, 20), Grey);
        else
            Writer.AddPage(NoiseMono(40, 10 + Page % 5, quint32(Page), ScannerMonoTable()), Grey);
        ASSERT_EQ(Writer.PageCount(), Page + 1);
        ASSERT_GT(Writer.BytesWritten(), Previous) << "page " << Page;
        // A partial file exactly as long as BytesWritten means that no part of any page waits in a
        // buffer.
        ASSERT_EQ(QFileInfo(Partial).size(), Writer.BytesWritten()) << "page " << Page;
        Previous = Writer.BytesWritten();
    }
    EXPECT_FALSE(QFileInfo::exists(Path));
    Writer.Close();
    // After Close the partial file is gone, and only the final name remains.
    EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("many.pdf")});
    EXPECT_EQ(QFileInfo(Path).size(), Writer.BytesWritten());
    ExpectValidPdf(Path);
    EXPECT_EQ(PdfInfo(Path).at(QStringLiteral("Pages")).toInt(), Pages);
    const std::vector<QSizeF> Sizes = PdfPageSizes(Path, Pages);
    ASSERT_EQ(int(Sizes.size()), Pages);
    // Page 199 is odd, so it is the fax page 40 wide and 10 + 199 % 5 = 14 high.
    EXPECT_EQ(Sizes[199], QSizeF(40, 10 + 199 % 5));
}

// While the device reads the next page, the writer holds no more than the page it writes:
// AddPageAsync returns with the page's pixels let go, and the page reaches the file with no
// further call, so its JPEG does not wait for the next page either.
TEST_F(TPdfWriterTest, AnAsyncPageLetsItsPixelsGoAndReachesTheFileByItself) {
    TPdfWriter Writer(PathOf(QStringLiteral("by-itself.pdf")));
    const QString Partial = PathOf(FilesInFolder().first());
    const QImage Source = ColourPage(300, 200);
    for (int Page = 0; Page < 3; ++Page) {
        // The pixels are copied into a buffer the test owns. The QImage below wraps that buffer
        // with a cleanup function, which Qt calls once no image shares it any more, setting
        // Released.
        std::vector<uchar> Bytes(Source.constBits(), Source.constBits() + Source.sizeInBytes());
        std::atomic<bool> Released{false};
        QImage Pixels(
            Bytes.data(), Source.width(), Source.height(), Source.bytesPerLine(), Source.format(),
            [](void* Flag) { static_cast<std::atomic<bool>*>(Flag)->store(true); }, &Released);
        Writer.AddPageAsync(std::move(Pixels), Colour);
        // Released is true the moment AddPageAsync returns, which means the writer kept no image
        // sharing the page's buffer.
        EXPECT_TRUE(Released) << "page " << Page;
        // Polls for up to 30 seconds, calling nothing on the writer but PageCount, so the page
        // must finish without Flush or a next page.
        QDeadlineTimer Deadline(std::chrono::seconds(30));
        while (Writer.PageCount() <= Page && !Deadline.hasExpired())
            QThread::msleep(1);
        ASSERT_EQ(Writer.PageCount(), Page + 1);
        EXPECT_EQ(QFileInfo(Partial).size(), Writer.BytesWritten()) << "page " << Page;
    }
    Writer.Close();
    ExpectValidPdf(Writer.FilePath());
    EXPECT_EQ(PdfPageSizes(Writer.FilePath(), 3), std::vector<QSizeF>(3, QSizeF(300, 200)));
}

TEST_F(TPdfWriterTest, AsyncPagesKeepTheirOrder) {
    const QString Path = PathOf(QStringLiteral("async.pdf"));
    constexpr int Pages = 30;
    {
        TPdfWriter Writer(Path);
        for (int Page = 0; Page < Pages; ++Page) {
            // Every third page (Page % 3 == 2) is a fax page 50 + Page by 20; the others are
            // colour pages 50 + Page by 20 + Page. Each page therefore has its own size, which
            // reveals any reordering.
            if (Page % 3 == 2)
                Writer.AddPageAsync(NoiseMono(50 + Page, 20, quint32(Page), ScannerMonoTable()),
                                    Colour);
            else
                Writer.AddPageAsync(ColourPage(50 + Page, 20 + Page), Colour);
            // The page just handed over may still be in flight.
            EXPECT_GE(Writer.PageCount(), Page);
            // At most one page may be in flight. Right after page 5 is handed over, 5 or 6 pages
            // may be counted, never 7.
            EXPECT_LE(Writer.PageCount(), Page + 1);
        }
        // Flush is expected to return only once every page handed over is counted.
        Writer.Flush();
        EXPECT_EQ(Writer.PageCount(), Pages);
        Writer.AddPage(ColourPage(10, 10), Grey); // mixing both ways keeps the order
        Writer.Close();
        // PageCount still answers after Close and includes the synchronous page added last.
        EXPECT_EQ(Writer.PageCount(), Pages + 1);
    }
    ExpectValidPdf(Path);
    const std::vector<QSizeF> Sizes = PdfPageSizes(Path, Pages + 1);
    ASSERT_EQ(int(Sizes.size()), Pages + 1);
    for (int Page = 0; Page < Pages; ++Page) {
        const QSizeF Want = Page % 3 == 2 ? QSizeF(50 + Page, 20) : QSizeF(50 + Page, 20 + Page);
        EXPECT_EQ(Sizes[Page], Want) << "page " << Page;
    }
    EXPECT_EQ(Sizes[Pages], QSizeF(10, 10));
}

TEST_F(TPdfWriterTest, UnwritablePathsFailAtOnceWithTheirName) {
    // A plain file used as if it were a folder, for the second case.
    const QString AFile = PathOf(QStringLiteral("plain-file"));
    {
        QFile Plain(AFile);
        ASSERT_TRUE(Plain.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* Name;
        QString Path;
    };
    const Case Cases[] = {
        {"missing folder", PathOf(QStringLiteral("no-such-folder/DUVIR_1.pdf"))},
        {"folder is a file", AFile + QStringLiteral("/DUVIR_1.pdf")},
    };
    for (const Case& Row : Cases) {
        try {
            // The constructor itself must throw, so a bad path shows up before any page is added.
            TPdfWriter Writer(Row.Path);
            ADD_FAILURE() << Row.Name << ": no error";
        } catch (const EVestlaError& Error) {
            // The message must begin with the fixed "cannot create" text and name the exact path
            // asked for.
            EXPECT_TRUE(Error.Message().startsWith(QStringLiteral("Gat ekki búið til skrána ")))
                << Row.Name << ": " << Error.what();
            EXPECT_TRUE(Error.Message().contains(Row.Path)) << Row.Name << ": " << Error.what();
        }
    }
    // Failed constructions leave nothing behind; only the plain file remains.
    EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("plain-file")});
}

// Dropping the writer without Close, even with an async page just handed over, must remove the
// partial file.
TEST_F(TPdfWriterTest, DroppedWithoutCloseLeavesNoFile) {
    {
        TPdfWriter Writer(PathOf(QStringLiteral("dropped.pdf")));
        Writer.AddPage(ColourPage(20, 20), Colour);
        Writer.AddPageAsync(ColourPage(20, 20), Colour);
    }
    EXPECT_TRUE(FilesInFolder().isEmpty()) << Str(FilesInFolder().join(QLatin1Char(' ')));
}

TEST_F(TPdfWriterTest, APageThatCannotBeEncodedLeavesTheDocumentUsable) {
    const QString Path = PathOf(QStringLiteral("usable.pdf"));
    // One pixel past the limit: 65501 wide, 1 high.
    QImage TooWide(65501, 1, QImage::Format_Grayscale8); // over JPEG's 65500 limit
    TooWide.fill(128);
    struct Case {
        const char* Name;
        QImage Page;
        const char* MessageStart;
    };
    const Case Cases[] = {
        {"null image", QImage(), "Síðan er tóm"},
        {"wider than JPEG allows", TooWide, "Gat ekki þjappað síðu sem JPEG: "},
    };
    TPdfWriter Writer(Path);
    Writer.AddPage(ColourPage(20, 20), Colour);
    for (const Case& Row : Cases) {
        // Each bad page is tried both ways. In the async case the error may surface only at Flush,
        // so Flush sits inside the try as well.
        for (const bool Async : {false, true}) {
            try {
                if (Async) {
                    Writer.AddPageAsync(Row.Page, Colour);
                    Writer.Flush();
                } else {
                    Writer.AddPage(Row.Page, Colour);
                }
                ADD_FAILURE() << Row.Name << ": no error";
            } catch (const EVestlaError& Error) {
                EXPECT_TRUE(Error.Message().startsWith(QString::fromUtf8(Row.MessageStart)))
                    << Row.Name << ": " << Error.what();
            }
        }
    }
    // After four failed attempts the document still takes pages. The failed ones leave no trace,
    // so only the 20×20 and 30×20 pages remain.
    Writer.AddPage(ColourPage(30, 20), Colour);
    Writer.Close();
    EXPECT_EQ(Writer.PageCount(), 2);
    ExpectValidPdf(Path);
    EXPECT_EQ(PdfPageSizes(Path, 2), (std::vector<QSizeF>{QSizeF(20, 20), QSizeF(30, 20)}));
}

// A full disk, forced by the file-size limit: writes fail with EFBIG as they would with
// ENOSPC.
class TFullDiskTest : public TPdfWriterTest {
protected:
    // SIGXFSZ is ignored so that passing the limit makes write fail with EFBIG instead of ending
    // the process. The soft limit is set to 64 KiB; the old limit and handler are kept for
    // TearDown.
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &FSaved), 0);
        FSavedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Limit = FSaved;
        Limit.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limit), 0);
    }
    // Restores the limit and handler so later tests in the same process can write large files
    // again.
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedSignal);
    }

private:
    rlimit FSaved{};
    void (*FSavedSignal)(int) = nullptr;
};

TEST_F(TFullDiskTest, WriteErrorsAreFinalAndLeaveNoFile) {
    for (const bool Async : {false, true}) {
        const QString Path = PathOf(QStringLiteral("full.pdf"));
        // Held in an optional so the writer can be destroyed mid-test with reset and the folder
        // checked afterwards.
        std::optional<TPdfWriter> Writer(std::in_place, Path);
        // At about 40 KB a page, the second or third page crosses the 64 KiB limit; ten attempts
        // leave room for an async error reported by a later call.
        const QImage Page = NoiseMono(400, 400, 5, ScannerMonoTable()); // about 40 KB
        std::optional<QString> Message;
        for (int Attempt = 0; Attempt < 10 && !Message; ++Attempt) {
            try {
                if (Async)
                    Writer->AddPageAsync(Page, Colour);
                else
                    Writer->AddPage(Page, Colour);
            } catch (const EVestlaError& Error) {
                Message = Error.Message();
            }
        }
        ASSERT_TRUE(Message) << "async " << Async;
        EXPECT_TRUE(Message->startsWith(QStringLiteral("Gat ekki skrifað í skrána ") + Path))
            << Str(*Message);
        // After a write error the writer is expected to refuse every further call, Close included,
        // and to stay not closed.
        EXPECT_THROW(Writer->AddPage(ColourPage(5, 5), Colour), EVestlaError);
        EXPECT_THROW(Writer->Close(), EVestlaError);
        EXPECT_FALSE(Writer->IsClosed());
        // Destroying the writer must remove the partial file. The loop's second pass reuses the
        // same Path and needs an empty folder.
        Writer.reset();
        EXPECT_TRUE(FilesInFolder().isEmpty()) << Str(FilesInFolder().join(QLatin1Char(' ')));
    }
}

// A document with no pages must still pass qpdf's check.
TEST_F(TPdfWriterTest, EmptyDocumentIsStillAPdf) {
    const QString Path = PathOf(QStringLiteral("empty.pdf"));
    TPdfWriter Writer(Path);
    Writer.Close();
    EXPECT_EQ(Writer.PageCount(), 0);
    ExpectValidPdf(Path);
}

TEST_F(TPdfWriterTest, DocumentInformationTextsAreEncoded) {
    struct Case {
        const char* Name;
        QString Text;
    };
    const Case Cases[] = {
        {"parentheses and backslash", QStringLiteral("a(b)c\\d")},
        {"Icelandic letters", QStringLiteral("Skönnun Þóru")},
    };
    for (const Case& Row : Cases) {
        const QString Path = PathOf(QString::fromUtf8(Row.Name) + QStringLiteral(".pdf"));
        // The same text is passed as both document texts, so the checks below hold whichever order
        // the writer takes them in.
        TPdfWriter Writer(Path, {Row.Text, Row.Text});
        Writer.AddPage(ColourPage(8, 8), Colour);
        Writer.Close();
        ExpectValidPdf(Path);
        const std::map<QString, QString> Info = PdfInfo(Path);
        EXPECT_EQ(Str(Info.at(QStringLiteral("Title"))), Str(Row.Text)) << Row.Name;
        EXPECT_EQ(Str(Info.at(QStringLiteral("Creator"))), Str(Row.Text)) << Row.Name;
    }
}

TEST_F(TPdfWriterTest, PagesAreSizedAsTheSettingSaysAndKeepTheirResolution) {
    // About 0.3528 mm per point. Sizes are compared in millimetres, within 0.1 mm.
    constexpr double MmPerPoint = 25.4 / 72;
    const struct {
        const char* Name;
        QSize Pixels;
        TPageSize Size;
        QSizeF ExpectedPoints;
    } Cases[] = {
        {"one point per pixel by default", {2480, 3508}, {{300, 300}, false}, {2480, 3508}},
        {"A4 at 300 dpi in its real size", {2480, 3508}, {{300, 300}, true}, {595.2, 841.92}},
        {"A4 at 600 dpi in its real size", {4960, 7016}, {{600, 600}, true}, {595.2, 841.92}},
        {"unequal resolutions", {1000, 500}, {{200, 100}, true}, {360, 360}},
        {"no resolution counts as 300 dpi", {600, 300}, {{}, true}, {144, 72}},
        {"too large for readers, by pixels", {20000, 10000}, {}, {14400, 7200}},
        {"too large for readers, by resolution", {1000, 3000}, {{10, 10}, true}, {4800, 14400}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Path = PathOf(QString::fromUtf8(Case.Name) + QStringLiteral(".pdf"));
        TPdfWriter Writer(Path);
        QImage Page(Case.Pixels, QImage::Format_Mono);
        Page.setColorTable(ScannerMonoTable());
        Page.fill(0);
        // The third argument gives the page's resolution and whether the page takes its real size
        // from it.
        Writer.AddPage(Page, Grey, Case.Size);
        Writer.Close();
        ExpectValidPdf(Path);
        const QSizeF Points = PdfPageSizes(Path, 1).at(0);
        EXPECT_NEAR(Points.width() * MmPerPoint, Case.ExpectedPoints.width() * MmPerPoint, 0.1);
        EXPECT_NEAR(Points.height() * MmPerPoint, Case.ExpectedPoints.height() * MmPerPoint, 0.1);

        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const QByteArray Recorded = "/Resolution [" + QByteArray::number(Case.Size.Resolution.X) +
                                    " " + QByteArray::number(Case.Size.Resolution.Y) + "]";
        // The resolution is expected to be recorded whenever it is known, even when the page keeps
        // one point per pixel. An unknown resolution, as in the {} rows, must leave no entry.
        EXPECT_EQ(File.readAll().contains(Recorded), Case.Size.Resolution.Known());
    }
}

} // namespace
} // namespace vestla
