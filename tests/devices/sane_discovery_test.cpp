// The scanner list and selection against SANE's test backend (two virtual devices).
#include "devices/sane_scan_devices.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

const QString TestDevice = QStringLiteral("Noname frontend-tester virtual device");

TEST(SaneDiscovery, ScannersAreSanesDevicesWithLaterDuplicatesNumbered) {
    TSaneScanDevices Devices;
    EXPECT_TRUE(Devices.ScannerNames().isEmpty()) << "before the first refresh";
    Devices.RefreshDevices();
    EXPECT_EQ(Devices.ScannerNames(),
              QStringList({TestDevice, TestDevice + QStringLiteral(" #2")}));
}

TEST(SaneDiscovery, SelectScannerSelectsOnlyAListedName) {
    struct Case {
        const char* Row;
        QString Name;
        bool Found;
    };
    const Case Cases[] = {
        {"first device", TestDevice, true},
        {"second device", TestDevice + QStringLiteral(" #2"), true},
        {"unknown name", QStringLiteral("Epson Perfection"), false},
        {"case differs", TestDevice.toUpper(), false},
        {"SANE's own name", QStringLiteral("test:0"), false},
        {"empty name", QString(), false},
    };
    TSaneScanDevices Devices;
    Devices.RefreshDevices();
    for (const Case& C : Cases) {
        // Start from a selected scanner: a failed selection must also drop it.
        ASSERT_TRUE(Devices.SelectScanner(TestDevice));
        EXPECT_EQ(Devices.SelectScanner(C.Name), C.Found) << C.Row;
        EXPECT_EQ(Devices.SelectedScanner(), C.Found ? C.Name : QString()) << C.Row;
    }
}

} // namespace
} // namespace vestla
