// Device lists and selection against SANE's test backend (two virtual devices).
#include "devices/sane_scan_devices.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

const QString TestDevice = QStringLiteral("Noname frontend-tester virtual device");

TEST(SaneDiscovery, TwainListIsSanesListWithLaterDuplicatesNumbered) {
    TSaneScanDevices Devices;
    EXPECT_TRUE(Devices.SourceNames(TSourceType::Twain).isEmpty()) << "before the first refresh";
    Devices.RefreshDevices();
    EXPECT_EQ(Devices.SourceNames(TSourceType::Twain),
              QStringList({TestDevice, TestDevice + QStringLiteral(" #2")}));
    EXPECT_TRUE(Devices.SourceNames(TSourceType::WIA).isEmpty());
    EXPECT_TRUE(Devices.SourceNames(TSourceType::DCIM).isEmpty());
    EXPECT_TRUE(Devices.SourceNames(TSourceType::None).isEmpty());
}

TEST(SaneDiscovery, SetSourceSelectsOnlyAListedName) {
    struct Case {
        const char* Row;
        TSourceType Api;
        QString Name;
        bool Found;
    };
    const Case Cases[] = {
        {"first device", TSourceType::Twain, TestDevice, true},
        {"second device", TSourceType::Twain, TestDevice + QStringLiteral(" #2"), true},
        {"unknown name", TSourceType::Twain, QStringLiteral("Epson Perfection"), false},
        {"case differs", TSourceType::Twain, TestDevice.toUpper(), false},
        {"SANE's own name", TSourceType::Twain, QStringLiteral("test:0"), false},
        {"empty name", TSourceType::Twain, QString(), false},
        {"TWAIN name asked as WIA", TSourceType::WIA, TestDevice, false},
        {"TWAIN name asked as DCIM", TSourceType::DCIM, TestDevice, false},
    };
    TSaneScanDevices Devices;
    Devices.RefreshDevices();
    for (const Case& C : Cases) {
        // Start from a selected device: a failed SetSource must also drop it.
        ASSERT_TRUE(Devices.SetSource(TSourceType::Twain, TestDevice));
        EXPECT_EQ(Devices.SetSource(C.Api, C.Name), C.Found) << C.Row;
        const TSelectedSource Selected = Devices.SelectedSource();
        EXPECT_EQ(Selected.Type, C.Found ? C.Api : TSourceType::None) << C.Row;
        EXPECT_EQ(Selected.Name, C.Found ? C.Name : QString()) << C.Row;
    }
}

} // namespace
} // namespace vestla
