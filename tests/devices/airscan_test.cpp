// Scanning from an eSCL network scanner (tools/escl_scanner) through Debian's sane-airscan
// with our device layer, and the faults of such a device as the device layer reports them.
#include "capabilities_text.h"
#include "devices/sane_scan_devices.h"
#include "escl_scanner.h"
#include "qstring_print.h"

#include <httplib.h>

#include <QImage>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vestla {
namespace {

using test::EsclPageNumber;
using test::Q;
using test::TEsclScanner;
using ::testing::HasSubstr;

// A4 as the emulator's full area comes out of sane-airscan.
constexpr int A4Width150 = 1240;
// 210 by 297 mm at 150 dpi: 210 / 25.4 × 150 = 1240.2 and 297 / 25.4 × 150 = 1753.9, rounded to
// 1240 by 1754.
constexpr int A4Height150 = 1754;
// The same at 300 dpi: 2480.3 and 3507.9 round to 2480 by 3508, twice the 150 dpi size.
constexpr int A4Width300 = 2480;
constexpr int A4Height300 = 3508;

// A test that hangs says where instead of waiting for CTest's time limit.
class TWatchdog {
public:
    // A thread started here waits on FDone for up to Limit. If the destructor has not set FStopped
    // by then, the thread prints What and the limit to standard error and aborts the whole
    // process. Each use scopes the watchdog to one call, so the watch ends when that call returns.
    TWatchdog(std::chrono::seconds Limit, std::string What)
        : FThread([this, Limit, What = std::move(What)] {
              std::unique_lock Lock(FMutex);
              // With the predicate, wait_for returns false only when Limit passed with FStopped
              // still false. A stop set before the wait began, or a spurious wake, is handled by
              // the predicate.
              if (!FDone.wait_for(Lock, Limit, [this] { return FStopped; })) {
                  std::fprintf(stderr, "watchdog: %s took more than %lld s\n", What.c_str(),
                               static_cast<long long>(Limit.count()));
                  std::abort();
              }
          }) {}
    // FStopped is set under the mutex so the waiting thread cannot check it and then miss the
    // notify. join keeps the thread from outliving the members it uses.
    ~TWatchdog() {
        {
            std::lock_guard Lock(FMutex);
            FStopped = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FStopped = false;
    // Declared last because members are made in declaration order, and the thread's lambda uses
    // FMutex, FDone and FStopped from its first moment.
    std::thread FThread;
};

// Filled by Acquire's page callback, one entry per page in each vector, in the order the pages
// came; Result is what Acquire returned.
struct TRecording {
    TAcquireResult Result;
    std::vector<QImage> Pages;
    std::vector<int> Numbers; // as drawn on the pages
    std::vector<std::pair<int, int>> Dpi;
};

// The scanner first, then SANE, which reads its configuration when it starts.
class Airscan : public ::testing::Test {
protected:
    // Makes a new TSaneScanDevices for each scanner, so device discovery sees that scanner. On
    // failure, the message lists the names that were found.
    void Open(TEsclScanner& Scanner) {
        Devices = std::make_unique<TSaneScanDevices>();
        Devices->RefreshDevices();
        ASSERT_TRUE(Devices->SelectScanner(Q(Scanner.DisplayName())))
            << Devices->ScannerNames().join(QStringLiteral(", ")).toStdString();
        // Both parameter sets go back to their defaults, so only what Set changes differs from
        // them.
        Devices->AcquireParams() = {};
        Devices->DriverParams() = {};
    }

    // Feeder turns on both FeederEnabled and AutoFeed. The tests pair PixelType 1 with grey pages
    // and 3 with colour ones.
    void Set(int Dpi, int PixelType, bool Feeder = false, bool Duplex = false) {
        TAcquireParams& Params = Devices->AcquireParams();
        Params.XResolution = Dpi;
        Params.YResolution = Dpi;
        Params.PixelType = PixelType;
        Params.FeederEnabled = Feeder;
        Params.AutoFeed = Feeder;
        Params.DuplexEnabled = Duplex;
    }

    // The callback fills Recording through a reference while Acquire runs, reading each page's
    // drawn number at its horizontal resolution. The watchdog covers only Acquire, for 60 s unless
    // a test asks for more.
    TRecording Acquire(std::chrono::seconds Limit = std::chrono::seconds(60)) {
        TRecording Recording;
        TAcquireEvents Events;
        Events.OnPageAcquired = [&](QImage& Bitmap, int DpiX, int DpiY) {
            Recording.Pages.push_back(Bitmap);
            Recording.Numbers.push_back(EsclPageNumber(Bitmap, DpiX));
            Recording.Dpi.emplace_back(DpiX, DpiY);
        };
        Devices->SetAcquireEvents(Events);
        TWatchdog Watchdog(Limit, "Acquire");
        Recording.Result = Devices->Acquire();
        return Recording;
    }

    std::unique_ptr<TSaneScanDevices> Devices;
};

TEST_F(Airscan, DeviceAppearsWithItsName) {
    TEsclScanner Scanner({}, "Skanni á 3. hæð");
    Devices = std::make_unique<TSaneScanDevices>();
    {
        TWatchdog Watchdog(std::chrono::seconds(60), "RefreshDevices");
        Devices->RefreshDevices();
    }
    EXPECT_EQ(Devices->ScannerNames(),
              QStringList{QStringLiteral("eSCL Skanni á 3. hæð ip=127.0.0.1")});
    EXPECT_TRUE(Devices->SelectScanner(Q(Scanner.DisplayName())));
}

// Two sheets are loaded, yet the flatbed gives one page, numbered 1. Update() is called first so
// DeviceSettings shows the parameters just set.
TEST_F(Airscan, FlatbedPageAt150DpiGreyIsA4) {
    TEsclScanner Scanner({"--sheets", "2"});
    Open(Scanner);
    Set(150, 1);
    Devices->Update();
    EXPECT_EQ(Devices->DeviceSettings().Source, QStringLiteral("Flatbed"));
    EXPECT_EQ(Devices->DeviceSettings().Mode, QStringLiteral("Gray"));
    const TRecording Recording = Acquire();
    EXPECT_TRUE(Recording.Result.Error.isEmpty()) << Recording.Result.Error.toStdString();
    ASSERT_EQ(Recording.Pages.size(), 1u) << Scanner.Log();
    EXPECT_EQ(Recording.Pages[0].format(), QImage::Format_Grayscale8);
    EXPECT_EQ(Recording.Pages[0].size(), QSize(A4Width150, A4Height150));
    EXPECT_EQ(Recording.Dpi[0], std::make_pair(150, 150));
    EXPECT_EQ(Recording.Numbers, std::vector<int>{1});
}

TEST_F(Airscan, ColourPageAt300DpiIsA4) {
    TEsclScanner Scanner;
    Open(Scanner);
    Set(300, 3);
    const auto Started = std::chrono::steady_clock::now();
    const TRecording Recording = Acquire();
    const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Started);
    // The acquire time is only reported as a test property; no limit is checked on it.
    RecordProperty("AcquireMilliseconds", static_cast<int>(Took.count()));
    EXPECT_TRUE(Recording.Result.Error.isEmpty()) << Recording.Result.Error.toStdString();
    ASSERT_EQ(Recording.Pages.size(), 1u) << Scanner.Log();
    EXPECT_EQ(Recording.Pages[0].format(), QImage::Format_RGB888);
    EXPECT_EQ(Recording.Pages[0].size(), QSize(A4Width300, A4Height300));
    EXPECT_EQ(Recording.Numbers, std::vector<int>{1});
    // The red, green and blue stripe stays colour.
    const QRgb Red = Recording.Pages[0].pixel(45 * 300 / 25.4, 70 * 300 / 25.4);
    // The sample point is 45 mm across and 70 mm down: 45 × 300 / 25.4 = 531.5 and 70 × 300 / 25.4
    // = 826.8, cut to pixel (531, 826) as the doubles become int. Red above 180 with green under
    // 80 shows the stripe kept its colour.
    EXPECT_GT(qRed(Red), 180);
    EXPECT_LT(qGreen(Red), 80);
}

// With the feeder on, all three sheets come in one batch; Result.Pages and the drawn numbers both
// show them in feed order.
TEST_F(Airscan, FeederOfThreeSheetsGivesThreePagesInOrder) {
    TEsclScanner Scanner({"--sheets", "3"});
    Open(Scanner);
    Set(150, 1, true);
    Devices->Update();
    EXPECT_TRUE(Devices->DeviceSettings().FeederEnabled);
    EXPECT_FALSE(Devices->DeviceSettings().DuplexEnabled);
    const TRecording Recording = Acquire();
    EXPECT_TRUE(Recording.Result.Error.isEmpty()) << Recording.Result.Error.toStdString();
    EXPECT_EQ(Recording.Result.Pages, 3);
    EXPECT_EQ(Recording.Numbers, (std::vector<int>{1, 2, 3})) << Scanner.Log();
}

// Three sheets in duplex give six pages whose drawn numbers run 1 to 6 in delivery order; the
// device's source becomes "ADF Duplex".
TEST_F(Airscan, DuplexGivesBothSidesOfEverySheet) {
    TEsclScanner Scanner({"--sheets", "3"});
    Open(Scanner);
    Set(75, 3, true, true);
    Devices->Update();
    EXPECT_TRUE(Devices->DeviceSettings().DuplexSupported);
    EXPECT_TRUE(Devices->DeviceSettings().DuplexEnabled);
    EXPECT_EQ(Devices->DeviceSettings().Source, QStringLiteral("ADF Duplex"));
    const TRecording Recording = Acquire();
    EXPECT_TRUE(Recording.Result.Error.isEmpty()) << Recording.Result.Error.toStdString();
    EXPECT_EQ(Recording.Result.Pages, 6);
    EXPECT_EQ(Recording.Numbers, (std::vector<int>{1, 2, 3, 4, 5, 6})) << Scanner.Log();
}

// Colour (3) is asked of a grey-only device, and Update settles the mode on Gray. Only the page
// count is asserted, with the error text shown on failure.
TEST_F(Airscan, GreyOnlyDeviceGivesGreyWhenColourIsAsked) {
    TEsclScanner Scanner({"--grey-only"});
    Open(Scanner);
    Set(75, 3);
    Devices->Update();
    EXPECT_EQ(Devices->DeviceSettings().Mode, QStringLiteral("Gray"));
    const TRecording Recording = Acquire();
    ASSERT_EQ(Recording.Pages.size(), 1u) << Recording.Result.Error.toStdString();
    EXPECT_EQ(Recording.Pages[0].format(), QImage::Format_Grayscale8);
    EXPECT_EQ(Recording.Numbers, std::vector<int>{1});
}

// Every row with a scanner of its own and SANE started anew.
TEST_F(Airscan, FaultsEndTheBatchWithThePagesDelivered) {
    // One row per fault. Pages is both the count expected and the highest drawn number, and Error
    // is a substring of the error text. Vanishes says whether the emulator's process ends, and
    // Reason is the TFailureReason the device layer reports.
    struct Case {
        const char* Row;
        std::vector<std::string> Switches;
        const char* Source; // "Flatbed", "ADF"
        int Pages;
        const char* Error; // in the error text; empty: no error
        bool Vanishes;
        TFailureReason Reason;
    };
    const Case Cases[] = {
        {"jam after 2",
         {"--sheets", "5", "--jam-after", "2"},
         "ADF",
         2,
         "Document feeder jammed",
         false,
         TFailureReason::Jammed},
        {"jam after 2 with a slow page",
         {"--sheets", "5", "--jam-after", "2", "--page-delay", "300"},
         "ADF",
         2,
         "Document feeder jammed",
         false,
         TFailureReason::Jammed},
        {"gone after 2",
         {"--sheets", "5", "--die-after", "2"},
         "ADF",
         2,
         "Error during device I/O",
         true,
         TFailureReason::DeviceLost},
        {"gone during the flatbed page",
         {"--die-after", "0"},
         "Flatbed",
         0,
         "Error during device I/O",
         true,
         TFailureReason::DeviceLost},
        {"empty feeder",
         {"--sheets", "0"},
         "ADF",
         0,
         "Document feeder out of documents",
         false,
         TFailureReason::NoPaper},
        {"feeder cover open",
         {"--sheets", "3", "--door-open"},
         "ADF",
         0,
         "Scanner cover is open",
         false,
         TFailureReason::CoverOpen},
        {"busy, refused at once",
         {"--busy", "--busy-status", "409"},
         "Flatbed",
         0,
         "Device busy",
         false,
         TFailureReason::DeviceBusy},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        TEsclScanner Scanner(C.Switches);
        Open(Scanner);
        // Source only chooses the feeder; every row scans grey at 150 dpi.
        const bool Feeder = std::string(C.Source) == "ADF";
        Set(150, 1, Feeder);
        const TRecording Recording = Acquire();
        EXPECT_EQ(Recording.Result.Pages, C.Pages) << Scanner.Log();
        std::vector<int> Expected;
        // The pages delivered before the fault are 1 to Pages: a jam after 2 gives {1, 2}, and a
        // row of 0 gives an empty list.
        for (int Page = 1; Page <= C.Pages; ++Page)
            Expected.push_back(Page);
        EXPECT_EQ(Recording.Numbers, Expected);
        EXPECT_THAT(Recording.Result.Error.toStdString(), HasSubstr(C.Error));
        EXPECT_EQ(Recording.Result.Reason, C.Reason);
        // A vanishing emulator must end within 10; for the others, WaitForEnd(0) must report that
        // it still runs.
        EXPECT_EQ(Scanner.WaitForEnd(C.Vanishes ? 10 : 0), C.Vanishes);
        // Dropping the devices ends this row's SANE before the row's Scanner is destroyed at the
        // end of the loop body.
        Devices.reset();
    }
}

// sane-airscan retries a job refused with 503 ten times, a second apart.
TEST_F(Airscan, BusyDeviceIsReportedBusyAfterTheRetries) {
    // Plain --busy refuses with 503, unlike the 409 row above, which fails at once. The watchdog
    // gets 90 s to cover the retries, and only a lower bound of 5 s on the time is checked.
    TEsclScanner Scanner({"--busy"});
    Open(Scanner);
    Set(150, 1);
    const auto Started = std::chrono::steady_clock::now();
    const TRecording Recording = Acquire(std::chrono::seconds(90));
    const auto Took = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - Started);
    EXPECT_EQ(Recording.Result.Pages, 0);
    EXPECT_THAT(Recording.Result.Error.toStdString(), HasSubstr("Device busy"));
    EXPECT_GE(Took.count(), 5);
}

// The feeder stays jammed, and a refill comes only with --refill.
TEST_F(Airscan, JamLastsAndAnEmptiedFeederStaysEmpty) {
    {
        // Jammed after one sheet: the first batch gives that page, the second none, and both
        // report the jam.
        TEsclScanner Scanner({"--sheets", "5", "--jam-after", "1"});
        Open(Scanner);
        Set(75, 1, true);
        for (int Batch = 1; Batch <= 2; ++Batch) {
            const TRecording Recording = Acquire();
            EXPECT_EQ(Recording.Result.Pages, Batch == 1 ? 1 : 0) << Batch;
            EXPECT_THAT(Recording.Result.Error.toStdString(), HasSubstr("Document feeder jammed"));
        }
        Devices.reset();
    }
    // Each run starts with two sheets. Without --refill the second batch finds the feeder empty;
    // with it, pages 3 and 4 follow, numbered on from the first batch.
    for (const bool Refill : {false, true}) {
        SCOPED_TRACE(Refill ? "refill" : "no refill");
        std::vector<std::string> Switches{"--sheets", "2"};
        if (Refill)
            Switches.push_back("--refill");
        TEsclScanner Scanner(Switches);
        Open(Scanner);
        Set(75, 1, true);
        const TRecording First = Acquire();
        EXPECT_EQ(First.Numbers, (std::vector<int>{1, 2}));
        const TRecording Second = Acquire();
        EXPECT_EQ(Second.Numbers, Refill ? (std::vector<int>{3, 4}) : std::vector<int>{});
        // An emptied feeder is out of paper for the next batch.
        EXPECT_EQ(Second.Result.Reason, Refill ? TFailureReason::None : TFailureReason::NoPaper)
            << Second.Result.Error.toStdString();
        Devices.reset();
    }
}

// Two scanners of one process are both listed.
TEST_F(Airscan, TwoScannersAreBothListed) {
    TEsclScanner First({}, "Fyrsti");
    TEsclScanner Second({"--sheets", "1"}, "Annar");
    // SANE names number the emulators in creation order (e0, e1), followed by the name given.
    EXPECT_EQ(First.SaneName(), "airscan:e0:Fyrsti");
    EXPECT_EQ(Second.SaneName(), "airscan:e1:Annar");
    // Opening the second is enough to list both, and its one sheet gives page 1.
    Open(Second);
    EXPECT_EQ(Devices->ScannerNames().size(), 2);
    Set(75, 1, true);
    EXPECT_EQ(Acquire().Numbers, std::vector<int>{1});
}

// What a page is told of network scanners: under their own names without the address, and a
// scanner gone from the network left out. Every row with scanners of its own and SANE anew.
TEST_F(Airscan, CapabilitiesAreReadFromEachScannerAndAGoneOneIsLeftOut) {
    using enum TPaperSource;
    using enum TScanMode;
    struct Case {
        const char* Row;
        std::vector<std::string> Switches;
        std::vector<TPaperSource> Sources;
        std::vector<TScanMode> Modes;
        bool Duplex;
    };
    const Case Cases[] = {
        {"office device", {}, {Feeder, Flatbed}, {Color, Gray, BlackWhite}, true},
        {"one-sided feeder", {"--no-duplex"}, {Feeder, Flatbed}, {Color, Gray, BlackWhite}, false},
        {"grey flatbed", {"--grey-only", "--no-feeder"}, {Flatbed}, {Gray, BlackWhite}, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        // Gone lives 1 and is listed while it runs. It must have ended before Capabilities is
        // asked, so only Scanner is offered.
        TEsclScanner Gone({"--lifetime", "1"}, "Farinn");
        TEsclScanner Scanner(C.Switches, "Skanni á 3. hæð");
        Devices = std::make_unique<TSaneScanDevices>();
        Devices->RefreshDevices();
        ASSERT_EQ(Devices->ScannerNames().size(), 2);
        ASSERT_TRUE(Gone.WaitForEnd(30));
        std::vector<TScannerCapabilities> Offered;
        {
            TWatchdog Watchdog(std::chrono::seconds(90), "Capabilities");
            Offered = Devices->Capabilities({});
        }
        ASSERT_EQ(Offered.size(), 1u) << Scanner.Log();
        EXPECT_EQ(Offered[0].Name, QStringLiteral("eSCL Skanni á 3. hæð"));
        EXPECT_TRUE(Offered[0].Network);
        EXPECT_EQ(Offered[0].Sources, C.Sources);
        EXPECT_EQ(Offered[0].Modes, C.Modes);
        // Every row offers the same resolutions; only sources, modes and duplex differ with the
        // switches.
        EXPECT_EQ(Offered[0].Resolutions, (std::vector<int>{75, 150, 200, 300, 600}));
        EXPECT_EQ(Offered[0].Duplex, C.Duplex);
        Devices.reset();
    }
}

// The emulator itself, without SANE: what a client sees when it goes silent.

std::string ScanSettings(const std::string& Source, const std::string& More = {}) {
    // Builds an eSCL ScanSettings body for Source. A non-empty More replaces the grey 75 dpi
    // defaults entirely, so it carries its own mode and resolutions, as JobSettingsDecideThePage's
    // does.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
           R"(<scan:ScanSettings xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03")" +
           R"( xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:Version>2.0</pwg:Version>)" +
           "<pwg:InputSource>" + Source + "</pwg:InputSource>" +
           "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>" +
           (More.empty() ? "<scan:ColorMode>Grayscale8</scan:ColorMode>"
                           "<scan:XResolution>75</scan:XResolution>"
                           "<scan:YResolution>75</scan:YResolution>"
                         : More) +
           "</scan:ScanSettings>";
}

// The job's path, empty when it is refused.
std::string CreateJob(httplib::Client& Client, const std::string& Settings) {
    // A job counts as made only on 201. Location may be a full URL, so the path is cut from
    // "/eSCL/" on: a Location ending in /eSCL/ScanJobs/7 yields /eSCL/ScanJobs/7 whatever precedes
    // it.
    const httplib::Result Created = Client.Post("/eSCL/ScanJobs", Settings, "text/xml");
    if (!Created || Created->status != 201)
        return {};
    const std::string Location = Created->get_header_value("Location");
    const std::size_t Path = Location.find("/eSCL/");
    return Path == std::string::npos ? std::string() : Location.substr(Path);
}

// A failed request or a status other than 200 gives a null QImage, on which the later size and
// number checks then fail.
QImage Decode(const httplib::Result& Answer) {
    QImage Image;
    if (Answer && Answer->status == 200)
        Image.loadFromData(reinterpret_cast<const uchar*>(Answer->body.data()),
                           static_cast<int>(Answer->body.size()));
    return Image;
}

TEST(EsclScanner, JobSettingsDecideThePage) {
    TEsclScanner Scanner({"--sheets", "1"});
    httplib::Client Client("127.0.0.1", Scanner.Port());
    Client.set_read_timeout(30);
    const std::string Region = "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>"
                               "escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>"
                               "<pwg:XOffset>0</pwg:XOffset><pwg:YOffset>0</pwg:YOffset>"
                               "<pwg:Width>2480</pwg:Width><pwg:Height>900</pwg:Height>"
                               "</pwg:ScanRegion></pwg:ScanRegions>";
    // The region is in 1/300 inch, so 2480 by 900 at 150 dpi gives 1240 by 450 pixels, the size
    // checked below.
    const std::string Job = CreateJob(
        Client, ScanSettings("Platen", Region + "<scan:ColorMode>RGB24</scan:ColorMode>"
                                                "<scan:XResolution>150</scan:XResolution>"
                                                "<scan:YResolution>150</scan:YResolution>"));
    ASSERT_FALSE(Job.empty()) << Scanner.Log();
    const QImage Page = Decode(Client.Get(Job + "/NextDocument"));
    EXPECT_EQ(Page.size(), QSize(1240, 450));
    EXPECT_FALSE(Page.isGrayscale());
    // The top of the page: the number and the colour stripe.
    EXPECT_EQ(EsclPageNumber(Page, 150), 1);
    // A flatbed job has one page.
    const httplib::Result End = Client.Get(Job + "/NextDocument");
    ASSERT_TRUE(End);
    EXPECT_EQ(End->status, 404);
    EXPECT_EQ(Client.Delete(Job)->status, 200);

    // What the device does not offer is refused.
    for (const char* Settings : {"<scan:ColorMode>Grayscale8</scan:ColorMode>"
                                 "<scan:XResolution>100</scan:XResolution>",
                                 "<scan:ColorMode>RGB48</scan:ColorMode>",
                                 "<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>3000</pwg:Width>"
                                 "</pwg:ScanRegion></pwg:ScanRegions>"})
        EXPECT_EQ(
            Client.Post("/eSCL/ScanJobs", ScanSettings("Platen", Settings), "text/xml")->status,
            409)
            << Settings;
    // An input source the device lacks is refused with the same 409.
    EXPECT_EQ(Client.Post("/eSCL/ScanJobs", ScanSettings("Camera"), "text/xml")->status, 409);
}

TEST(EsclScanner, SilentAfterOnePageAcceptsButNeverAnswers) {
    TEsclScanner Scanner({"--sheets", "3", "--silent-after", "1"});
    httplib::Client Client("127.0.0.1", Scanner.Port());
    Client.set_connection_timeout(5);
    Client.set_read_timeout(30);
    const std::string Job = CreateJob(Client, ScanSettings("Feeder"));
    ASSERT_FALSE(Job.empty()) << Scanner.Log();
    const httplib::Result First = Client.Get(Job + "/NextDocument");
    ASSERT_TRUE(First) << httplib::to_string(First.error());
    EXPECT_EQ(First->status, 200);
    EXPECT_EQ(First->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(EsclPageNumber(Decode(First), 75), 1);

    // The connection is taken and the request read; no answer comes, and no reset.
    Client.set_read_timeout(2);
    const auto Started = std::chrono::steady_clock::now();
    const httplib::Result Second = Client.Get(Job + "/NextDocument");
    EXPECT_FALSE(Second);
    EXPECT_EQ(Second.error(), httplib::Error::Read);
    // At least 1900 ms, a margin under the 2 s read timeout, shows the request waited out that
    // timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(1900));
    // Nor to anything else from then on.
    const httplib::Result Status = Client.Get("/eSCL/ScannerStatus");
    EXPECT_FALSE(Status);
    EXPECT_EQ(Status.error(), httplib::Error::Read);
    // The emulator keeps running and logs why page 2 never came.
    EXPECT_TRUE(Scanner.Running());
    EXPECT_THAT(Scanner.Log(), HasSubstr("silent: page 2 is never answered"));
}

TEST(EsclScanner, VanishedDeviceRefusesConnections) {
    TEsclScanner Scanner({"--die-after", "1"});
    httplib::Client Client("127.0.0.1", Scanner.Port());
    Client.set_connection_timeout(5);
    Client.set_read_timeout(30);
    const std::string Job = CreateJob(Client, ScanSettings("Platen"));
    ASSERT_FALSE(Job.empty()) << Scanner.Log();
    const httplib::Result Page = Client.Get(Job + "/NextDocument");
    ASSERT_TRUE(Page) << httplib::to_string(Page.error());
    EXPECT_EQ(Page->status, 200);
    EXPECT_FALSE(Page->body.empty());
    EXPECT_TRUE(Scanner.WaitForEnd(10));
    const httplib::Result After = Client.Get("/eSCL/ScannerStatus");
    EXPECT_FALSE(After);
    // Once the process has ended nothing listens on the port, so the client fails at Connection
    // rather than Read.
    EXPECT_EQ(After.error(), httplib::Error::Connection);
}

TEST(EsclScanner, StatusTellsTheFeederState) {
    struct Case {
        std::vector<std::string> Switches;
        const char* State;
        const char* AdfState;
    };
    // Each row gets a fresh emulator: a loaded feeder, none by default, an open door, and --busy,
    // which reports Processing.
    const Case Cases[] = {
        {{"--sheets", "1"}, "Idle", "ScannerAdfLoaded"},
        {{}, "Idle", "ScannerAdfEmpty"},
        {{"--sheets", "1", "--door-open"}, "Idle", "ScannerAdfDoorOpen"},
        {{"--busy"}, "Processing", "ScannerAdfEmpty"},
    };
    for (const Case& C : Cases) {
        TEsclScanner Scanner(C.Switches);
        httplib::Client Client("127.0.0.1", Scanner.Port());
        Client.set_read_timeout(30);
        const httplib::Result Status = Client.Get("/eSCL/ScannerStatus");
        ASSERT_TRUE(Status);
        EXPECT_THAT(Status->body, HasSubstr(std::string("<pwg:State>") + C.State + "<"));
        EXPECT_THAT(Status->body, HasSubstr(std::string("<scan:AdfState>") + C.AdfState + "<"));
    }
}

TEST(EsclScanner, EndsAfterItsLifetime) {
    TEsclScanner Scanner({"--lifetime", "1"});
    EXPECT_TRUE(Scanner.WaitForEnd(30));
    // Lifetime 1 ends the emulator on its own, and its log must say so.
    EXPECT_THAT(Scanner.Log(), HasSubstr("lifetime of 1 s is over"));
}

} // namespace
} // namespace vestla

int main(int argc, char** argv) {
    // Called before InitGoogleTest, so whatever it sets up is in place before any test runs.
    vestla::test::UseSaneAirscan();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
