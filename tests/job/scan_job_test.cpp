/*
 * Runs TScanJob end to end against the SANE test backend, with a recording UI in place of windows
 * and a local HTTP receiver in place of the upload service. The fixture points HOME, TMPDIR and
 * XDG_RUNTIME_DIR into a temporary home before the logger, preferences, devices and job are made,
 * and tears them down in reverse. Each test changes preferences or backend options, calls Run or
 * Scan, and then checks the PDF with command-line tools, the requests received, what the UI
 * recorded and the log. ImportTest reuses the fixture with the source switched to picking files,
 * so the same job path builds documents from images.
 */
#include "http_receiver.h"
#include "log_lines.h"
#include "pdf_tools.h"
#include "picture_files.h"
#include "planted_folders.h"
#include "qstring_print.h"
#include "sane_test_backend.h"
#include "test_device.h"

#include "recording_scan_ui.h"

#include "common/errors.h"
#include "common/private_folder.h"
#include "devices/sane_scan_devices.h"
#include "job/scan_job.h"
#include "sources/md5.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vestla {
namespace {

using test::TestDevice;

// Jobs through the SANE test backend, in a private home and temporary folder, run on the
// test's thread as the job thread runs them.
class ScanJobTest : public ::testing::Test {
protected:
    // The environment is set first because the log read by ScLog and the app folder are looked for
    // under the temporary home.
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        qputenv("HOME", FHome.path().toUtf8());
        // A temporary folder inside the home, made at once so that anything placing files under
        // TMPDIR finds it.
        qputenv("TMPDIR", QDir(FHome.path()).filePath(QStringLiteral("tmp")).toUtf8());
        QDir(FHome.path()).mkdir(QStringLiteral("tmp"));
        // Private, so the scan folder lies in it.
        ASSERT_TRUE(test::MakeFolder(RuntimeFolder(), 0700));
        qputenv("XDG_RUNTIME_DIR", RuntimeFolder().toUtf8());
        // Chosen before TSaneScanDevices is made below, so the devices see only the test backend.
        UseSaneTestBackend();
        SetupLogger();
        SetupPreferences();
        FDevices = std::make_unique<TSaneScanDevices>();
        // The job keeps references to the devices and the UI, which are members declared before
        // Job and so outlive it.
        Job = std::make_unique<TScanJob>(TJobServices{GetLog(), GetPrefs(), AppFolder().path()},
                                         *FDevices, Ui);
        // Done after the job exists; tests that need another device or source change the
        // preferences afterwards.
        test::RememberTestDevice(*GetPrefs());
    }
    // Job first, since it holds the devices, the UI and a reference to the logger; the preferences
    // go only after it.
    void TearDown() override {
        Job.reset();
        FDevices.reset();
        ReleaseLoggingAndPrefs();
        qunsetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // XDG_RUNTIME_DIR points here, and the scan folder is created beneath it.
    QString RuntimeFolder() const { return QDir(FHome.path()).filePath(QStringLiteral("run")); }
    // What is left in the scan folder (which the job made).
    QStringList ScanFolderEntries() const {
        const QDir Folder(RuntimeFolder() + QStringLiteral("/VestlaRozedu/Vevara"));
        EXPECT_TRUE(Folder.exists()) << Folder.path().toStdString();
        return Folder.entryList(QDir::Files | QDir::Hidden);
    }

    // The job's PDF, or the message it failed with (and its reason in FReason).
    QString Run(const QString& Url = QString(), std::stop_token Stop = {}) {
        FReason = TFailureReason::None;
        try {
            return Job->Scan(Url, QStringLiteral("token-1234567890"), QStringLiteral("s1"), Stop);
        } catch (const EVestlaError& Error) {
            FReason = Error.Reason();
            return Error.Message();
        }
    }

    // Ends the job and releases the logger, so a test can call it only once and must not use Job
    // afterwards.
    QString ScLog() {
        // The job holds the logger too; only the last reference writes what is still queued.
        Job.reset();
        ReleaseLoggingAndPrefs();
        QFile Log(AppFolder().filePath(QStringLiteral("job_tests.00.sc.log")));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly));
        return QString::fromUtf8(Log.readAll());
    }

    QDir AppFolder() const {
        return QDir(QDir(FHome.path()).filePath(QStringLiteral("Documents/VestlaSkönnun/v1.2")));
    }

    // Members are destroyed in reverse order: Job, Ui, FDevices, FService and finally the
    // temporary home with its files.
    QTemporaryDir FHome;
    test::THttpReceiver FService;
    std::unique_ptr<TSaneScanDevices> FDevices;
    test::TRecordingScanUi Ui;
    std::unique_ptr<TScanJob> Job;
    TFailureReason FReason = TFailureReason::None;
};

// PixelType decides how the device reads a page; SaveBitsPerPixel decides whether a colour page is
// stored as colour or grey; black and white always comes out fax-coded.
TEST_F(ScanJobTest, PixelTypeAndSaveSettingsDecideHowPagesAreStored) {
    struct Case {
        const char* Name;
        int PixelType;
        int SaveBitsPerPixel;
        QString Colour;
        QString Encoding;
    };
    const Case Cases[] = {
        {"colour scan, colour pages", 2, 24, QStringLiteral("rgb"), QStringLiteral("jpeg")},
        {"colour scan, grey pages", 2, 0, QStringLiteral("gray"), QStringLiteral("jpeg")},
        {"grey scan", 1, 24, QStringLiteral("rgb"), QStringLiteral("jpeg")},
        {"black and white scan, fax whatever the JPEG settings", 0, 24, QStringLiteral("gray"),
         QStringLiteral("ccitt")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        GetPrefs()->SetPixelType(C.PixelType);
        GetPrefs()->SetSaveBitsPerPixel(C.SaveBitsPerPixel);
        // No URL, so nothing is uploaded and the returned value is the kept PDF's path.
        const QString File = Run();
        ASSERT_TRUE(QFileInfo::exists(File)) << File.toStdString();
        EXPECT_EQ(Job->PageCount, 1);
        // An exit code of 0 from qpdf --check means the file passes its structural checks.
        EXPECT_EQ(test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), File}).ExitCode,
                  0);
        const auto Images = test::PdfImages(File);
        ASSERT_EQ(Images.size(), 1u);
        EXPECT_EQ(Images[0].Colour, C.Colour);
        EXPECT_EQ(Images[0].Encoding, C.Encoding);
        // 210 x 297 mm at 50 dpi; one pixel is one point.
        const auto Sizes = test::PdfPageSizes(File, 1);
        EXPECT_EQ(Sizes.at(0), QSizeF(Images[0].Width, Images[0].Height));
        // At the default 50 dpi, 210 mm is 210 / 25.4 × 50 ≈ 413.4, so the device gives 413
        // columns.
        EXPECT_EQ(Images[0].Width, 413);
    }
}

// The device scans A4; with the setting on, the page is A4 whatever the resolution.
TEST_F(ScanJobTest, PagesTakeTheirRealSizeFromTheResolutionWhenSetTo) {
    // About 0.3528 mm per point.
    constexpr double MmPerPoint = 25.4 / 72;
    const struct {
        int Resolution;
        bool FromResolution;
        QSizeF ExpectedMm;
    } Cases[] = {
        {300, true, {210, 297}},
        {50, true, {210, 297}},
        {300, false, {2480 * MmPerPoint, 3507 * MmPerPoint}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message()
                     << Case.Resolution << " dpi, real size " << Case.FromResolution);
        // Black and white for every row, so only resolution and the size setting vary.
        GetPrefs()->SetPixelType(0);
        GetPrefs()->SetResolution(Case.Resolution);
        GetPrefs()->SetPageSizeFromResolution(Case.FromResolution);
        const QString File = Run();
        ASSERT_TRUE(QFileInfo::exists(File)) << File.toStdString();
        const QSizeF Points = test::PdfPageSizes(File, 1).at(0);
        // The device's rows and columns are whole pixels: within a pixel at 50 dpi.
        EXPECT_NEAR(Points.width() * MmPerPoint, Case.ExpectedMm.width(), 0.6);
        EXPECT_NEAR(Points.height() * MmPerPoint, Case.ExpectedMm.height(), 0.6);
    }
}

// Feeder on, the test backend gives 10 pages; the second run, from the glass, gives one and
// removes the first PDF, so only its own file remains in the folder.
TEST_F(ScanJobTest, TheFeederGivesEveryPageAndOnlyTheLatestPdfStays) {
    GetPrefs()->SetTwainAutoFeed(1);
    const QString First = Run();
    EXPECT_EQ(Job->PageCount, 10);
    EXPECT_EQ(test::PdfInfo(First)[QStringLiteral("Pages")], QStringLiteral("10"));
    EXPECT_EQ(test::PdfInfo(First)[QStringLiteral("Title")], QStringLiteral("Davuvi Vuvedor"));

    GetPrefs()->SetTwainAutoFeed(0);
    const QString Second = Run();
    EXPECT_EQ(Job->PageCount, 1);
    EXPECT_FALSE(QFileInfo::exists(First));
    EXPECT_EQ(QFileInfo(Second).dir().entryList(QDir::Files),
              QStringList{QFileInfo(Second).fileName()});
}

// From the glass one page a press: asked after each page, the user makes a document of
// several; with the feeder, or the setting off, nobody is asked.
TEST_F(ScanJobTest, AFlatbedDocumentGrowsAPageForEachYes) {
    // Ui.OnAsk answers yes Yes times and then no; with Yes 2 that is yes, yes, no: three questions
    // and three pages.
    struct Case {
        const char* Name;
        bool Ask;
        bool Feeder;
        int Yes; // answers "Já" before the "Nei"
        int Pages;
        int Questions;
    };
    const Case Cases[] = {
        {"three pages from the glass", true, false, 2, 3, 3},
        {"one page: the first answer is no", true, false, 0, 1, 1},
        {"the setting off", false, false, 2, 1, 0},
        {"the feeder gives its pages without a question", true, true, 2, 10, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        GetPrefs()->SetAskForMorePages(C.Ask);
        GetPrefs()->SetTwainAutoFeed(C.Feeder ? 1 : 0);
        // The UI keeps every question across rows, so only those asked in this row are counted.
        const int QuestionsBefore = Ui.Questions().size();
        int Answered = 0;
        Ui.OnAsk = [&](const QString&) {
            return Answered++ < C.Yes;
        };
        const QString Pdf = Run();
        EXPECT_EQ(Job->PageCount, C.Pages);
        EXPECT_EQ(test::PdfInfo(Pdf)[QStringLiteral("Pages")], QString::number(C.Pages));
        const QStringList Asked = Ui.Questions().mid(QuestionsBefore);
        EXPECT_EQ(Asked.size(), C.Questions);
        if (!Asked.isEmpty()) {
            // The first question comes after the first page, so it reports a document of one page.
            EXPECT_TRUE(Asked.front().startsWith(QStringLiteral("Skanna aðra síðu?")));
            EXPECT_TRUE(Asked.front().contains(QStringLiteral("Skjalið hefur 1 síðu.")));
        }
    }
    // The callable captures locals of the finished loop by reference; clearing it keeps it from
    // being called with them gone.
    Ui.OnAsk = nullptr;
}

// With the review on, the user sees the pages before they go: from the glass each "Skanna
// fleiri síður" adds a page, and what is sent is the document as the user left it.
TEST_F(ScanJobTest, TheReviewedDocumentIsSentAsTheUserLeftIt) {
    using TPages = std::vector<TReviewedPage>;
    // In each sent page, the first number picks a page read and the second counts quarter turns:
    // {2, 1} sends the third page turned 90 degrees and {2, 3} turns it 270.
    struct Case {
        const char* Name;
        int MorePresses; // "Skanna fleiri síður" before "Senda"
        TPages Sent;
        std::vector<int> Rotations; // of the pages sent, in their order
    };
    const Case Cases[] = {
        {"one page as read", 0, {{0, 0}}, {0}},
        {"three pages from three presses, as read", 2, {{0, 0}, {1, 0}, {2, 0}}, {0, 0, 0}},
        {"three pages turned and moved", 2, {{2, 1}, {0, 0}, {1, 2}}, {90, 0, 180}},
        {"the middle page deleted, the last turned left", 2, {{0, 0}, {2, 3}}, {0, 270}},
    };
    // From the glass a press reads one page, so after n presses the review holds n + 1.
    GetPrefs()->SetTwainAutoFeed(0);
    GetPrefs()->SetReviewPages(true);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const int ReviewsBefore = Ui.ReviewsOpened();
        int Presses = 0;
        std::vector<std::vector<int>> Seen;
        // Called once per opening of the review with the pages read so far; the first MorePresses
        // calls ask for one more page and the next one sends C.Sent.
        Ui.OnReview = [&](const std::vector<int>& Pages) {
            Seen.push_back(Pages);
            if (Presses++ < C.MorePresses)
                return TReviewAnswer{TReviewAction::ScanMore, {}};
            return TReviewAnswer{TReviewAction::Send, C.Sent};
        };
        // The receiver keeps requests across rows, so exactly one new upload is expected.
        const size_t Before = FService.Requests().size();
        const QString Pdf = Run(QString::fromStdString(FService.Url("/api")));
        ASSERT_EQ(FService.Requests().size(), Before + 1) << Pdf.toStdString();
        EXPECT_EQ(Job->PageCount, int(C.Sent.size()));
        EXPECT_EQ(Ui.ReviewsOpened(), ReviewsBefore + 1);
        EXPECT_FALSE(Ui.ReviewOpen());
        // Each press brought one more page from the glass.
        ASSERT_EQ(Seen.size(), size_t(C.MorePresses + 1));
        for (size_t Press = 0; Press < Seen.size(); ++Press)
            EXPECT_EQ(Seen[Press].size(), Press + 1);
        // One thumbnail per page read, each within ReviewThumbnailSize.
        EXPECT_EQ(Ui.Thumbnails().size(), size_t(C.MorePresses + 1));
        for (const QImage& Thumbnail : Ui.Thumbnails()) {
            EXPECT_LE(Thumbnail.width(), ReviewThumbnailSize.width());
            EXPECT_LE(Thumbnail.height(), ReviewThumbnailSize.height());
        }

        // The uploaded body is written to a file so the PDF tools can read what was actually sent;
        // the previous row's copy is removed first.
        const QString Sent = QDir(FHome.path()).filePath(QStringLiteral("sent.pdf"));
        QFile::remove(Sent);
        QFile Copy(Sent);
        ASSERT_TRUE(Copy.open(QIODevice::WriteOnly));
        Copy.write(QByteArray::fromStdString(FService.Requests().back().Body));
        Copy.close();
        EXPECT_EQ(test::PdfInfo(Sent)[QStringLiteral("Pages")], QString::number(C.Sent.size()));
        EXPECT_EQ(test::PdfPageRotations(Sent, int(C.Sent.size())), C.Rotations);
        EXPECT_EQ(test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), Sent}).ExitCode,
                  0);
    }
    Ui.OnReview = nullptr;
}

// Cancelling in the review with all 10 feeder pages present ends the job with the stopped message,
// and the upload is never made.
TEST_F(ScanJobTest, AReviewCancelledSendsNothingAndLeavesNoDocument) {
    GetPrefs()->SetTwainAutoFeed(1);
    GetPrefs()->SetReviewPages(true);
    Ui.OnReview = [](const std::vector<int>& Pages) {
        EXPECT_EQ(Pages.size(), 10u);
        return TReviewAnswer{TReviewAction::Cancel, {}};
    };
    EXPECT_EQ(Run(QString::fromStdString(FService.Url("/api"))),
              QStringLiteral("Hætt var við skönnun"));
    EXPECT_TRUE(FService.Requests().empty());
    EXPECT_FALSE(Ui.ReviewOpen());
    // The large view read the pages from the document, which is gone with the job.
    const TPageLoader Loader = Ui.Loader();
    ASSERT_TRUE(Loader);
    EXPECT_THROW(Loader(0, {200, 200}), EVestlaError);
    Ui.OnReview = nullptr;
    // Called last, since it ends the job.
    const QString Log = ScLog();
    EXPECT_TRUE(
        Log.contains(QStringLiteral("Hætt við í yfirlitsglugga: ekkert sent, skjali eytt")));
}

// During the review the large view asks the job's loader for the tenth page at 300 × 300.
TEST_F(ScanJobTest, TheReviewWindowShowsThePagesAsTheyAreRead) {
    GetPrefs()->SetTwainAutoFeed(1);
    GetPrefs()->SetReviewPages(true);
    QImage Large;
    Ui.OnReview = [&](const std::vector<int>& Pages) {
        EXPECT_EQ(Pages, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        Large = Ui.Loader()(9, {300, 300});
        return TReviewAnswer{TReviewAction::Send, {{9, 0}}};
    };
    Run();
    Ui.OnReview = nullptr;
    EXPECT_EQ(Job->PageCount, 1);
    // The last page read, decoded from the document at the size asked for.
    ASSERT_FALSE(Large.isNull());
    EXPECT_LE(std::max(Large.width(), Large.height()), 300);
    // The longer side must lie between 150 and 300 pixels.
    EXPECT_GE(std::max(Large.width(), Large.height()), 150);
    // Each page filled in as it came, and was taken away once read.
    const std::vector<QImage> Reading = Ui.PagesBeingRead();
    ASSERT_FALSE(Reading.empty());
    // The last image is null, which clears the page shown once reading ends.
    EXPECT_TRUE(Reading.back().isNull());
    // More than 10 non-null images for 10 pages means at least one page was shown more than once
    // while it was read.
    EXPECT_GT(
        std::count_if(Reading.begin(), Reading.end(), [](const QImage& I) { return !I.isNull(); }),
        10);
}

// Without a screen nobody can look: the pages go as read, and the log says why.
TEST_F(ScanJobTest, WithoutAScreenThePagesAreSentUnreviewed) {
    // Review is on, but with no screen the job never opens it.
    GetPrefs()->SetReviewPages(true);
    Ui.NoScreen = true;
    const QString Pdf = Run();
    Ui.NoScreen = false;
    EXPECT_EQ(Job->PageCount, 1);
    EXPECT_EQ(Ui.ReviewsOpened(), 0);
    EXPECT_TRUE(ScLog().contains(QStringLiteral("Síður ekki skoðaðar: forritið keyrir án skjás")));
}

// What a page asks decides its job's document, and the job tells what the device took; the
// user's settings stay as they are.
TEST_F(ScanJobTest, APagesOptionsDecideItsDocument) {
    struct Case {
        const char* Name;
        TScanOptions Asked;
        int Pages;
        QString Colour;
        QString Encoding;
        int Width; // of an A4 page at the resolution the device took
        TAppliedOptions Applied;
    };
    const Case Cases[] = {
        {"grey at 100 dpi from the feeder",
         {.Resolution = 100, .Mode = TScanMode::Gray, .Source = TPaperSource::Feeder},
         10,
         QStringLiteral("gray"),
         QStringLiteral("jpeg"),
         826,
         {100, TScanMode::Gray, TPaperSource::Feeder, false}},
        {"black and white from the glass",
         {.Mode = TScanMode::BlackWhite, .Source = TPaperSource::Flatbed},
         1,
         QStringLiteral("gray"),
         QStringLiteral("ccitt"),
         413,
         {50, TScanMode::BlackWhite, TPaperSource::Flatbed, false}},
        {"colour though the user stores grey",
         {.Mode = TScanMode::Color},
         1,
         QStringLiteral("rgb"),
         QStringLiteral("jpeg"),
         413,
         {50, TScanMode::Color, TPaperSource::Flatbed, false}},
    };
    // Grey storage is set here so that the colour row shows the page's request winning over it:
    // its page is still rgb.
    GetPrefs()->SetSaveBitsPerPixel(0); // the user stores grey pages
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::optional<TAppliedOptions> Applied;
        // Records what the job reports the device took: resolution, mode, source and duplex.
        Job->OnApplied = [&Applied](const TAppliedOptions& Took) {
            Applied = Took;
        };
        FReason = TFailureReason::None;
        const QString File = Job->Scan({}, {}, {}, {}, C.Asked);
        EXPECT_EQ(Job->PageCount, C.Pages);
        const auto Images = test::PdfImages(File);
        ASSERT_EQ(Images.size(), size_t(C.Pages));
        EXPECT_EQ(Images[0].Colour, C.Colour);
        EXPECT_EQ(Images[0].Encoding, C.Encoding);
        // 826 at 100 dpi is 210 / 25.4 × 100 ≈ 826.8; the rows that ask for no resolution keep the
        // default 50, giving 413.
        EXPECT_EQ(Images[0].Width, C.Width);
        EXPECT_EQ(Applied, C.Applied);
    }
    Job->OnApplied = nullptr;
    // After every row the preferences still hold the values the fixture starts with.
    EXPECT_EQ(GetPrefs()->GetResolution(), 50);
    EXPECT_EQ(GetPrefs()->GetPixelType(), 2);
    EXPECT_EQ(GetPrefs()->GetTwainAutoFeed(), 0);
}

// Both sides from a device that reads one fails before a page is read: a document of another
// kind is not sent as if it were the one asked for.
TEST_F(ScanJobTest, WhatTheDeviceCannotDoFailsAsUnsupported) {
    struct Case {
        const char* Name;
        TScanOptions Asked;
        QString Message;
    };
    const Case Cases[] = {
        {"both sides",
         {.Duplex = true},
         QStringLiteral("Skanninn getur ekki skannað báðum megin, en vefsíðan bað um það. Ekkert "
                        "var skannað. Veldu annan skanna eða láttu vefsíðuna vita.")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        try {
            Job->Scan(QString::fromStdString(FService.Url("/api")),
                      QStringLiteral("token-12345678"), QStringLiteral("s1"), {}, C.Asked);
            ADD_FAILURE() << "the job did not fail";
        } catch (const EVestlaError& Error) {
            EXPECT_EQ(Error.Message(), C.Message);
            EXPECT_EQ(Error.Reason(), TFailureReason::Unsupported);
        }
        EXPECT_EQ(Job->PageCount, 0);
        EXPECT_TRUE(FService.Requests().empty());
    }
}

// Two ways of ending with no page: the backend's solid black picture, whose failure carries no
// reason, and a read error at once, which counts as a lost device.
TEST_F(ScanJobTest, AJobWithoutPagesFails) {
    struct Case {
        const char* Name;
        QString Option;
        QString Value;
        QString Message;
        TFailureReason Reason;
    };
    const Case Cases[] = {
        {"every page black", QStringLiteral("test-picture"), QStringLiteral("Solid black"),
         QStringLiteral("Engin síða var skönnuð"), TFailureReason::None},
        {"the device fails at once", QStringLiteral("read-return-value"),
         QStringLiteral("SANE_STATUS_IO_ERROR"),
         QStringLiteral("Samband við skannann rofnaði. Ekkert var sent. Athugaðu að kveikt sé "
                        "á skannanum og að hann sé tengdur, og skannaðu skjalið aftur."),
         TFailureReason::DeviceLost},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Cleared for each row so the previous row's option does not carry over.
        FDevices->ClearBackendOptions();
        FDevices->SetBackendOption(C.Option, C.Value);
        // The job fails before any upload, so this URL is never contacted.
        EXPECT_EQ(Run(QStringLiteral("http://127.0.0.1:9/never")), C.Message);
        EXPECT_EQ(FReason, C.Reason);
        EXPECT_EQ(Job->PageCount, 0);
        // Whatever way the job ends, the window is back in the tray.
        EXPECT_FALSE(Ui.WindowShown());
        EXPECT_FALSE(Ui.Active());
        EXPECT_FALSE(Ui.WaitCursor());
    }
}

// A document with pages missing is no document: the job fails, says why and after how many
// pages, keeps no PDF and sends nothing.
TEST_F(ScanJobTest, ADeviceFaultDuringTheFeederFailsTheJobAndSendsNothing) {
    struct Case {
        const char* Status;
        TFailureReason Reason;
        QString Message;
    };
    const Case Cases[] = {
        {"SANE_STATUS_JAMMED", TFailureReason::Jammed,
         QStringLiteral("Pappír festist í skannanum eftir 3 síður. Ekkert var sent. Losaðu "
                        "pappírinn, settu blöðin aftur í matarann og skannaðu skjalið aftur.")},
        {"SANE_STATUS_IO_ERROR", TFailureReason::DeviceLost,
         QStringLiteral("Samband við skannann rofnaði eftir 3 síður. Ekkert var sent. "
                        "Athugaðu að kveikt sé á skannanum og að hann sé tengdur, og skannaðu "
                        "skjalið aftur.")},
        {"SANE_STATUS_COVER_OPEN", TFailureReason::CoverOpen,
         QStringLiteral("Lok skannans er opið eftir 3 síður. Ekkert var sent. Lokaðu því og "
                        "skannaðu skjalið aftur.")},
    };
    GetPrefs()->SetTwainAutoFeed(1);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        FDevices->ClearBackendOptions();
        // The job's own handlers, with the device failing after the third page.
        int Delivered = 0;
        // These handlers replace the job's own: each forwards to the job and, after the third
        // page, makes the backend's next read return C.Status.
        FDevices->SetAcquireEvents({
            .OnPageAcquired =
                [&](QImage& Bitmap, int DpiX, int DpiY) {
                    Job->OnPageAcquired(Bitmap, DpiX, DpiY);
                    if (++Delivered == 3)
                        FDevices->SetBackendOption(QStringLiteral("read-return-value"),
                                                   QString::fromLatin1(C.Status));
                },
            .OnProgress = [&](int Percent) { Job->OnProgress(Percent); },
        });
        EXPECT_EQ(Run(QString::fromStdString(FService.Url("/api"))), C.Message);
        EXPECT_EQ(FReason, C.Reason);
        EXPECT_EQ(Delivered, 3);
        EXPECT_TRUE(FService.Requests().empty());
        // The pages already written are removed with the failed job.
        EXPECT_TRUE(ScanFolderEntries().isEmpty());
    }
}

// A page handler that throws ends the scan as a failure, and leaves the device free for the
// next job.
TEST_F(ScanJobTest, AFailingPageHandlerFailsTheJobAndTheNextJobScans) {
    GetPrefs()->SetTwainAutoFeed(1);
    int Delivered = 0;
    FDevices->SetAcquireEvents({
        .OnPageAcquired =
            [&](QImage& Bitmap, int DpiX, int DpiY) {
                Job->OnPageAcquired(Bitmap, DpiX, DpiY);
                if (++Delivered == 2)
                    throw std::runtime_error("the page could not be handled");
            },
    });
    EXPECT_EQ(Run(QString::fromStdString(FService.Url("/api"))),
              QStringLiteral("Skönnun mistókst eftir 2 síður. Ekkert var sent. Reyndu aftur; ef "
                             "það gengur ekki, slökktu á skannanum og kveiktu á honum aftur."));
    EXPECT_EQ(FReason, TFailureReason::ScanFailed);
    EXPECT_TRUE(FService.Requests().empty());

    // The throwing handlers set with SetAcquireEvents stay in place until this call; a full
    // 10-page run afterwards shows the device was released.
    Job->AttachScanner(*FDevices); // the job's own handlers again
    const QString File = Run();
    ASSERT_TRUE(QFileInfo::exists(File)) << File.toStdString();
    EXPECT_EQ(Job->PageCount, 10);
}

// A stop requested after the second page is noticed before anything is uploaded, and the partial
// document is removed.
TEST_F(ScanJobTest, AStoppedJobUploadsNothingAndLeavesNoPdf) {
    GetPrefs()->SetTwainAutoFeed(1);
    std::stop_source Stop;
    int Delivered = 0;
    FDevices->SetAcquireEvents({
        .OnPageAcquired =
            [&](QImage& Bitmap, int DpiX, int DpiY) {
                Job->OnPageAcquired(Bitmap, DpiX, DpiY);
                if (++Delivered == 2)
                    Stop.request_stop();
            },
    });
    EXPECT_EQ(Run(QString::fromStdString(FService.Url("/api")), Stop.get_token()),
              QStringLiteral("Hætt var við skönnun"));
    EXPECT_EQ(Delivered, 2);
    EXPECT_TRUE(FService.Requests().empty());
    EXPECT_TRUE(ScanFolderEntries().isEmpty());
    EXPECT_FALSE(Ui.WindowShown());
    EXPECT_FALSE(Ui.Active());
    // The log shows the scan start and then the stop with the number of pages read.
    test::ExpectLinesInOrder(ScLog(), {QStringLiteral("Vevara [sc]"),
                                       QStringLiteral("Hætt við skönnun: 2 síður lesnar")});
}

// Whatever another user of the computer leaves where the program might look for its folders
// (the name it once used in /tmp, the scan folder's name in a TMPDIR all users share), a scan
// goes on in a private folder of its own and touches none of it.
TEST_F(ScanJobTest, AFolderPlantedWhereTheProgramMightLookNeverStopsAScan) {
    // Folders owned by another user can be made only with that right; the symbolic link rows run
    // without it.
    const bool Root = test::CanMakeFilesOfOtherUsers();
    // The per-user name under /tmp, built from the effective user id.
    const QString OldName = QStringLiteral("/tmp/VestlaRozedu-%1").arg(::geteuid());
    const QString Shared = QDir(FHome.path()).filePath(QStringLiteral("shared"));
    // Like /tmp: writable by all, with the sticky bit.
    ASSERT_TRUE(test::MakeFolder(Shared, 01777));
    const QString Elsewhere = QDir(FHome.path()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(test::MakeFolder(Elsewhere, 0777));
    const QString Victim = QStringLiteral("/victim.pdf");
    QFile(Elsewhere + Victim).open(QIODevice::WriteOnly);

    enum TPlant { ForeignFolder, ForeignOpenFolder, LinkElsewhere };
    struct Case {
        const char* Name;
        std::optional<QString> Tmpdir;
        QString PlantedAt;
        TPlant Plant;
    };
    const Case Cases[] = {
        {"/tmp, the old name another user's folder", std::nullopt, OldName, ForeignFolder},
        {"/tmp, the old name another user's folder open to all", std::nullopt, OldName,
         ForeignOpenFolder},
        {"/tmp, the old name a symbolic link", std::nullopt, OldName, LinkElsewhere},
        {"shared TMPDIR, Vevara another user's folder", Shared, Shared + QStringLiteral("/Vevara"),
         ForeignFolder},
        {"shared TMPDIR, Vevara another user's folder open to all", Shared,
         Shared + QStringLiteral("/Vevara"), ForeignOpenFolder},
        {"shared TMPDIR, Vevara a symbolic link", Shared, Shared + QStringLiteral("/Vevara"),
         LinkElsewhere},
    };
    for (const Case& Row : Cases) {
        // Rows that cannot be built are reported as skipped and the rest still run.
        if (Row.Plant != LinkElsewhere && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        // The /tmp rows change /tmp itself, so they run only where the test may use it as its own.
        if (!Row.Tmpdir && !test::TmpIsOurOwn()) {
            test::SkipRow(Row.Name, test::NeedsOwnTmp);
            continue;
        }
        SCOPED_TRACE(Row.Name);
        test::TEnvironment Environment;
        // With no runtime folder the job has to fall back to TMPDIR, or to /tmp when TMPDIR is
        // unset as well.
        Environment.Set("XDG_RUNTIME_DIR", std::nullopt);
        Environment.Set("TMPDIR", Row.Tmpdir);
        const test::TPlanted Planted(Row.PlantedAt);
        const mode_t Mode = Row.Plant == ForeignOpenFolder ? 0777 : 0700;
        if (Row.Plant == LinkElsewhere) {
            ASSERT_TRUE(QFile::link(Elsewhere, Row.PlantedAt));
        } else {
            ASSERT_TRUE(QDir().mkpath(Row.PlantedAt));
            QFile(Row.PlantedAt + Victim).open(QIODevice::WriteOnly);
            // Given to another user after the victim file is made inside, so the planted folder's
            // contents stay as they were.
            ASSERT_TRUE(test::MakeFolder(Row.PlantedAt, Mode, test::OtherUser));
        }
        // A run of its own: the folder is chosen anew.
        Job = std::make_unique<TScanJob>(TJobServices{GetLog(), GetPrefs(), AppFolder().path()},
                                         *FDevices, Ui);
        const QString File = Run();
        ASSERT_TRUE(QFileInfo::exists(File)) << File.toStdString();
        const QString ScanFolder = QFileInfo(File).absolutePath();
        const QString TempFolder = QFileInfo(ScanFolder).absolutePath();
        // Both the scan folder and the folder holding it must pass IsPrivateFolder.
        EXPECT_TRUE(IsPrivateFolder(ScanFolder) && IsPrivateFolder(TempFolder));
        EXPECT_FALSE(File.startsWith(Row.PlantedAt + u'/')) << File.toStdString();
        // The link's target still holds only its own file, so nothing was written through the
        // link.
        EXPECT_EQ(QDir(Elsewhere).entryList(QDir::Files), QStringList{Victim.mid(1)});
        if (Row.Plant != LinkElsewhere) {
            // The planted folder keeps its mode and its file.
            EXPECT_EQ(test::ModeAt(Row.PlantedAt), Mode);
            EXPECT_TRUE(QFileInfo::exists(Row.PlantedAt + Victim));
        }
        Job.reset();
        // Without TMPDIR the private folder lies in /tmp, outside the temporary home, so it is
        // removed here.
        if (!Row.Tmpdir)
            test::RemoveEntry(TempFolder);
    }
}

TEST_F(ScanJobTest, StatusTextsFollowTheJob) {
    // A 201 answer counts as success, so the run returns an existing file and ends with the final
    // status.
    FService.Answer({.Status = 201});
    ASSERT_TRUE(QFileInfo::exists(Run(QString::fromStdString(FService.Url("/api")))));
    const QStringList Texts = Ui.StatusTexts();
    QStringList Shown = Texts;
    // Progress comes as often as the device reports it; one line stands for all of them.
    Shown.removeIf([](const QString& Text) { return Text.startsWith(QStringLiteral("Vevara: ")); });
    EXPECT_EQ(Shown,
              (QStringList{QStringLiteral("Byrja skönnun...."), QStringLiteral("Vel skanna"),
                           QStringLiteral("Sendi stillingar á skanna"),
                           QStringLiteral("Sendi beiðni á skanna"), QStringLiteral("Vuvedor lokið"),
                           QStringLiteral("Sendi skrá"), QStringLiteral("Lokið")}));
    EXPECT_TRUE(Texts.contains(QStringLiteral("Vevara: 100 %")));
    EXPECT_EQ(FService.Requests().size(), 1u);
    EXPECT_FALSE(Ui.WindowShown());
    EXPECT_FALSE(Ui.Active());
    EXPECT_FALSE(Ui.WaitCursor());
}

// The trace is the user's alone whatever the umask, also when an older version left it open.
TEST_F(ScanJobTest, TheDeviceTraceFollowsTheDebugPreference) {
    // With umask 022 a new file would normally be 0644; the trace must still come out 0600.
    const test::TUmask Umask(022);
    const QString Trace = AppFolder().filePath(QStringLiteral("ScanAPIlog.txt"));
    GetPrefs()->SetDebug(0);
    Run();
    EXPECT_FALSE(QFileInfo::exists(Trace));
    struct Case {
        const char* Name;
        mode_t Before; // 0: none there
    };
    // A mode of 0 makes no file first; 0644 leaves a readable file for the job to find.
    const Case Cases[] = {{"made", 0}, {"left readable to others", 0644}};
    for (const Case& Row : Cases) {
        QFile::remove(Trace);
        if (Row.Before != 0) {
            QFile Old(Trace);
            ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
            // Set directly because the umask and QFile would not produce this mode on their own.
            ASSERT_EQ(::chmod(QFile::encodeName(Trace).constData(), Row.Before), 0);
        }
        GetPrefs()->SetDebug(1);
        Run();
        EXPECT_GT(QFileInfo(Trace).size(), 0) << Row.Name;
        EXPECT_EQ(test::ModeAt(Trace), 0600u) << Row.Name;
    }
}

// Duplex 2 is logged as asked, then shown as False with Duplex Supported 0 once the device's
// settings are read, since the test device reads one side.
TEST_F(ScanJobTest, TheLogShowsTheSettingsAskedForAndThoseTaken) {
    GetPrefs()->SetDoNotSendResolution(true);
    GetPrefs()->SetDuplex(2);
    ASSERT_TRUE(QFileInfo::exists(Run()));
    const QString Log = ScLog();
    const QStringList Expected = {
        QStringLiteral("Byrja skönnun: "),
        QStringLiteral("Undibý skönnun"),
        QStringLiteral("Skráarnafn er: "),
        QStringLiteral("Stillingar fyrir update:"),
        QStringLiteral("Res: 50"),
        QStringLiteral("EnableDuplex: 2"),
        QStringLiteral("DoNotSendResolution: True"),
        QStringLiteral("AutoFeed: Off"),
        QStringLiteral("Twain Realize"),
        QStringLiteral("Stillingar update:"),
        QStringLiteral("SourceName: ") + TestDevice,
        QStringLiteral("SourceType: Twain"),
        QStringLiteral("EnableDuplex: False"),
        QStringLiteral("Duplex Supported: 0"),
        QStringLiteral("Vevara [sc]"),
        QStringLiteral("ImageEnIOScanAcquireBitmap begin"),
        QStringLiteral("PixelFormat: 5"),
        QStringLiteral("ImageEnIOScanAcquireBitmap end"),
        QStringLiteral("Vuvedor lokið"),
        QStringLiteral("Skrá: "),
        QStringLiteral("Vista skrá endar"),
    };
    test::ExpectLinesInOrder(Log, Expected);
    EXPECT_TRUE(Log.contains(QStringLiteral("Progress: ")));
    EXPECT_TRUE(Log.contains(QStringLiteral("AcquireClose")));
    EXPECT_TRUE(Log.contains(QStringLiteral("FinishWork")));
}

// The same fixture, but the source is picking files, so pages come from the files the recording UI
// returns.
class ImportTest : public ScanJobTest {
protected:
    void SetUp() override {
        ScanJobTest::SetUp();
        // Sets both the source name and its type code; the job goes by the File type.
        GetPrefs()->SetScanSource(QStringLiteral("Velja skrá af disk"));
        GetPrefs()->SetScanSourceType(SourceTypeCode(TSourceType::File));
    }

    // Writes a filled RGB32 image in the given format under the temporary home and returns its
    // path.
    QString MakeImage(const QString& Name, QSize Size, const char* Format, QColor Colour) {
        QImage Image(Size, QImage::Format_RGB32);
        Image.fill(Colour);
        const QString Path = QDir(FHome.path()).filePath(Name);
        EXPECT_TRUE(Image.save(Path, Format));
        return Path;
    }

    // The files the UI returns from the next file dialog, in this order.
    void Pick(QStringList Files) { Ui.FilesToPick = std::move(Files); }

    // The dialog's filter starts with all images, including *.jpg, and ends with a choice of any
    // file.
    void ExpectTheImageFilter() {
        EXPECT_TRUE(Ui.LastFilter.startsWith(QStringLiteral("Allar myndir (")));
        EXPECT_TRUE(Ui.LastFilter.contains(QStringLiteral("*.jpg")));
        EXPECT_TRUE(Ui.LastFilter.endsWith(QStringLiteral(";;Allar skrár (*)")));
    }
};

// With the size setting at its default, each page is one point per pixel, in the order picked.
TEST_F(ImportTest, EachPickedImageBecomesAPageInTheOrderPicked) {
    Pick({MakeImage(QStringLiteral("a.jpg"), {30, 40}, "JPEG", Qt::red),
          MakeImage(QStringLiteral("b.png"), {50, 20}, "PNG", Qt::black),
          // No extension to go by: the content tells the format.
          MakeImage(QStringLiteral("c.scan"), {10, 10}, "BMP", Qt::white)});
    const QString File = Run();
    ExpectTheImageFilter();
    EXPECT_EQ(Job->PageCount, 3);
    const auto Sizes = test::PdfPageSizes(File, 3);
    EXPECT_EQ(Sizes, (std::vector<QSizeF>{{30, 40}, {50, 20}, {10, 10}}));
}

// With the setting on, a picture's page is as large as its file says; one that says
// nothing counts as 300 dpi. Off, a point per pixel whatever the file says.
TEST_F(ImportTest, PagesTakeTheFilesResolutionWhenSetTo) {
    constexpr double MmPerPoint = 25.4 / 72;
    const auto WithDpi = [this](const QString& Name, QSize Size, int Dpi) {
        QImage Image(Size, QImage::Format_RGB32);
        Image.fill(Qt::white);
        if (Dpi > 0) {
            // 150 dpi is 150 / 0.0254 ≈ 5905.5 dots per metre, rounded to 5906.
            Image.setDotsPerMeterX(qRound(Dpi / 0.0254));
            Image.setDotsPerMeterY(qRound(Dpi / 0.0254));
        }
        const QString Path = QDir(FHome.path()).filePath(Name);
        EXPECT_TRUE(Image.save(Path, Dpi > 0 ? "PNG" : "BMP"));
        return Path;
    };
    const struct {
        bool FromResolution;
        std::vector<QSizeF> ExpectedMm;
    } Cases[] = {
        {true, {{210, 297}, {25.4, 12.7}}},
        {false, {{1240 * MmPerPoint, 1754 * MmPerPoint}, {300 * MmPerPoint, 150 * MmPerPoint}}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message() << "real size " << Case.FromResolution);
        GetPrefs()->SetPageSizeFromResolution(Case.FromResolution);
        Pick({WithDpi(QStringLiteral("a4-150dpi.png"), {1240, 1754}, 150),
              WithDpi(QStringLiteral("no-resolution.bmp"), {300, 150}, 0)});
        const QString File = Run();
        const std::vector<QSizeF> Points = test::PdfPageSizes(File, 2);
        ASSERT_EQ(Points.size(), 2u) << File.toStdString();
        for (std::size_t Page = 0; Page < Points.size(); ++Page) {
            EXPECT_NEAR(Points[Page].width() * MmPerPoint, Case.ExpectedMm[Page].width(), 0.2);
            EXPECT_NEAR(Points[Page].height() * MmPerPoint, Case.ExpectedMm[Page].height(), 0.2);
        }
    }
}

// The three TIFF pages go in where the TIFF was picked: the JPEG, then 64, 96 and 128 wide, then
// the PNG, five pages in all.
TEST_F(ImportTest, EveryPageOfAPickedTiffBecomesAPage) {
    const QString Tiff = QDir(FHome.path()).filePath(QStringLiteral("fax.tif"));
    test::WriteTiff(Tiff, {{test::FaxPage({64, 48}, {0, 0, 8, 8})},
                           {test::FaxPage({96, 48}, {0, 0, 8, 8})},
                           {test::FaxPage({128, 48}, {0, 0, 8, 8})}});
    Pick({MakeImage(QStringLiteral("a.jpg"), {30, 40}, "JPEG", Qt::red), Tiff,
          MakeImage(QStringLiteral("b.png"), {50, 20}, "PNG", Qt::black)});
    const QString File = Run();
    EXPECT_EQ(Job->PageCount, 5);
    EXPECT_EQ(test::PdfPageSizes(File, 5),
              (std::vector<QSizeF>{{30, 40}, {64, 48}, {96, 48}, {128, 48}, {50, 20}}));
}

// Pages before the one that fails are already in the document: the document is dropped and
// nothing is sent.
TEST_F(ImportTest, ALaterPageRefusedFailsTheWholeImport) {
    const QString Tiff = QDir(FHome.path()).filePath(QStringLiteral("fax.tif"));
    test::WriteTiff(Tiff, {{test::FaxPage({64, 48}, {0, 0, 8, 8})},
                           {test::FaxPage({64, 48}, {0, 0, 8, 8})},
                           {test::FaxPage({20000, 16}, {0, 0, 8, 8}), 20000}});
    // The JPEG and the first two TIFF pages are taken before the third is refused, so PageCount is
    // 3 although the whole import fails and nothing is sent.
    Pick({MakeImage(QStringLiteral("a.jpg"), {30, 40}, "JPEG", Qt::red), Tiff});
    EXPECT_EQ(Run(QString::fromStdString(FService.Url("/api"))),
              QStringLiteral("Mynd of stór fyrir minni tölvunnar: fax.tif"));
    EXPECT_EQ(Job->PageCount, 3);
    EXPECT_TRUE(FService.Requests().empty());
    EXPECT_TRUE(ScanFolderEntries().isEmpty());
}

// OnStep reports phase and page count; a stop requested once the first page is taken ends the
// import with that one page.
TEST_F(ImportTest, AStopBetweenPagesEndsTheImport) {
    const QString Tiff = QDir(FHome.path()).filePath(QStringLiteral("fax.tif"));
    test::WriteTiff(Tiff, {{test::FaxPage({64, 48}, {0, 0, 8, 8})},
                           {test::FaxPage({64, 48}, {0, 0, 8, 8})},
                           {test::FaxPage({64, 48}, {0, 0, 8, 8})}});
    Pick({Tiff});
    std::stop_source Stop;
    Job->OnStep = [&Stop](TJobPhase Phase, int Pages) {
        if (Phase == TJobPhase::Scanning && Pages == 1)
            Stop.request_stop();
    };
    EXPECT_EQ(Run(QString::fromStdString(FService.Url("/api")), Stop.get_token()),
              QStringLiteral("Hætt var við skönnun"));
    EXPECT_EQ(Job->PageCount, 1);
    EXPECT_TRUE(FService.Requests().empty());
    EXPECT_TRUE(ScanFolderEntries().isEmpty());
}

// A PDF already in the scan folder shows whether an import that picks nothing touches the folder.
TEST_F(ImportTest, NothingPickedOrNotAnImage) {
    const QString Old = RuntimeFolder() + QStringLiteral("/VestlaRozedu/Vevara/DUVIR_1.pdf");
    QDir().mkpath(QFileInfo(Old).path());
    QFile(Old).open(QIODevice::WriteOnly);

    Pick({});
    // Picking nothing fails with its own message and leaves the old PDF where it was.
    EXPECT_EQ(Run(), QStringLiteral("Enginn skrá valin."));
    EXPECT_TRUE(QFileInfo::exists(Old)) << "a cancelled import leaves the scan folder alone";

    const QString Text = QDir(FHome.path()).filePath(QStringLiteral("notes.txt"));
    QFile TextFile(Text);
    ASSERT_TRUE(TextFile.open(QIODevice::WriteOnly));
    TextFile.write("not an image\n");
    TextFile.close();
    Pick({MakeImage(QStringLiteral("a.png"), {10, 10}, "PNG", Qt::blue), Text});
    // The image before the text file is read, but the text file fails the import with its name in
    // the message, before any upload.
    EXPECT_EQ(Run(QStringLiteral("http://127.0.0.1:9/never")),
              QStringLiteral("Skrártegund ekki stutt: notes.txt"));
}

} // namespace
} // namespace vestla
