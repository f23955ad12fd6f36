#include "sources/source_types.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

// The codes are stored in the preferences: their values must not move.
static_assert(SourceTypeCode(TSourceType::Scanner) == 0 && SourceTypeCode(TSourceType::WIA) == 1 &&
              SourceTypeCode(TSourceType::DCIM) == 2 && SourceTypeCode(TSourceType::None) == 3);
static_assert(SourceTypeCode(TSourceType::File) == 32002 &&
              SourceTypeCode(TSourceType::NotSaved) == -1);

// Every stored code reads back as its type and names it; codes no type has read as Unknown,
// so a job refuses them instead of guessing a device.
TEST(ScanSourceTypeName, NamesEveryStoredCodeAndUnknownOtherwise) {
    struct Case {
        int Code;
        TSourceType Type;
        const char* Name;
    };
    const Case Cases[] = {
        {0, TSourceType::Scanner, "Twain"},
        {1, TSourceType::WIA, "WIA"},
        {2, TSourceType::DCIM, "DCIM"},
        {3, TSourceType::None, "None"},
        {32002, TSourceType::File, "File"},
        {-1, TSourceType::NotSaved, "Unknown"},
        {4, TSourceType::Unknown, "Unknown"},
        {32001, TSourceType::Unknown, "Unknown"},
        {32003, TSourceType::Unknown, "Unknown"},
        {40000, TSourceType::Unknown, "Unknown"},
        {-32002, TSourceType::Unknown, "Unknown"},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(SourceTypeFromCode(Row.Code), Row.Type) << "code " << Row.Code;
        EXPECT_EQ(ScanSourceTypeName(SourceTypeFromCode(Row.Code)).toStdString(), Row.Name)
            << "code " << Row.Code;
    }
}

// A network scanner shows as one in the lists; a name that only looks a little like one does not.
TEST(ScannerKindOf, NetworkScannersAreToldByTheirAddressOrTheirBackend) {
    struct Case {
        const char* Name;
        TScannerKind Kind;
    };
    const Case Cases[] = {
        {"Noname frontend-tester virtual device", TScannerKind::Local},
        {"Noname frontend-tester virtual device #2", TScannerKind::Local},
        {"Canon CanoScan LiDE 220 flatbed scanner", TScannerKind::Local},
        // sane-airscan: the protocol, the model and the address.
        {"eSCL Skanni 1 ip=127.0.0.1", TScannerKind::Network},
        {"WSD Office ip=fe80::1%eth0", TScannerKind::Network},
        {"eSCL Office ip=192.0.2.7 #2", TScannerKind::Network},
        {"HP Color LaserJet MFP M281fdw eSCL network scanner ip=192.0.2.7", TScannerKind::Network},
        {"ip=192.0.2.7", TScannerKind::Network},
        // Listed by the SANE name alone, when the backend gave no vendor, model or type.
        {"airscan:e0:Office", TScannerKind::Network},
        {"escl:http://192.0.2.7:80", TScannerKind::Network},
        {"net:skannahost:test:0", TScannerKind::Network},
        {"test:0", TScannerKind::Local},
        {"epson2:libusb:001:004", TScannerKind::Local},
        // Near misses.
        {"Zip=3 scanner", TScannerKind::Local},
        {"Skanni ip 192.0.2.7", TScannerKind::Local},
        {"Epson net:1", TScannerKind::Local},
        {"", TScannerKind::Local},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(ScannerKindOf(QString::fromUtf8(Row.Name)), Row.Kind) << Row.Name;
}

} // namespace
} // namespace vestla
