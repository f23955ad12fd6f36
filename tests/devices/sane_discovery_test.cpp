// Device lists and selection against SANE's test backend (two virtual devices).
#include "devices/sane_scan_devices.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

const QString TestDevice = QStringLiteral("Noname frontend-tester virtual device");

TEST(SaneDiscovery, TwainListIsSanesListWithLaterDuplicatesNumbered) {
    TSaneScanDevices Devices;
    EXPECT_TRUE(Devices.SourceNames(TScanApi::Twain).isEmpty()) << "before the first refresh";
    Devices.RefreshDevices();
    EXPECT_EQ(Devices.SourceNames(TScanApi::Twain),
              QStringList({TestDevice, TestDevice + QStringLiteral(" #2")}));
    EXPECT_TRUE(Devices.SourceNames(TScanApi::WIA).isEmpty());
    EXPECT_TRUE(Devices.SourceNames(TScanApi::DCIM).isEmpty());
    EXPECT_TRUE(Devices.SourceNames(TScanApi::None).isEmpty());
}

TEST(SaneDiscovery, SetSourceSelectsOnlyAListedName) {
    struct Case {
        const char* Row;
        TScanApi Api;
        QString Name;
        bool Found;
    };
    const Case Cases[] = {
        {"first device", TScanApi::Twain, TestDevice, true},
        {"second device", TScanApi::Twain, TestDevice + QStringLiteral(" #2"), true},
        {"unknown name", TScanApi::Twain, QStringLiteral("Epson Perfection"), false},
        {"case differs", TScanApi::Twain, TestDevice.toUpper(), false},
        {"SANE's own name", TScanApi::Twain, QStringLiteral("test:0"), false},
        {"empty name", TScanApi::Twain, QString(), false},
        {"TWAIN name asked as WIA", TScanApi::WIA, TestDevice, false},
        {"TWAIN name asked as DCIM", TScanApi::DCIM, TestDevice, false},
    };
    TSaneScanDevices Devices;
    Devices.RefreshDevices();
    for (const Case& C : Cases) {
        // Start from a selected device: a failed SetSource must also drop it.
        ASSERT_TRUE(Devices.SetSource(TScanApi::Twain, TestDevice));
        EXPECT_EQ(Devices.SetSource(C.Api, C.Name), C.Found) << C.Row;
        const TSelectedSource Selected = Devices.SelectedSource();
        EXPECT_EQ(Selected.Api, C.Found ? C.Api : TScanApi::None) << C.Row;
        EXPECT_EQ(Selected.Name, C.Found ? C.Name : QString()) << C.Row;
    }
}

} // namespace
} // namespace vestla
