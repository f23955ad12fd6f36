// Parameters and acquisition against SANE's test backend.
#include "common/errors.h"
#include "devices/sane_device.h"
#include "devices/sane_library.h"
#include "devices/sane_scan_devices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sane/saneopts.h>
#include <stdexcept>

namespace vestla {
namespace {

// Chooser label of SANE's test backend device; SetUp selects the scanner by this exact name.
const QString TestDevice = QStringLiteral("Noname frontend-tester virtual device");
// A4 at 50 dpi as the test backend cuts it.
constexpr int A4Width50 = 413;
// The backend truncates rather than rounds: 210 mm / 25.4 × 50 = 413.4 gives 413, and 297 mm /
// 25.4 × 50 = 584.6 gives 584.
constexpr int A4Height50 = 584;

// Everything one Acquire call reports. Pages and Dpi share an index, so Dpi[i] belongs to
// Pages[i].
struct TRecording {
    TAcquireResult Result;
    QStringList Events; // "progress N", "lines N" (when asked for), "page", "close", "finish"
    std::vector<QImage> Pages;
    std::vector<std::pair<int, int>> Dpi;
};

using TBackendOptionList = std::vector<std::pair<const char*, const char*>>;

// Each test gets its own TSaneScanDevices, with the test device selected at 50 dpi to keep pages
// small. DuringProgress and DuringLines let a test act from inside the events of a running
// acquisition.
class SaneAcquire : public ::testing::Test {
protected:
    void SetUp() override {
        Devices.RefreshDevices();
        ASSERT_TRUE(Devices.SelectScanner(TestDevice));
        // Reset to defaults first so that only the resolution differs from what a fresh object
        // sends.
        Devices.AcquireParams() = {};
        Devices.AcquireParams().XResolution = 50;
        Devices.AcquireParams().YResolution = 50;
        // Driver parameters are cleared too, so a PixelType left by an earlier row or test is
        // never sent.
        Devices.DriverParams() = {};
    }

    // Clears first, so the options of an earlier table row do not carry over into the next.
    void SetOptions(const TBackendOptionList& Options) {
        Devices.ClearBackendOptions();
        for (const auto& [Name, Value] : Options)
            Devices.SetBackendOption(QString::fromUtf8(Name), QString::fromUtf8(Value));
    }

    // OnPage runs inside the page event with the 1-based page number.
    TRecording Acquire(const std::function<void(int Page)>& OnPage = {},
                       std::stop_token Stop = {}) {
        // The handlers below capture this call's locals by reference, and Recording is read only
        // after Devices.Acquire returns.
        TRecording Recording;
        TAcquireEvents Events;
        Events.OnPageAcquired = [&](QImage& Bitmap, int DpiX, int DpiY) {
            Recording.Events.append(QStringLiteral("page"));
            Recording.Pages.push_back(Bitmap);
            Recording.Dpi.emplace_back(DpiX, DpiY);
            // Called after the push, so the first page reports 1.
            if (OnPage)
                OnPage(static_cast<int>(Recording.Pages.size()));
        };
        // Pages already handed on plus one. After two page events, progress and lines belong to
        // page 3.
        const auto PageComing = [&] {
            return static_cast<int>(Recording.Pages.size()) + 1;
        };
        Events.OnProgress = [&](int Percent) {
            // Logged before DuringProgress runs, so a handler that throws still leaves its
            // progress event just before close and finish, which FailingEventEndsTheBatch checks.
            Recording.Events.append(QStringLiteral("progress %1").arg(Percent));
            if (DuringProgress)
                DuringProgress(PageComing(), Percent);
        };
        // The handler is installed only while DuringLines is set, because its presence is what
        // makes the device layer report lines at all.
        if (DuringLines) {
            Events.OnLinesRead = [&](const QImage& LinesSoFar, int PageLines) {
                // Logs the height of the lines so far, which is the number of rows received.
                Recording.Events.append(QStringLiteral("lines %1").arg(LinesSoFar.height()));
                DuringLines(PageComing(), LinesSoFar, PageLines);
            };
        }
        Events.OnDeviceClosed = [&] {
            Recording.Events.append(QStringLiteral("close"));
        };
        Events.OnAcquisitionFinished = [&] {
            Recording.Events.append(QStringLiteral("finish"));
        };
        Devices.SetAcquireEvents(Events);
        // A default stop_token never requests a stop, so plain calls run to the end of the batch.
        Recording.Result = Devices.Acquire(Stop);
        return Recording;
    }

    // A member rather than a local, so that failure lambdas in the tests can call back into the
    // very object that is acquiring.
    TSaneScanDevices Devices;
    // Run inside those events of Acquire with the 1-based number of the page coming; the
    // lines are asked for only while DuringLines is set.
    std::function<void(int Page, int Percent)> DuringProgress;
    std::function<void(int Page, const QImage& LinesSoFar, int PageLines)> DuringLines;
};

// Every page's progress starts unknown (-1) while the device starts it and rises to 100
// before its page event; close and finish come last.
void ExpectEventOrder(const TRecording& Recording, int Pages) {
    // Counts page events; it must end equal to Pages.
    int Page = 0;
    // -1 means no percentage has been seen yet for the current page.
    int LastPercent = -1;
    bool Started = false;
    for (int Index = 0; Index < Recording.Events.size(); ++Index) {
        const QString& Event = Recording.Events[Index];
        // Unknown progress is allowed only before any percentage of this page, and it marks the
        // page as started.
        if (Event == QLatin1String("progress -1")) {
            EXPECT_EQ(LastPercent, -1) << "unknown only before a page's size is: event " << Index;
            Started = true;
        } else if (Event.startsWith(QLatin1String("progress "))) {
            // The text after "progress " (9 characters) is the number, so "progress 42" gives 42.
            const int Percent = Event.mid(9).toInt();
            EXPECT_TRUE(Started) << "event " << Index;
            // Strictly greater, so a repeated percentage fails too.
            EXPECT_GT(Percent, LastPercent) << "event " << Index;
            LastPercent = Percent;
        } else if (Event == QLatin1String("page")) {
            // A page event needs progress to have reached 100. The state then resets for the next
            // page.
            EXPECT_EQ(LastPercent, 100) << "page " << Page + 1;
            LastPercent = -1;
            Started = false;
            ++Page;
        } else {
            // The first event that is neither progress nor page, normally "close", ends this scan.
            // Only the final two events are checked after it.
            break;
        }
    }
    EXPECT_EQ(Page, Pages);
    ASSERT_GE(Recording.Events.size(), 2);
    EXPECT_EQ(Recording.Events.mid(Recording.Events.size() - 2),
              QStringList({QStringLiteral("close"), QStringLiteral("finish")}));
}

TEST_F(SaneAcquire, FlatbedGivesOnePage) {
    // Driver pixel type 2 asks for colour, as the Update table below shows.
    Devices.DriverParams().PixelType = 2;
    const TRecording Recording = Acquire();
    EXPECT_EQ(Recording.Result.Pages, 1);
    EXPECT_TRUE(Recording.Result.Error.isEmpty()) << Recording.Result.Error.toStdString();
    ASSERT_EQ(Recording.Pages.size(), 1u);
    EXPECT_EQ(Recording.Pages[0].size(), QSize(A4Width50, A4Height50));
    EXPECT_EQ(Recording.Dpi[0], std::make_pair(50, 50));
    ExpectEventOrder(Recording, 1);
}

TEST_F(SaneAcquire, FeederGivesEveryPageThenStopsAndRefillsForTheNextBatch) {
    // Update is called before Acquire so that DeviceSettings already shows whether the device took
    // the feeder.
    Devices.AcquireParams().FeederEnabled = true;
    Devices.AcquireParams().AutoFeed = true;
    Devices.Update();
    EXPECT_TRUE(Devices.DeviceSettings().FeederEnabled);
    // The test backend's feeder gives ten pages. The second batch shows it yields ten again,
    // rather than nothing, once the first batch has emptied it.
    for (int Batch = 1; Batch <= 2; ++Batch) {
        const TRecording Recording = Acquire();
        EXPECT_EQ(Recording.Result.Pages, 10) << "batch " << Batch;
        EXPECT_TRUE(Recording.Result.Error.isEmpty()) << Recording.Result.Error.toStdString();
        ExpectEventOrder(Recording, 10);
    }
}

// SANE's test backend cancels its reader inside the read that brings a page's last bytes,
// just as the reader frees its buffer and ends. Cancelled inside the allocator, the reader
// would take the allocator's lock with it, and a later reader would hang for good (this test
// then ends at its time limit). Here the readers' buffers come from the allocator's shared
// heap, as with the allocator's own default once a large buffer has been freed; before the
// device layer read a page's last byte on its own, these hundred A4 pages hung every time.
TEST_F(SaneAcquire, AFeedersPagesEndWithoutCancellingTheReaderAsItEnds) {
    // Allocations under 1 MiB now come from the heap arenas instead of mmap. Setting the threshold
    // explicitly also stops glibc from adjusting it, and the setting stays for every later test in
    // this process.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024); // for the rest of this process
    // A4 at 300 dpi is 210/25.4 × 300 = 2480 by 297/25.4 × 300 = 3507 pixels after truncation, the
    // size counted as whole below.
    Devices.AcquireParams().XResolution = 300;
    Devices.AcquireParams().YResolution = 300;
    Devices.AcquireParams().FeederEnabled = true;
    Devices.AcquireParams().AutoFeed = true;
    Devices.DriverParams().PixelType = 2;
    SetOptions({{"test-picture", "Color pattern"}});
    // Pages are counted by size, not kept, so that a hundred colour A4 pages do not stay in
    // memory.
    int Whole = 0; // pages of A4's size; none is kept
    TAcquireEvents Events;
    Events.OnPageAcquired = [&](QImage& Bitmap, int, int) {
        // The comparison adds 1 for a page of full size and 0 for any other.
        Whole += Bitmap.size() == QSize(2480, 3507);
    };
    // Events are set directly, without the fixture's Acquire, because no recording is needed.
    Devices.SetAcquireEvents(Events);
    for (int Batch = 1; Batch <= 10; ++Batch) {
        Whole = 0;
        const TAcquireResult Result = Devices.Acquire();
        // ASSERT stops at the first batch that falls short, since later batches would only repeat
        // the failure.
        ASSERT_EQ(Result.Pages, 10) << "batch " << Batch;
        ASSERT_EQ(Whole, 10) << "batch " << Batch;
    }
}

TEST_F(SaneAcquire, FramesBecomeImagesOfTheRightFormatSizeAndPixels) {
    struct Case {
        const char* Row;
        int DriverPixelType;
        const char* Picture;
        TBackendOptionList Options;
        QImage::Format Format;
        QRgb Pixel;
        // In these rows 0 is black/white, 1 grey, and 3 colour. Codes 2, 4 and 5 are 16-bit grey,
        // 16-bit colour and 1-bit colour, as the rows pair them.
        int PixelType; // as the device reports it
        int Width;
    };
    const QRgb White = qRgb(255, 255, 255);
    const QRgb Black = qRgb(0, 0, 0);
    const Case Cases[] = {
        {"grey white", 1, "Solid white", {}, QImage::Format_Grayscale8, White, 1, A4Width50},
        {"grey black", 1, "Solid black", {}, QImage::Format_Grayscale8, Black, 1, A4Width50},
        {"colour white", 2, "Solid white", {}, QImage::Format_RGB888, White, 3, A4Width50},
        {"colour black", 2, "Solid black", {}, QImage::Format_RGB888, Black, 3, A4Width50},
        {"black/white black", 0, "Solid black", {}, QImage::Format_Mono, Black, 0, A4Width50},
        {"black/white white", 0, "Solid white", {}, QImage::Format_Mono, White, 0, A4Width50},
        {"1-bit colour white",
         2,
         "Solid white",
         {{"depth", "1"}},
         QImage::Format_RGB888,
         White,
         5,
         A4Width50},
        {"1-bit colour black",
         2,
         "Solid black",
         {{"depth", "1"}},
         QImage::Format_RGB888,
         Black,
         5,
         A4Width50},
        {"16-bit grey white",
         1,
         "Solid white",
         {{"depth", "16"}},
         QImage::Format_Grayscale8,
         White,
         2,
         A4Width50},
        {"16-bit colour black",
         2,
         "Solid black",
         {{"depth", "16"}},
         QImage::Format_RGB888,
         Black,
         4,
         A4Width50},
        {"pixels lost at line end",
         1,
         "Solid white",
         {{"ppl-loss", "7"}},
         QImage::Format_Grayscale8,
         White,
         1,
         A4Width50 - 7},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        // Copied so that the row's picture can be added without touching the const table.
        TBackendOptionList Options = C.Options;
        Options.emplace_back("test-picture", C.Picture);
        SetOptions(Options);
        Devices.DriverParams().PixelType = C.DriverPixelType;
        const TRecording Recording = Acquire();
        ASSERT_EQ(Recording.Pages.size(), 1u);
        const QImage& Page = Recording.Pages[0];
        EXPECT_EQ(Page.format(), C.Format);
        EXPECT_EQ(Page.size(), QSize(C.Width, A4Height50));
        // Read after the acquisition, so it shows what the device actually used.
        EXPECT_EQ(Devices.DeviceSettings().PixelType, C.PixelType);
        // Mismatches are counted over the whole page, so a single check reports them all.
        int Wrong = 0;
        for (int Y = 0; Y < Page.height(); ++Y) {
            for (int X = 0; X < Page.width(); ++X)
                Wrong += Page.pixel(X, Y) != C.Pixel;
        }
        EXPECT_EQ(Wrong, 0);
        if (C.Format == QImage::Format_Mono) {
            // The scanner's own bits: 1 is black, whole bytes of a row as they came.
            const uchar Expected = C.Pixel == Black ? 0xFF : 0x00;
            // The first raw byte holds eight pixels: 0xFF when all are black, which shows the
            // device's bits are kept rather than inverted.
            EXPECT_EQ(Page.constScanLine(0)[0], Expected);
            EXPECT_EQ(Page.pixelIndex(0, 0), C.Pixel == Black ? 1 : 0);
        }
    }
}

TEST_F(SaneAcquire, ThreePassFramesJoinToTheSinglePassPage) {
    Devices.DriverParams().PixelType = 2;
    // The single-pass colour page is the reference each three-pass order must equal pixel for
    // pixel.
    const TRecording SinglePass = Acquire();
    ASSERT_EQ(SinglePass.Pages.size(), 1u);
    for (const char* Order : {"RGB", "BRG", "GBR"}) {
        // SetOptions clears the previous order before setting the next one.
        SetOptions({{"three-pass", "yes"}, {"three-pass-order", Order}});
        const TRecording ThreePass = Acquire();
        ASSERT_EQ(ThreePass.Pages.size(), 1u) << Order;
        // Equality for every order shows that each frame goes into its own channel whatever order
        // the frames arrive in.
        EXPECT_TRUE(ThreePass.Pages[0] == SinglePass.Pages[0]) << Order;
        ExpectEventOrder(ThreePass, 1);
    }
}

TEST_F(SaneAcquire, UnknownHeightIsReadToTheEnd) {
    Devices.DriverParams().PixelType = 1;
    SetOptions({{"hand-scanner", "yes"}});
    const TRecording Recording = Acquire();
    ASSERT_EQ(Recording.Pages.size(), 1u);
    // 11 cm at 50 dpi is 110/25.4 × 50 = 216.5, truncated to 216.
    EXPECT_EQ(Recording.Pages[0].width(), 216); // the hand-scanner's 11 cm
    EXPECT_GT(Recording.Pages[0].height(), 0);
    // Without a known height there is no percentage to report: the page stays unknown.
    EXPECT_EQ(Recording.Events, QStringList({QStringLiteral("progress -1"), QStringLiteral("page"),
                                             QStringLiteral("close"), QStringLiteral("finish")}));
}

bool SameRow(const QImage& A, int AY, const QImage& B, int BY) {
    // Rows of different widths never match, so a line length that is wrong fails even when the
    // pixels agree.
    if (A.width() != B.width())
        return false;
    for (int X = 0; X < A.width(); ++X) {
        if (A.pixel(X, AY) != B.pixel(X, BY))
            return false;
    }
    return true;
}

TEST_F(SaneAcquire, LinesReadShowThePageAsItComes) {
    struct Case {
        const char* Row;
        int DriverPixelType;
        // Rows that differ down the page (the colour pattern's 1-bit rows repeat every 32
        // pixels, which would hide a wrong line length: the grid's squares do not).
        const char* Picture;
        TBackendOptionList Options;
        QImage::Format Format; // of the lines; Format_Invalid: they are not told
        bool HeightKnown;
    };
    const char* const Pattern = "Color pattern";
    const Case Cases[] = {
        {"grey", 1, Pattern, {}, QImage::Format_Grayscale8, true},
        {"colour", 2, Pattern, {}, QImage::Format_RGB888, true},
        {"black/white", 0, "Grid", {}, QImage::Format_Mono, true},
        {"grey of unknown height",
         1,
         Pattern,
         {{"hand-scanner", "yes"}},
         QImage::Format_Grayscale8,
         false},
        {"16-bit grey", 1, Pattern, {{"depth", "16"}}, QImage::Format_Invalid, true},
        {"three-pass colour", 2, Pattern, {{"three-pass", "yes"}}, QImage::Format_Invalid, true},
    };
    // One entry per lines event. PageLines is the height the device announced.
    struct TSeen {
        int Lines;
        QImage::Format Format;
        int Width;
        int PageLines;
        QImage FirstRow; // copies: the lines are valid only during the call
        QImage LastRow;
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        TBackendOptionList Options = C.Options;
        // Small reads, so that a page comes in many.
        Options.insert(
            Options.end(),
            {{"test-picture", C.Picture}, {"read-limit", "yes"}, {"read-limit-size", "4096"}});
        SetOptions(Options);
        Devices.DriverParams().PixelType = C.DriverPixelType;
        std::vector<TSeen> Seen;
        DuringLines = [&](int, const QImage& LinesSoFar, int PageLines) {
            const int Width = LinesSoFar.width();
            const int Lines = LinesSoFar.height();
            Seen.push_back({Lines, LinesSoFar.format(), Width, PageLines,
                            LinesSoFar.copy(0, 0, Width, 1),
                            LinesSoFar.copy(0, Lines - 1, Width, 1)});
        };
        const TRecording Recording = Acquire();
        // Cleared so that the next row and later Acquire calls do not report lines unless they ask
        // for them.
        DuringLines = {};
        ASSERT_EQ(Recording.Pages.size(), 1u);
        const QImage& Page = Recording.Pages[0];
        // For 16-bit and three-pass rows no lines event may come at all.
        if (C.Format == QImage::Format_Invalid) {
            EXPECT_TRUE(Seen.empty());
            continue;
        }
        ASSERT_GE(Seen.size(), 3u) << "a page comes in several steps";
        EXPECT_LE(Seen.size(), 51u) << "about fifty a page at most";
        int LinesBefore = 0;
        for (std::size_t Call = 0; Call < Seen.size(); ++Call) {
            SCOPED_TRACE(Call);
            const TSeen& Lines = Seen[Call];
            EXPECT_EQ(Lines.Format, C.Format);
            EXPECT_EQ(Lines.Width, Page.width());
            // The announced height when it is known, and 0 when the page's height is unknown.
            EXPECT_EQ(Lines.PageLines, C.HeightKnown ? Page.height() : 0);
            // Each call must bring more rows than the one before.
            EXPECT_GT(Lines.Lines, LinesBefore);
            ASSERT_LE(Lines.Lines, Page.height());
            LinesBefore = Lines.Lines;
            // The first and last rows given must equal the same rows of the finished page, so the
            // lines are the page's rows from the top down.
            EXPECT_TRUE(SameRow(Lines.FirstRow, 0, Page, 0));
            EXPECT_TRUE(SameRow(Lines.LastRow, 0, Page, Lines.Lines - 1));
        }
        EXPECT_EQ(Seen.back().Lines, Page.height()) << "the whole page before it is handed on";
    }
}

TEST_F(SaneAcquire, DeviceErrorEndsTheBatchWithThePagesReceived) {
    struct Case {
        const char* Status;
        const char* Message;
    };
    const Case Cases[] = {
        {"SANE_STATUS_IO_ERROR", "sane_read: Error during device I/O"},
        {"SANE_STATUS_JAMMED", "sane_read: Document feeder jammed"},
        {"SANE_STATUS_COVER_OPEN", "sane_read: Scanner cover is open"},
    };
    // The feeder gives several pages, so that a read can fail partway through a batch.
    Devices.AcquireParams().FeederEnabled = true;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        const TRecording Failing = Acquire([&](int Page) {
            // Set inside the third page's event, so the next read, of the fourth page, returns the
            // status.
            if (Page == 3) // the fourth page fails
                Devices.SetBackendOption(QStringLiteral("read-return-value"),
                                         QString::fromLatin1(C.Status));
        });
        EXPECT_EQ(Failing.Result.Pages, 3);
        // The error is "sane_read: " followed by SANE's text for the status.
        EXPECT_EQ(Failing.Result.Error.toStdString(), C.Message);
        ExpectEventOrder(Failing, 3);

        // The next job that does not ask for the failure gets the device's own value back.
        Devices.ClearBackendOptions();
        const TRecording Next = Acquire();
        // GT rather than an exact count, because the batch only has to show that reading works
        // again.
        EXPECT_GT(Next.Result.Pages, 0);
        EXPECT_TRUE(Next.Result.Error.isEmpty()) << Next.Result.Error.toStdString();
    }
}

// An event of the second page fails: the batch ends there, with no event of that page after
// the failing one, and only the pages handed to the page event are counted.
TEST_F(SaneAcquire, FailingEventEndsTheBatch) {
    enum class TEvent { Page, Progress, Lines };
    struct Case {
        const char* Row;
        TEvent Event;
        std::function<void(TSaneScanDevices&)> Fail;
        const char* Error;
        int Pages;
    };
    // The message of EVestlaError becomes the result's Error.
    const auto Throw = [](TSaneScanDevices&) {
        throw EVestlaError(std::string("Diskur fullur"));
    };
    // Calling back into the object that is acquiring is refused with the Again message, not run.
    const auto CallAgain = [](TSaneScanDevices& Devices) {
        Devices.Update();
    };
    const auto AskCapabilities = [](TSaneScanDevices& Devices) {
        Devices.Capabilities({});
    };
    const char* const Again = "scan device call from inside an acquisition event";
    // A failing page event still counts its page, because the page was handed over, so 2. Progress
    // and lines fail before page 2 reaches its page event, so 1.
    const Case Cases[] = {
        {"page: exception", TEvent::Page, Throw, "Diskur fullur", 2},
        {"page: the same object again", TEvent::Page, CallAgain, Again, 2},
        {"page: capabilities of the same object", TEvent::Page, AskCapabilities, Again, 2},
        {"progress: exception", TEvent::Progress, Throw, "Diskur fullur", 1},
        {"lines: exception", TEvent::Lines, Throw, "Diskur fullur", 1},
        {"lines: the same object again", TEvent::Lines, CallAgain, Again, 1},
    };
    Devices.AcquireParams().FeederEnabled = true;
    Devices.DriverParams().PixelType = 2;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        const char* FailingEvent = "page";
        std::function<void(int)> OnPage = [&](int Page) {
            if (Page == 2)
                C.Fail(Devices);
        };
        // OnPage is cleared for these rows so that only the chosen event fails.
        if (C.Event == TEvent::Progress) {
            FailingEvent = "progress ";
            OnPage = {};
            DuringProgress = [&](int Page, int Percent) {
                // Percent -1 is skipped so that the failure comes while the page is being read,
                // not at its start.
                if (Page == 2 && Percent >= 0) // within the page, its size known
                    C.Fail(Devices);
            };
        } else if (C.Event == TEvent::Lines) {
            FailingEvent = "lines ";
            OnPage = {};
            DuringLines = [&](int Page, const QImage&, int) {
                if (Page == 2)
                    C.Fail(Devices);
            };
        }
        const TRecording Recording = Acquire(OnPage);
        DuringProgress = {};
        DuringLines = {};
        EXPECT_EQ(Recording.Result.Pages, C.Pages);
        EXPECT_EQ(Recording.Result.Error.toStdString(), C.Error);
        // Both kinds of failure, thrown and refused, give ScanFailed.
        EXPECT_EQ(Recording.Result.Reason, TFailureReason::ScanFailed);
        EXPECT_EQ(Recording.Events.count(QStringLiteral("page")), C.Pages);
        ASSERT_GE(Recording.Events.size(), 3);
        // The failing event is third from last: only close and finish may follow it.
        EXPECT_TRUE(
            Recording.Events[Recording.Events.size() - 3].startsWith(QLatin1String(FailingEvent)))
            << Recording.Events.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(Recording.Events.mid(Recording.Events.size() - 2),
                  QStringList({QStringLiteral("close"), QStringLiteral("finish")}));

        // A page left halfway leaves the device usable.
        const TRecording Next = Acquire();
        // A full ten-page batch shows that the page left halfway did not leave the feeder or the
        // device in a broken state.
        EXPECT_EQ(Next.Result.Pages, 10);
        EXPECT_TRUE(Next.Result.Error.isEmpty()) << Next.Result.Error.toStdString();
    }
}

TEST_F(SaneAcquire, StopRequestEndsTheBatchAndClosesTheDevice) {
    Devices.AcquireParams().FeederEnabled = true;
    std::stop_source Stop;
    const TRecording Stopped = Acquire(
        [&](int Page) {
            // The stop is requested from inside page 2's event, so that page still counts and no
            // third page starts.
            if (Page == 2)
                Stop.request_stop();
        },
        Stop.get_token());
    EXPECT_EQ(Stopped.Result.Pages, 2);
    // A stop is reported with the error text "cancelled", and ExpectEventOrder still requires
    // close and finish.
    EXPECT_EQ(Stopped.Result.Error.toStdString(), "cancelled");
    ExpectEventOrder(Stopped, 2);

    // The device is usable again at once.
    const TRecording Next = Acquire();
    EXPECT_GT(Next.Result.Pages, 0);
    EXPECT_TRUE(Next.Result.Error.isEmpty()) << Next.Result.Error.toStdString();
}

// Rows run in order on one object: a row that leaves a value unsent gets the device's
// first value back, whatever earlier rows set.
TEST_F(SaneAcquire, UpdateSetsEveryOptionAndReportsWhatTheDeviceTook) {
    struct Case {
        const char* Row;
        double Resolution;
        int PixelType, DriverPixelType;
        bool Feeder, Duplex, AutoFeed;
        // reported
        double ResolutionTaken;
        int PixelTypeTaken;
        const char* Mode;
        int Depth;
        const char* Source;
        bool FeederTaken, DuplexTaken, AutoFeedTaken;
    };
    // 150.4 dpi is taken as 150. Driver code 0 becomes grey at 1 bit and reports 0, driver 2
    // overrides unified grey, and driver -1 or the unknown 7 leave the unified type. Duplex falls
    // back to the feeder, or to the flatbed without it. Zero and -1 send nothing, which gives 300
    // dpi colour at 8 bits.
    const Case Cases[] = {
        {"nearest resolution", 150.4, -1, 1, false, false, false, 150, 1, "Gray", 8, "Flatbed",
         false, false, false},
        {"driver's black/white is grey at 1 bit", 100, -1, 0, false, false, false, 100, 0, "Gray",
         1, "Flatbed", false, false, false},
        {"driver's colour wins over unified grey", 100, 1, 2, false, false, false, 100, 3, "Color",
         8, "Flatbed", false, false, false},
        {"unified colour alone", 100, 3, -1, false, false, false, 100, 3, "Color", 8, "Flatbed",
         false, false, false},
        {"other driver code leaves the unified mode", 100, 0, 7, false, false, false, 100, 0,
         "Gray", 1, "Flatbed", false, false, false},
        {"feeder", 100, 1, -1, true, false, true, 100, 1, "Gray", 8, "Automatic Document Feeder",
         true, false, true},
        {"duplex falls back to the feeder", 100, 1, -1, true, true, true, 100, 1, "Gray", 8,
         "Automatic Document Feeder", true, false, true},
        {"duplex without feeder is the flatbed", 100, 1, -1, false, true, false, 100, 1, "Gray", 8,
         "Flatbed", false, false, false},
        {"feeder without auto feed", 100, 1, -1, true, false, false, 100, 1, "Gray", 8,
         "Automatic Document Feeder", true, false, false},
        {"nothing sent: the device's first values", 0, -1, -1, false, false, false, 300, 3, "Color",
         8, "Flatbed", false, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        TAcquireParams& Params = Devices.AcquireParams();
        // Reset per row so that only this row's values are sent.
        Params = {};
        Params.XResolution = C.Resolution;
        Params.YResolution = C.Resolution;
        Params.PixelType = C.PixelType;
        Params.FeederEnabled = C.Feeder;
        Params.AutoFeed = C.AutoFeed;
        Params.DuplexEnabled = C.Duplex;
        Devices.DriverParams().PixelType = C.DriverPixelType;
        Devices.Update();
        const TDeviceSettings Taken = Devices.DeviceSettings();
        EXPECT_DOUBLE_EQ(Taken.XResolution, C.ResolutionTaken);
        EXPECT_DOUBLE_EQ(Taken.YResolution, C.ResolutionTaken);
        EXPECT_EQ(Taken.PixelType, C.PixelTypeTaken);
        EXPECT_EQ(Taken.Mode.toStdString(), C.Mode);
        EXPECT_EQ(Taken.Depth, C.Depth);
        EXPECT_EQ(Taken.Source.toStdString(), C.Source);
        EXPECT_EQ(Taken.FeederEnabled, C.FeederTaken);
        EXPECT_EQ(Taken.DuplexEnabled, C.DuplexTaken);
        EXPECT_EQ(Taken.AutoFeed, C.AutoFeedTaken);
        // The test backend offers no duplex in any row.
        EXPECT_FALSE(Taken.DuplexSupported);
    }
}

TEST_F(SaneAcquire, UpdateWithoutADeviceRaisesTheUsersMessage) {
    // The selection's result is ignored, because Update must then raise the message itself.
    Devices.SelectScanner(QStringLiteral("no such scanner"));
    try {
        Devices.Update();
        // Reached only if Update returns without throwing.
        FAIL() << "no exception";
    } catch (const EVestlaError& Error) {
        // The user-facing text is compared exactly.
        EXPECT_EQ(Error.Message(), QStringLiteral("Enginn skanni valin."));
    }
}

QStringList ReadLines(const QString& Path) {
    QFile File(Path);
    // An unreadable file gives an empty list, which the callers' checks then reject.
    if (!File.open(QIODevice::ReadOnly))
        return {};
    // Blank lines, including the one after the last newline, are dropped.
    return QString::fromUtf8(File.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(SaneAcquire, TraceHasOneLinePerCallAndStatus) {
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    // Text already in the file is used to check that a new trace starts it anew.
    const QString Path = Folder.filePath(QStringLiteral("ScanAPIlog.txt"));
    {
        QFile Old(Path);
        ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
        Old.write("from an earlier job\n");
    }
    Devices.AcquireParams().FeederEnabled = true;
    Devices.SetTraceFile(Path);
    const TRecording Recording = Acquire();
    ASSERT_EQ(Recording.Result.Pages, 10);

    const QStringList Lines = ReadLines(Path);
    ASSERT_FALSE(Lines.isEmpty());
    EXPECT_FALSE(Lines.contains(QStringLiteral("from an earlier job"))) << "the file is made anew";
    // Each line must begin with HH:MM:SS.mmm followed by a sane_ call.
    const QRegularExpression Stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d sane_"));
    for (const QString& Line : Lines)
        EXPECT_TRUE(Stamp.match(Line).hasMatch()) << Line.toStdString();
    const auto Count = [&](const QString& Text) {
        return std::count_if(Lines.begin(), Lines.end(),
                             [&](const QString& Line) { return Line.contains(Text); });
    };
    EXPECT_EQ(Count(QStringLiteral("sane_open(\"test:0\") = SANE_STATUS_GOOD")), 1);
    // A ten-page feeder batch gives ten good starts and then one NO_DOCS start, which ends the
    // batch.
    EXPECT_EQ(Count(QStringLiteral("sane_start() = SANE_STATUS_GOOD")), 10);
    EXPECT_EQ(Count(QStringLiteral("sane_start() = SANE_STATUS_NO_DOCS")), 1);
    // One EOF per page, ten in all.
    EXPECT_EQ(Count(QStringLiteral("= SANE_STATUS_EOF")), 10);
    // The source is set once per batch, not once per page.
    EXPECT_EQ(Count(QStringLiteral("sane_control_option(\"source\", SET \"Automatic Document "
                                   "Feeder\") = SANE_STATUS_GOOD")),
              1);
    EXPECT_EQ(Count(QStringLiteral("sane_close()")), 1);
    // Closing is the last thing traced.
    EXPECT_TRUE(Lines.last().endsWith(QLatin1String("sane_close()")));

    // Off: later calls leave the file alone.
    Devices.SetTraceFile(QString());
    Acquire();
    // Unchanged lines show that the later job neither wrote to the file nor truncated it.
    EXPECT_EQ(ReadLines(Path), Lines);
}

// A job that leaves the source to the device gets the device's own, not what an earlier job
// chose (SANE keeps that across opens), and sends none while the device has it. The test
// backend's own source is the flatbed; a device whose own is its feeder is made by choosing the
// feeder before this process's device layer first uses it. SANE starts anew for each row.
TEST(SaneSourceNotSent, TheDevicesOwnSourceIsUsedAndReported) {
    enum class TEarlier { None, Feeder, Flatbed };
    struct Case {
        const char* Row;
        bool OwnIsFeeder;
        TEarlier Earlier; // the job before, which chose its source
        const char* Source;
        bool Feeder;
        int Pages;
        bool SourceSent;
    };
    const char* const Adf = "Automatic Document Feeder";
    const Case Cases[] = {
        {"own flatbed", false, TEarlier::None, "Flatbed", false, 1, false},
        {"own flatbed after a feeder job", false, TEarlier::Feeder, "Flatbed", false, 1, true},
        {"own feeder", true, TEarlier::None, Adf, true, 10, false},
        {"own feeder after a flatbed job", true, TEarlier::Flatbed, Adf, true, 10, true},
    };
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    const QString TracePath = Folder.filePath(QStringLiteral("trace.txt"));
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        TSaneScanDevices Devices;
        // The device is opened and set to the feeder before Devices first uses it. The library
        // lock from Use is held while that happens.
        if (C.OwnIsFeeder) {
            const std::shared_ptr<TSaneLibrary> Library = TSaneLibrary::Get();
            const auto Lock = Library->Use();
            TSaneTrace Trace;
            TSaneDevice Device(Trace);
            ASSERT_EQ(Device.Open("test:0"), SANE_STATUS_GOOD);
            ASSERT_EQ(Device.SetString(SANE_NAME_SCAN_SOURCE, QString::fromUtf8(Adf)),
                      SANE_STATUS_GOOD);
        }
        Devices.RefreshDevices();
        ASSERT_TRUE(Devices.SelectScanner(TestDevice));
        TAcquireParams& Params = Devices.AcquireParams();
        Params.XResolution = Params.YResolution = 50;
        // An earlier job that sets its own source explicitly, to show that leaving the source
        // unsent does not inherit it.
        if (C.Earlier != TEarlier::None) {
            Params.FeederEnabled = C.Earlier == TEarlier::Feeder;
            ASSERT_GT(Devices.Acquire().Pages, 0);
        }
        // FeederEnabled is set to the opposite of the device's own source, so only a source that
        // really goes unsent keeps the device's own.
        Params.SourceNotSent = true;
        Params.FeederEnabled = !C.OwnIsFeeder; // not sent either
        // Tracing covers only the job under test, so the search for SET below sees only its calls.
        Devices.SetTraceFile(TracePath);
        const TAcquireResult Result = Devices.Acquire();
        Devices.SetTraceFile(QString());
        EXPECT_TRUE(Result.Error.isEmpty()) << Result.Error.toStdString();
        EXPECT_EQ(Result.Pages, C.Pages);
        // The reported source is the device's own, even though no source was sent.
        EXPECT_EQ(Devices.DeviceSettings().Source.toStdString(), C.Source);
        EXPECT_EQ(Devices.DeviceSettings().FeederEnabled, C.Feeder);
        const QStringList Trace = ReadLines(TracePath);
        ASSERT_FALSE(Trace.isEmpty());
        // A SET appears exactly when an earlier job changed the source, because the device's own
        // then has to be sent back.
        EXPECT_EQ(Trace.filter(QStringLiteral("sane_control_option(\"source\", SET")).isEmpty(),
                  !C.SourceSent);
    }
}

} // namespace
} // namespace vestla
