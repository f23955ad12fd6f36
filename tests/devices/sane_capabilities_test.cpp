// What the scanners offer a page, read from SANE's test backend (two virtual devices).
#include "common/errors.h"
#include "devices/sane_scan_devices.h"

#include "capabilities_text.h"
#include "qstring_print.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

const QString TestDevice = QStringLiteral("Noname frontend-tester virtual device");
const QString TestDevice2 = TestDevice + QStringLiteral(" #2");

// The test backend: a flatbed and a feeder of ten sheets, grey and colour (no line art), any
// resolution from 1 to 1200, one side only.
std::string TestDeviceOffers(const QString& Name) {
    return Name.toStdString() + " scanner sources=feeder,flatbed modes=color,gray,bw "
                                "dpi=75,100,150,200,300,400,600,1200 simplex";
}

TEST(SaneCapabilities, EveryListedScannerUnderTheChoosersName) {
    TSaneScanDevices Devices;
    EXPECT_TRUE(Devices.Capabilities({}).empty()) << "nothing listed yet";
    Devices.RefreshDevices();
    const std::vector<TScannerCapabilities> Offered = Devices.Capabilities({});
    ASSERT_EQ(Offered.size(), 2u);
    EXPECT_EQ(CapabilitiesText(Offered[0]), TestDeviceOffers(TestDevice));
    EXPECT_EQ(CapabilitiesText(Offered[1]), TestDeviceOffers(TestDevice2));
    // The chooser shows no SANE name ("test:0") for these; neither may a page.
    const QStringList Listed = Devices.ScannerNames();
    for (std::size_t Index = 0; Index < Offered.size(); ++Index) {
        EXPECT_EQ(Offered[Index].Name, Listed[qsizetype(Index)]);
        EXPECT_FALSE(Offered[Index].Name.contains(QLatin1String("test:")));
    }
}

// Another user of a device (here a second object of this process holding test:1 open) makes
// it busy: it is left out, and the rest are still told. The device the object's own Update
// left open is read as it is, and scans afterwards.
TEST(SaneCapabilities, ABusyScannerIsLeftOutAndTheOneLeftOpenIsRead) {
    auto Other = std::make_unique<TSaneScanDevices>();
    Other->RefreshDevices();
    ASSERT_TRUE(Other->SelectScanner(TestDevice2));
    Other->Update();

    TSaneScanDevices Devices;
    Devices.RefreshDevices();
    ASSERT_TRUE(Devices.SelectScanner(TestDevice));
    Devices.AcquireParams().XResolution = Devices.AcquireParams().YResolution = 50;
    Devices.Update();
    const std::vector<TScannerCapabilities> WhileBusy = Devices.Capabilities({});
    ASSERT_EQ(WhileBusy.size(), 1u);
    EXPECT_EQ(CapabilitiesText(WhileBusy[0]), TestDeviceOffers(TestDevice));

    Other.reset();
    const std::vector<TScannerCapabilities> Free = Devices.Capabilities({});
    ASSERT_EQ(Free.size(), 2u);
    EXPECT_EQ(CapabilitiesText(Free[1]), TestDeviceOffers(TestDevice2));

    const TAcquireResult Scanned = Devices.Acquire();
    EXPECT_EQ(Scanned.Pages, 1);
    EXPECT_TRUE(Scanned.Error.isEmpty()) << Scanned.Error.toStdString();
}

TEST(SaneCapabilities, AStopEndsTheListingWithTheUsersMessage) {
    TSaneScanDevices Devices;
    Devices.RefreshDevices();
    std::stop_source Stop;
    Stop.request_stop();
    try {
        Devices.Capabilities(Stop.get_token());
        FAIL() << "a stopped list was returned as whole";
    } catch (const EVestlaError& Error) {
        EXPECT_EQ(Error.Message(), QStringLiteral("Hætt var við að kanna skannana."));
    }
}

} // namespace
} // namespace vestla
