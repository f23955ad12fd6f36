/*
 * Tests the records TPdfWriter reports through OnPageWritten for each page, and what is built on
 * them: ReadWrittenPage reading a page's picture back, CopyPage placing a written page into
 * another document with quarter turns, and MakeThumbnail. Pages go in through AddPage or
 * AddPageAsync, TRecords gathers the records, and Flush comes before they are counted. Records are
 * read from the writer's working file while it is open and from the final path after Close. Copies
 * are checked with qpdf, pdftoppm and the PDF helper functions run on the written files.
 * MeanDifference, WrongBlackPixels and FitsWithShape are the comparisons the tests share.
 */
#include "common/errors.h"
#include "imaging/pdf_writer.h"
#include "imaging/written_page.h"
#include "pdf_test_helpers.h"
#include "pdf_tools.h"
#include "test_images.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace vestla {
namespace {

using namespace vestla::test;

// The mean difference of two pictures of one size, over every channel of every pixel.
double MeanDifference(const QImage& A, const QImage& B) {
    // Both sides become RGB888, so each pixel is three bytes and grey, 1-bit and 32-bit pictures
    // compare alike.
    const QImage Left = A.convertToFormat(QImage::Format_RGB888);
    const QImage Right = B.convertToFormat(QImage::Format_RGB888);
    // A size mismatch or a null picture gives 255, the largest possible mean, so every EXPECT_LT
    // against it fails.
    if (Left.size() != Right.size() || Left.isNull())
        return 255;
    double Sum = 0;
    for (int Y = 0; Y < Left.height(); ++Y)
        for (int X = 0; X < Left.width() * 3; ++X)
            Sum += std::abs(Left.constScanLine(Y)[X] - Right.constScanLine(Y)[X]);
    // Divided by the channel count: two 2x1 pictures differing by 30 in one channel give 30 / 6 =
    // 5.
    return Sum / (3.0 * Left.width() * Left.height());
}

int WrongBlackPixels(const QImage& Got, const QImage& Want) {
    int Wrong = 0;
    // Loops over Want's size, so Got must be at least as large; callers assert equal sizes first.
    for (int Y = 0; Y < Want.height(); ++Y)
        for (int X = 0; X < Want.width(); ++X)
            Wrong += IsDark(Got.pixel(X, Y)) != IsDark(Want.pixel(X, Y));
    return Wrong;
}

// Within Box, touching it on one side (unless Source is smaller), with Source's shape to
// within a pixel's rounding.
::testing::AssertionResult FitsWithShape(QSize Got, QSize Source, QSize Box) {
    // An empty result fails even though it fits, so a thumbnail rounded down to zero rows is
    // caught.
    if (Got.width() > Box.width() || Got.height() > Box.height() || Got.isEmpty())
        return ::testing::AssertionFailure() << Got.width() << "x" << Got.height() << " in box";
    const bool Smaller = Source.width() <= Box.width() && Source.height() <= Box.height();
    // A source that already fits must come back at its own size, never enlarged; a larger one must
    // fill the box on at least one side.
    if (Smaller ? Got != Source : Got.width() != Box.width() && Got.height() != Box.height())
        return ::testing::AssertionFailure() << Got.width() << "x" << Got.height() << " size";
    // For a 2480x3508 source in a 150x212 box, Got 150x212 gives WidthForHeight 212 * 2480 / 3508
    // = 149.9, within one pixel of 150, so the shape passes.
    const double WidthForHeight = double(Got.height()) * Source.width() / Source.height();
    const double HeightForWidth = double(Got.width()) * Source.height() / Source.width();
    // The shape fails only when both directions are off by more than a pixel, so rounding on
    // either side is allowed.
    if (std::abs(Got.width() - WidthForHeight) > 1 && std::abs(Got.height() - HeightForWidth) > 1)
        return ::testing::AssertionFailure() << Got.width() << "x" << Got.height() << " shape";
    return ::testing::AssertionSuccess();
}

class TWrittenPageTest : public ::testing::Test {
protected:
    // Every file a test writes lies in Folder, which is removed with the fixture.
    QString PathOf(const QString& Name) const { return Folder.filePath(Name); }

    // Every record OnPageWritten gives, in the order given, from any thread.
    struct TRecords {
        // Async pages may report from another thread, so Pages is guarded by Lock.
        std::mutex Lock;
        std::vector<TWrittenPage> Pages;
        // The handler captures this, so the TRecords object must outlive any callback the writer
        // can still make.
        void Listen(TPdfWriter& Writer) {
            Writer.OnPageWritten = [this](int Index, const TWrittenPage& Page) {
                const std::lock_guard Guard(Lock);
                // The index must equal the number of records so far, so records come in page order
                // with no gap or repeat.
                EXPECT_EQ(Index, int(Pages.size()));
                Pages.push_back(Page);
            };
        }
    };

    QTemporaryDir Folder;
};

// Copying the pages of a document in another order, some turned and one left out, makes a
// document that readers show so, made of the very image bytes of the pages kept.
TEST_F(TWrittenPageTest, CopiedPagesKeepTheChosenOrderAndTurns) {
    // Encoding and ColourSpace are what PdfImages must list for the copied page. The last row
    // shows that the JPEG setting, not the picture, picks a grey colour space.
    const struct {
        const char* Name;
        QImage Image;
        TJpegSettings Jpeg;
        TPageSize Size;
        const char* Encoding;
        const char* ColourSpace;
    } Sources[] = {
        {"colour", ColourPage(120, 80), Colour, {}, "jpeg", "rgb"},
        {"grey",
         ColourPage(100, 90).convertToFormat(QImage::Format_Grayscale8),
         Grey,
         {},
         "jpeg",
         "gray"},
        {"fax", NoiseMono(160, 70, 1, ScannerMonoTable()), Colour, {}, "ccitt", "gray"},
        {"left out", ColourPage(90, 130), Colour, {}, "jpeg", "rgb"},
        {"fax at 200 dpi",
         NoiseMono(200, 100, 2, ScannerMonoTable()),
         Colour,
         {{200, 200}, true},
         "ccitt",
         "gray"},
        {"grey at 150 dpi",
         ColourPage(140, 60).convertToFormat(QImage::Format_Grayscale8),
         Grey,
         {{150, 150}, true},
         "jpeg",
         "gray"},
        {"colour, grey setting", ColourPage(110, 100), Grey, {}, "jpeg", "gray"},
    };
    // Index of the "left out" source, which no Copies row names.
    constexpr int LeftOut = 3;
    const struct {
        int Source;
        int QuarterTurns;
        int Degrees;
    } Copies[] = {{4, 0, 0}, {0, 1, 90}, {6, 2, 180}, {2, 3, 270}, {1, -1, 270}, {5, 5, 90}};
    const int CopyCount = int(std::size(Copies));

    const QString SourcePath = PathOf(QStringLiteral("scanned.pdf"));
    TPdfWriter Scanned(SourcePath);
    TRecords Written;
    Written.Listen(Scanned);
    // Pages added both ways are told of alike.
    for (std::size_t Index = 0; Index < std::size(Sources); ++Index) {
        const auto& Source = Sources[Index];
        // Odd indices go async and even ones sync, so both paths must report in the same index
        // order.
        if (Index % 2)
            Scanned.AddPageAsync(Source.Image, Source.Jpeg, Source.Size);
        else
            Scanned.AddPage(Source.Image, Source.Jpeg, Source.Size);
    }
    // The assert after this relies on Flush having delivered every page's record, async ones
    // included.
    Scanned.Flush();
    ASSERT_EQ(Written.Pages.size(), std::size(Sources));
    // Copied from the working file, as a review of the pages just scanned does.
    const QString Working = Scanned.WorkingFile();

    const QString CopyPath = PathOf(QStringLiteral("sent.pdf"));
    TRecords Copied;
    {
        TPdfWriter Copy(CopyPath);
        Copied.Listen(Copy);
        for (const auto& Row : Copies)
            Copy.CopyPage(Working, Written.Pages[std::size_t(Row.Source)], Row.QuarterTurns);
        Copy.Close();
    }
    const TToolRun Check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), CopyPath});
    EXPECT_EQ(Check.ExitCode, 0) << Str(Check.Output) << Str(Check.Errors);
    EXPECT_EQ(PdfInfo(CopyPath).at(QStringLiteral("Pages")).toInt(), CopyCount);

    // Closed only after copying; SourcePath then holds the finished document whose page sizes are
    // compared.
    Scanned.Close();
    const std::vector<QSizeF> SourceSizes = PdfPageSizes(SourcePath, int(std::size(Sources)));
    const std::vector<QSizeF> Sizes = PdfPageSizes(CopyPath, CopyCount);
    const std::vector<int> Rotations = PdfPageRotations(CopyPath, CopyCount);
    const std::vector<TListedImage> Images = PdfImages(CopyPath);
    ASSERT_EQ(SourceSizes.size(), std::size(Sources));
    ASSERT_EQ(int(Sizes.size()), CopyCount);
    ASSERT_EQ(int(Rotations.size()), CopyCount);
    ASSERT_EQ(int(Images.size()), CopyCount);

    // Rendered, a page turned a quarter lies across.
    const QString RenderPrefix = PathOf(QStringLiteral("render"));
    // At 72 dpi one rendered pixel is one PDF point, so PNG sizes compare directly with page sizes
    // in points.
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"),
                                         QStringLiteral("-png"), CopyPath, RenderPrefix});
    const QStringList Rendered =
        QDir(Folder.path()).entryList({QStringLiteral("render-*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(Rendered.size(), CopyCount);

    QFile CopyFile(CopyPath);
    ASSERT_TRUE(CopyFile.open(QIODevice::ReadOnly));
    const QByteArray CopyBytes = CopyFile.readAll();
    for (int Index = 0; Index < CopyCount; ++Index) {
        const auto& Row = Copies[Index];
        const auto& Source = Sources[Row.Source];
        const TWrittenPage& Record = Written.Pages[std::size_t(Row.Source)];
        SCOPED_TRACE(std::string("page ") + std::to_string(Index + 1) + ", " + Source.Name);
        // The page box is copied unchanged; the turn is carried only by the page's rotation,
        // checked next.
        EXPECT_EQ(Sizes[std::size_t(Index)], SourceSizes[std::size_t(Row.Source)]);
        EXPECT_EQ(Rotations[std::size_t(Index)], Row.Degrees);
        EXPECT_EQ(Images[std::size_t(Index)].Page, Index + 1);
        EXPECT_EQ(Images[std::size_t(Index)].Width, Source.Image.width());
        EXPECT_EQ(Str(Images[std::size_t(Index)].Encoding), Source.Encoding);
        EXPECT_EQ(Str(Images[std::size_t(Index)].Colour), Source.ColourSpace);
        const QSize Render = QImage(Folder.filePath(Rendered[Index])).size();
        const QSizeF Page = SourceSizes[std::size_t(Row.Source)];
        // A 90 or 270 degree turn swaps the rendered width and height.
        const QSizeF Shown = Row.Degrees % 180 ? Page.transposed() : Page;
        EXPECT_NEAR(Render.width(), Shown.width(), 1.5);
        EXPECT_NEAR(Render.height(), Shown.height(), 1.5);

        // The copy holds the source's image bytes verbatim, so the page was not re-encoded.
        EXPECT_TRUE(CopyBytes.contains(ReadWrittenPageBytes(SourcePath, Record)));
        // The copy's own records lead to the same picture.
        ASSERT_EQ(int(Copied.Pages.size()), CopyCount);
        const TWrittenPage& CopyRecord = Copied.Pages[std::size_t(Index)];
        EXPECT_EQ(CopyRecord.Pixels, Record.Pixels);
        EXPECT_EQ(CopyRecord.Fax, Record.Fax);
        // Reading the copy's record and the source's record at 64x64 must give identical pictures.
        EXPECT_TRUE(ReadWrittenPage(CopyPath, CopyRecord, QSize(64, 64)) ==
                    ReadWrittenPage(SourcePath, Record, QSize(64, 64)));
    }
    const QByteArray LeftOutBytes = ReadWrittenPageBytes(SourcePath, Written.Pages[LeftOut]);
    // The page no row chose must leave no image bytes in the copy.
    EXPECT_FALSE(CopyBytes.contains(LeftOutBytes));
    // Turns are written as readers expect them, 0 to 270, and none for a page not turned.
    std::vector<int> RotateValues;
    // Every /Rotate value in the file is gathered. The {4, 0, 0} row writes none, so five values
    // remain, with 90 twice (turns 1 and 5) and 270 twice (turns 3 and -1).
    static const QRegularExpression RotateEntry(QStringLiteral(R"(/Rotate (-?\d+))"));
    for (auto Match = RotateEntry.globalMatch(QString::fromLatin1(CopyBytes)); Match.hasNext();)
        RotateValues.push_back(Match.next().captured(1).toInt());
    std::sort(RotateValues.begin(), RotateValues.end());
    EXPECT_EQ(RotateValues, (std::vector<int>{90, 90, 180, 270, 270}));
}

// Each page's record, told while the document is still being written, reads back as the
// picture written, from the working file and from the finished one.
TEST_F(TWrittenPageTest, RecordsReadBackAsThePagesWritten) {
    QImage BlackPixel(1, 1, QImage::Format_Mono);
    BlackPixel.setColorTable(ScannerMonoTable());
    // Index 1 of the scanner table is black, so this one pixel is ink.
    BlackPixel.fill(1);
    const struct {
        const char* Name;
        QImage Image;
        TJpegSettings Jpeg;
        bool Async;
        bool Fax;
    } Cases[] = {
        {"colour", ColourPage(640, 480), Colour, false, false},
        {"grey, async", ColourPage(300, 500).convertToFormat(QImage::Format_Grayscale8), Grey, true,
         false},
        {"fax, scanner table", NoiseMono(301, 157, 3, ScannerMonoTable()), Colour, false, true},
        {"fax, Qt table, async", NoiseMono(99, 31, 4, {Black, White}), Colour, true, true},
        {"fax, LSB",
         NoiseMono(45, 13, 5, ScannerMonoTable()).convertToFormat(QImage::Format_MonoLSB), Colour,
         false, true},
        {"fax, letter", TextLikeMono(1240, 1754, 6), Grey, true, true},
        {"fax, one black pixel", BlackPixel, Colour, false, true},
        {"colour, async", ColourPage(333, 222), Colour, true, false},
    };
    const int Count = int(std::size(Cases));
    const QString Path = PathOf(QStringLiteral("records.pdf"));
    TPdfWriter Writer(Path);
    const QString Working = Writer.WorkingFile();
    // While the writer is open, pages go to a working file separate from the final path.
    EXPECT_NE(Working, Path);
    TRecords Written;
    std::vector<QString> ReadInCallback; // what went wrong, for each page
    // Reads each page back from the working file inside the callback, while later pages may still
    // be written. Failures are recorded under the shared lock and checked after Flush on the test
    // thread.
    Writer.OnPageWritten = [&](int Index, const TWrittenPage& Page) {
        QString Failure;
        try {
            if (ReadWrittenPage(Working, Page, QSize(16, 16)).isNull())
                Failure = QStringLiteral("null image");
        } catch (const EVestlaError& Error) {
            Failure = Error.Message();
        }
        const std::lock_guard Guard(Written.Lock);
        EXPECT_EQ(Index, int(Written.Pages.size()));
        Written.Pages.push_back(Page);
        ReadInCallback.push_back(Failure);
    };
    for (const auto& Case : Cases) {
        if (Case.Async)
            Writer.AddPageAsync(Case.Image, Case.Jpeg);
        else
            Writer.AddPage(Case.Image, Case.Jpeg);
    }
    Writer.Flush();
    ASSERT_EQ(int(Written.Pages.size()), Count);

    const QSize SmallFit(40, 40);
    std::vector<QImage> SmallBeforeClose;
    for (int Index = 0; Index < Count; ++Index) {
        const auto& Case = Cases[Index];
        const TWrittenPage& Page = Written.Pages[std::size_t(Index)];
        SCOPED_TRACE(Case.Name);
        // An empty string means the read inside the callback succeeded.
        EXPECT_EQ(Str(ReadInCallback[std::size_t(Index)]), "");
        EXPECT_EQ(Page.Pixels, Case.Image.size());
        EXPECT_EQ(Page.Fax, Case.Fax);
        // The dictionary text kept in a record must carry no /Length entry.
        EXPECT_FALSE(Page.ImageDictionary.contains("/Length"));

        const QImage Whole = ReadWrittenPage(Working, Page, Page.Pixels);
        ASSERT_EQ(Whole.size(), Case.Image.size());
        // Fax pages must match black for black; JPEG pages only need a mean error under 4.
        if (Case.Fax)
            EXPECT_EQ(WrongBlackPixels(Whole, Case.Image), 0);
        else
            EXPECT_LT(MeanDifference(Whole, Case.Image), 4);
        // Never larger than the page.
        EXPECT_EQ(ReadWrittenPage(Working, Page, QSize(5000, 5000)).size(), Case.Image.size());

        const QImage Small = ReadWrittenPage(Working, Page, SmallFit);
        EXPECT_TRUE(FitsWithShape(Small.size(), Case.Image.size(), SmallFit));
        if (!Case.Fax) {
            // Compared with Qt's smooth scaling of the source to the same size; the bound of 6
            // allows for differences between the two scalers.
            EXPECT_LT(MeanDifference(Small, Case.Image.scaled(Small.size(), Qt::IgnoreAspectRatio,
                                                              Qt::SmoothTransformation)),
                      6);
        }
        SmallBeforeClose.push_back(Small);
    }

    Writer.Close();
    // After Close, WorkingFile reports the final path.
    EXPECT_EQ(Writer.WorkingFile(), Path);
    // Records taken before Close still read the same small pictures from the finished file, so the
    // data offsets stay valid when the file is finished.
    for (int Index = 0; Index < Count; ++Index)
        EXPECT_TRUE(ReadWrittenPage(Path, Written.Pages[std::size_t(Index)], SmallFit) ==
                    SmallBeforeClose[std::size_t(Index)])
            << Cases[Index].Name;
    // A box with zero width gives a null image rather than an error.
    EXPECT_TRUE(ReadWrittenPage(Path, Written.Pages[0], QSize(0, 10)).isNull());
}

// A record that does not describe its file is refused, by the reader and by the copy alike,
// and a refused copy leaves nothing of it in the document.
TEST_F(TWrittenPageTest, RecordsThatDoNotMatchTheFileAreRefused) {
    const QString Path = PathOf(QStringLiteral("scanned.pdf"));
    TRecords Written;
    {
        TPdfWriter Writer(Path);
        Written.Listen(Writer);
        Writer.AddPage(ColourPage(64, 48), Colour);
        Writer.AddPage(NoiseMono(64, 48, 1, ScannerMonoTable()), Colour);
        Writer.Close();
    }
    ASSERT_EQ(Written.Pages.size(), 2u);
    const TWrittenPage Good = Written.Pages[0];
    // A fax page's record that claims a JPEG, so the byte range is right but the decoder is not.
    TWrittenPage FaxAsJpeg = Written.Pages[1];
    FaxAsJpeg.Fax = false;
    // The file size is used to build offsets and lengths that reach past the end.
    const qint64 FileSize = QFile(Path).size();

    // Each bad record is Good with one field changed, so each case tests a single fault.
    const auto With = [&Good](auto Change) {
        TWrittenPage Page = Good;
        Change(Page);
        return Page;
    };
    const struct {
        const char* Name;
        TWrittenPage Page;
        QString File;
        const char* MessageStart;
        bool Copied; // the bytes are right, only the picture's size is not
    } Cases[] = {
        {"starts past the end", With([&](TWrittenPage& P) { P.DataOffset = FileSize; }), Path,
         "Síðan fannst ekki í skránni", false},
        {"ends past the end", With([&](TWrittenPage& P) { P.DataLength += FileSize; }), Path,
         "Síðan fannst ekki í skránni", false},
        {"a byte late", With([](TWrittenPage& P) { ++P.DataOffset; }), Path, "Síðan í skránni",
         false},
        {"a byte short", With([](TWrittenPage& P) { --P.DataLength; }), Path, "Síðan í skránni",
         false},
        {"negative offset", With([](TWrittenPage& P) { P.DataOffset = -1; }), Path,
         "Upplýsingar um síðuna eru ógildar", false},
        {"no pixels", With([](TWrittenPage& P) { P.Pixels = {}; }), Path,
         "Upplýsingar um síðuna eru ógildar", false},
        {"absurd pixels", With([](TWrittenPage& P) {
             // 100000 by 100000 is ten billion pixels, far beyond any page.
             P.Pixels = {100000, 100000};
         }),
         Path, "Upplýsingar um síðuna eru ógildar", false},
        {"absurd length", With([](TWrittenPage& P) { P.DataLength = qint64(1) << 40; }), Path,
         "Upplýsingar um síðuna eru ógildar", false},
        {"missing file", Good, PathOf(QStringLiteral("gone.pdf")), "Gat ekki opnað skrána", false},
        {"wrong picture size", With([](TWrittenPage& P) {
             // One pixel wider than the 64x48 page: the bytes are right, only decoding fails.
             P.Pixels = {65, 48};
         }),
         Path, "Gat ekki lesið mynd síðunnar", true},
        {"fax stream taken for a JPEG", FaxAsJpeg, Path, "Gat ekki lesið mynd síðunnar", true},
    };

    const QString CopyPath = PathOf(QStringLiteral("copy.pdf"));
    TPdfWriter Copy(CopyPath);
    // One good page goes in first, so a refused copy cannot be confused with an empty document.
    Copy.CopyPage(Path, Good);
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        try {
            ReadWrittenPage(Case.File, Case.Page, QSize(32, 32));
            ADD_FAILURE() << "read: no error";
        } catch (const EVestlaError& Error) {
            // Only the start of the message is compared, so the text may carry detail after it.
            EXPECT_TRUE(Error.Message().startsWith(QString::fromUtf8(Case.MessageStart)))
                << Error.what();
        }
        // Cases whose byte range is valid are accepted by CopyPage, which copies bytes without
        // decoding them, so only the read is expected to fail.
        if (Case.Copied)
            continue;
        try {
            Copy.CopyPage(Case.File, Case.Page, 1);
            ADD_FAILURE() << "copy: no error";
        } catch (const EVestlaError& Error) {
            EXPECT_TRUE(Error.Message().startsWith(QString::fromUtf8(Case.MessageStart)))
                << Error.what();
        }
    }
    // A second good page turned twice; two pages and rotations {0, 180} prove that no refused copy
    // added a page.
    Copy.CopyPage(Path, Good, 2);
    Copy.Close();
    EXPECT_EQ(Copy.PageCount(), 2);
    const TToolRun Check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), CopyPath});
    EXPECT_EQ(Check.ExitCode, 0) << Str(Check.Output) << Str(Check.Errors);
    EXPECT_EQ(PdfPageRotations(CopyPath, 2), (std::vector<int>{0, 180}));
}

// One-bit and grey pages give Grayscale8 thumbnails, and colour ones give RGB888 even from RGB32.
// For a 3000x10 strip, width 150 gives height 0.5, so a one-row result passes FitsWithShape.
TEST(TThumbnailTest, FitsTheBoxKeepingShapeAndLook) {
    const QSize Box(150, 212);
    const QImage ColourA4 = ColourPage(2480, 3508);
    const struct {
        const char* Name;
        QImage Page;
        QImage::Format Format;
        // Looks are not compared for 1-bit pages, since their ink is darkened on purpose.
        bool CompareLook; // a 1-bit page's ink is darkened on purpose
    } Cases[] = {
        {"1-bit A4 letter", TextLikeMono(2480, 3508, 1), QImage::Format_Grayscale8, false},
        {"1-bit landscape, Qt table", NoiseMono(1754, 1240, 2, {Black, White}),
         QImage::Format_Grayscale8, false},
        {"1-bit LSB", TextLikeMono(1240, 1754, 3).convertToFormat(QImage::Format_MonoLSB),
         QImage::Format_Grayscale8, false},
        {"grey A4", ColourA4.convertToFormat(QImage::Format_Grayscale8), QImage::Format_Grayscale8,
         true},
        {"colour A4", ColourA4, QImage::Format_RGB888, true},
        {"colour landscape", ColourPage(3508, 2480), QImage::Format_RGB888, true},
        {"colour as the JPEG reader gives it",
         ColourPage(1300, 1800).convertToFormat(QImage::Format_RGB32), QImage::Format_RGB888, true},
        {"just over the box", ColourPage(160, 220), QImage::Format_RGB888, true},
        {"smaller than the box", ColourPage(40, 30), QImage::Format_RGB888, true},
        {"a strip", ColourPage(3000, 10), QImage::Format_RGB888, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QImage Thumbnail = MakeThumbnail(Case.Page, Box);
        EXPECT_TRUE(FitsWithShape(Thumbnail.size(), Case.Page.size(), Box));
        EXPECT_EQ(Thumbnail.format(), Case.Format);
        if (Case.CompareLook) {
            EXPECT_LT(
                MeanDifference(Thumbnail, Case.Page.scaled(Thumbnail.size(), Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation)),
                4);
        }
    }
    // A box of zero width, or a null page, gives a null thumbnail.
    EXPECT_TRUE(MakeThumbnail(ColourA4, QSize(0, 100)).isNull());
    EXPECT_TRUE(MakeThumbnail(QImage(), Box).isNull());
}

// Lines one pixel thin, sixteen times smaller, are still lines: darker than the paper, each of
// them, with light paper between.
TEST(TThumbnailTest, ThinLinesOfA1BitPageStayVisible) {
    constexpr int Width = 2480;
    constexpr int Height = 3508;
    QImage Page(Width, Height, QImage::Format_Mono);
    Page.setColorTable(ScannerMonoTable());
    Page.fill(0);
    std::vector<int> Rows;    // horizontal lines, top half
    std::vector<int> Columns; // vertical lines, bottom half
    // Lines sit at Y 100, 197, and so on up to 1652, 17 in all. Their 97-pixel spacing becomes
    // about 5.9 thumbnail pixels at width 150.
    for (int Y = 100; Y < 1700; Y += 97) {
        Rows.push_back(Y);
        for (int X = 100; X < Width - 100; ++X)
            Page.setPixel(X, Y, 1);
    }
    // Columns sit every 89 pixels from 100, 26 in all, in the bottom half only.
    for (int X = 100; X < Width - 100; X += 89) {
        Columns.push_back(X);
        for (int Y = 1800; Y < Height - 100; ++Y)
            Page.setPixel(X, Y, 1);
    }
    const QImage Thumbnail = MakeThumbnail(Page, QSize(150, 212));
    // Grey below reads one byte per pixel, which holds only for Grayscale8.
    ASSERT_EQ(Thumbnail.format(), QImage::Format_Grayscale8);
    // Taken from the width alone; the height scale matches it to within the thumbnail's rounding.
    const double Scale = double(Thumbnail.width()) / Width;
    const auto Grey = [&Thumbnail](int X, int Y) {
        return int(Thumbnail.constScanLine(Y)[X]);
    };

    // The line at At on the page, ten thumbnail pixels of it from Start: the darkest mean of
    // the three thumbnail rows (or columns) nearest to it.
    const auto Darkest = [&](bool Horizontal, int At, int Start) {
        int Result = 255;
        // Truncating At times Scale may land a row off the line's darkest row, so three rows are
        // tried.
        const int Centre = int(At * Scale);
        // The lower bound keeps the search inside the picture; the lines lie far from the lower
        // and right edges.
        for (int Near = std::max(0, Centre - 1); Near <= Centre + 1; ++Near) {
            int Sum = 0;
            for (int Step = Start; Step < Start + 10; ++Step)
                Sum += Horizontal ? Grey(Step, Near) : Grey(Near, Step);
            Result = std::min(Result, Sum / 10);
        }
        return Result;
    };
    for (const int Y : Rows) {
        // Y + 48 is about halfway to the next line, about three thumbnail pixels away, where the
        // paper must stay light.
        EXPECT_LT(Darkest(true, Y, Thumbnail.width() / 2), 225) << "line at row " << Y;
        EXPECT_GT(Grey(Thumbnail.width() / 2, int((Y + 48) * Scale)), 240) << "below row " << Y;
    }
    for (const int X : Columns) {
        // Three quarters of the height, about row 159 of 212, lies within the columns, which span
        // the page's rows 1800 to 3407.
        EXPECT_LT(Darkest(false, X, Thumbnail.height() * 3 / 4), 225) << "line at column " << X;
        EXPECT_GT(Grey(int((X + 44) * Scale), Thumbnail.height() * 3 / 4), 240)
            << "right of column " << X;
    }
}

} // namespace
} // namespace vestla
