/*
 * Checks, row by row, the names the device layer builds for scanners. It joins vendor, model and
 * type into the name a user picks from, and numbers repeated names so each is distinct. It finds a
 * saved network scanner again after the address part of its name changed, and it gives a page a
 * name without address, backend or port. Each test runs a const table of cases through one
 * function and streams the row's label into any failure, so a failing row names itself.
 */
#include "devices/device_names.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

using test::Strings;

// Empty parts leave no doubled or stray spaces, and blanks around each part are trimmed, so three
// empty parts give an empty name rather than spaces.
TEST(DeviceNames, DisplayNameJoinsVendorModelAndType) {
    struct Case {
        const char* Row;
        // One declaration holds all four C strings, and each is turned into a QString at the call.
        const char *Vendor, *Model, *Type, *Expected;
    };
    const Case Cases[] = {
        {"all three", "Noname", "frontend-tester", "virtual device",
         "Noname frontend-tester virtual device"},
        {"no vendor", "", "OfficeJet 8010", "eSCL network scanner",
         "OfficeJet 8010 eSCL network scanner"},
        {"no model", "Canon", "", "flatbed scanner", "Canon flatbed scanner"},
        {"no type", "Canon", "LiDE 220", "", "Canon LiDE 220"},
        {"blanks around", " HP ", " ScanJet 5590 ", " flatbed scanner ",
         "HP ScanJet 5590 flatbed scanner"},
        {"nothing", "", "", "", ""},
    };
    // The row label is streamed after the check, so a failure reports which case broke.
    for (const Case& C : Cases)
        EXPECT_EQ(DeviceDisplayName(QString::fromUtf8(C.Vendor), QString::fromUtf8(C.Model),
                                    QString::fromUtf8(C.Type)),
                  QString::fromUtf8(C.Expected))
            << C.Row;
}

// The first occurrence keeps its plain name and each later one gets " #n", counted per name: A, B,
// A, C, A gives A, B, A #2, C, A #3. Comparison is case-sensitive, so "A" and "a" stay as they
// are, and an empty list stays empty.
TEST(DeviceNames, LaterDuplicatesAreNumberedInListOrder) {
    struct Case {
        const char* Row;
        QStringList Names, Expected;
    };
    const Case Cases[] = {
        {"distinct", Strings({"A", "B"}), Strings({"A", "B"})},
        {"two alike", Strings({"A", "A"}), Strings({"A", "A #2"})},
        {"three alike between others", Strings({"A", "B", "A", "C", "A"}),
         Strings({"A", "B", "A #2", "C", "A #3"})},
        {"two pairs", Strings({"A", "B", "B", "A"}), Strings({"A", "B", "B #2", "A #2"})},
        {"case differs", Strings({"A", "a"}), Strings({"A", "a"})},
        {"empty", Strings({}), Strings({})},
    };
    // The result is compared as a whole list, so order and length must match as well as the
    // numbering.
    for (const Case& C : Cases)
        EXPECT_EQ(NumberDuplicateNames(C.Names), C.Expected) << C.Row;
}

// sane-airscan names a network scanner's address in its type, and the address changes
// (DHCP): the saved scanner is found again by the rest of its name, and only when one device
// has it.
TEST(DeviceNames, ANetworkScannerIsFoundAgainUnderANewAddress) {
    struct Case {
        const char* Row;
        QStringList Names;
        const char* Saved;
        const char* Found;
    };
    // A listed name matches when everything but the address part agrees, and a trailing duplicate
    // number must agree too. When two listed devices share that stable part, or none does, the row
    // expects an empty result instead of a guess.
    const Case Cases[] = {
        {"new address", Strings({"eSCL Office ip=192.0.2.9", "Noname frontend-tester"}),
         "eSCL Office ip=192.0.2.7", "eSCL Office ip=192.0.2.9"},
        {"IPv6 address", Strings({"eSCL Office ip=fe80::1%eth0"}), "eSCL Office ip=192.0.2.7",
         "eSCL Office ip=fe80::1%eth0"},
        {"a numbered duplicate keeps its number", Strings({"eSCL Office ip=192.0.2.9 #2"}),
         "eSCL Office ip=192.0.2.7 #2", "eSCL Office ip=192.0.2.9 #2"},
        {"another scanner is not it", Strings({"eSCL Hallway ip=192.0.2.9"}),
         "eSCL Office ip=192.0.2.7", ""},
        {"two candidates: neither is guessed",
         Strings({"eSCL Office ip=192.0.2.9", "eSCL Office ip=192.0.2.10"}),
         "eSCL Office ip=192.0.2.7", ""},
        {"a local scanner has no address to change", Strings({"Canon LiDE 220 flatbed scanner"}),
         "Canon LiDE 220", ""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FindMovedDevice(C.Names, QString::fromUtf8(C.Saved)), QString::fromUtf8(C.Found))
            << C.Row;
    // StableDeviceName drops the address part, and a name without one comes back unchanged.
    EXPECT_EQ(StableDeviceName(QStringLiteral("eSCL Office ip=192.0.2.7")),
              QStringLiteral("eSCL Office"));
    EXPECT_EQ(StableDeviceName(QStringLiteral("Noname frontend-tester virtual device")),
              QStringLiteral("Noname frontend-tester virtual device"));
}

// A page sees what the chooser shows, less what tells where the device is or how it is reached.
TEST(DeviceNames, APageSeesTheListedNameWithoutAddressBackendOrPort) {
    struct Case {
        const char* Row;
        const char *Listed, *SaneName;
        bool Network;
        const char* Expected;
    };
    // Local names pass through with any duplicate number, and network names lose their address
    // part. When the listed name is SANE's own device name, the page gets a fixed generic name
    // instead: one word for local devices and another for network devices, chosen by the Network
    // flag.
    const Case Cases[] = {
        {"local", "Noname frontend-tester virtual device", "test:0", false,
         "Noname frontend-tester virtual device"},
        {"numbered duplicate", "Noname frontend-tester virtual device #2", "test:1", false,
         "Noname frontend-tester virtual device #2"},
        {"network address left out", "eSCL Skanni á 3. hæð ip=192.0.2.7",
         "airscan:e0:Skanni á 3. hæð", true, "eSCL Skanni á 3. hæð"},
        {"listed by SANE's name", "epson2:libusb:001:004", "epson2:libusb:001:004", false,
         "Skanni"},
        {"listed by SANE's name on the network", "net:192.0.2.7:test:0", "net:192.0.2.7:test:0",
         true, "Netskanni"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(
            PageDeviceName(QString::fromUtf8(C.Listed), QString::fromUtf8(C.SaneName), C.Network),
            QString::fromUtf8(C.Expected))
            << C.Row;
}

} // namespace
} // namespace vestla
