#include "devices/device_names.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

using test::Strings;

TEST(DeviceNames, DisplayNameJoinsVendorModelAndType) {
    struct Case {
        const char* Row;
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
    for (const Case& C : Cases)
        EXPECT_EQ(DeviceDisplayName(QString::fromUtf8(C.Vendor), QString::fromUtf8(C.Model),
                                    QString::fromUtf8(C.Type)),
                  QString::fromUtf8(C.Expected))
            << C.Row;
}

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
    for (const Case& C : Cases)
        EXPECT_EQ(NumberDuplicateNames(C.Names), C.Expected) << C.Row;
}

} // namespace
} // namespace vestla
