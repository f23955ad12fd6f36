#include "devices/sane_option_rules.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

using test::Strings;

// Source lists as backends report them.
TEST(SaneOptionRules, SourceEntriesAreFoundByTheBackendsWords) {
    struct Case {
        const char* Row;
        QStringList Entries;
        int Flatbed, Feeder, Duplex;
    };
    const Case Cases[] = {
        {"test", Strings({"Flatbed", "Automatic Document Feeder"}), 0, 1, -1},
        {"airscan", Strings({"Flatbed", "ADF", "ADF Duplex"}), 0, 1, 2},
        {"hpaio", Strings({"Flatbed", "ADF", "Duplex"}), 0, 1, 2},
        {"sheet-fed, back side first", Strings({"ADF Back", "ADF Front", "ADF Duplex"}), -1, 1, 2},
        {"card slot", Strings({"Flatbed", "Card Front", "Card Duplex", "ADF Front", "ADF Duplex"}),
         0, 3, 4},
        {"brother",
         Strings({"FlatBed", "Automatic Document Feeder(left aligned)",
                  "Automatic Document Feeder(left aligned,Duplex)"}),
         0, 1, 2},
        {"film unit", Strings({"Transparency Unit", "Flatbed"}), 1, -1, -1},
        {"plustek", Strings({"Normal", "Transparency", "Negative"}), 0, -1, -1},
        {"none", Strings({}), -1, -1, -1},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(FindSourceEntry(C.Entries, TSourceKind::Flatbed), C.Flatbed) << C.Row;
        EXPECT_EQ(FindSourceEntry(C.Entries, TSourceKind::Feeder), C.Feeder) << C.Row;
        EXPECT_EQ(FindSourceEntry(C.Entries, TSourceKind::Duplex), C.Duplex) << C.Row;
    }
}

TEST(SaneOptionRules, ModeEntriesPreferTheStandardNamesAndSkipDithering) {
    struct Case {
        const char* Row;
        QStringList Entries;
        int Lineart, Gray, Color;
    };
    const Case Cases[] = {
        {"test (no line art)", Strings({"Gray", "Color"}), -1, 0, 1},
        {"standard", Strings({"Lineart", "Gray", "Color"}), 0, 1, 2},
        {"standard after others", Strings({"Halftone", "Color", "Gray", "Lineart"}), 3, 2, 1},
        {"brother",
         Strings({"Black & White", "Gray[Error Diffusion]", "True Gray", "24bit Color",
                  "24bit Color[Fast]"}),
         0, 2, 3},
        {"binary", Strings({"Binary", "Halftone", "Grayscale", "Colour"}), 0, 2, 3},
        {"upper case", Strings({"LINEART", "GRAY", "COLOR"}), 0, 1, 2},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(FindModeEntry(C.Entries, TModeKind::Lineart), C.Lineart) << C.Row;
        EXPECT_EQ(FindModeEntry(C.Entries, TModeKind::Gray), C.Gray) << C.Row;
        EXPECT_EQ(FindModeEntry(C.Entries, TModeKind::Color), C.Color) << C.Row;
    }
}

TEST(SaneOptionRules, NearestAllowedValue) {
    using TKind = TNumberConstraint::TKind;
    const TNumberConstraint FixedRange{TKind::Range, 1, 1200, 1, {}, false};
    const TNumberConstraint SteppedIntRange{TKind::Range, 50, 1200, 25, {}, true};
    const TNumberConstraint OffGridMax{TKind::Range, 0, 10, 3, {}, true};
    const TNumberConstraint FreeRange{TKind::Range, 0.5, 2.5, 0, {}, false};
    const TNumberConstraint IntList{TKind::List, 0, 0, 0, {75, 150, 300, 600, 1200}, true};
    const TNumberConstraint Unconstrained{TKind::None, 0, 0, 0, {}, false};
    const TNumberConstraint UnconstrainedInt{TKind::None, 0, 0, 0, {}, true};
    struct Case {
        const char* Row;
        const TNumberConstraint& Constraint;
        double Wanted, Expected;
    };
    const Case Cases[] = {
        {"fixed range rounds to its step", FixedRange, 150.4, 150},
        {"below the range", FixedRange, 0, 1},
        {"above the range", FixedRange, 5000, 1200},
        {"int range step down", SteppedIntRange, 310, 300},
        {"int range step up", SteppedIntRange, 1190, 1200},
        {"step past the maximum", OffGridMax, 10, 9},
        {"range without step", FreeRange, 1.7, 1.7},
        {"list nearest below", IntList, 200, 150},
        {"list tie takes the higher", IntList, 225, 300},
        {"list below all", IntList, 10, 75},
        {"list above all", IntList, 100000, 1200},
        {"no constraint", Unconstrained, 123.4, 123.4},
        {"no constraint, whole numbers", UnconstrainedInt, 123.6, 124},
    };
    for (const Case& C : Cases)
        EXPECT_DOUBLE_EQ(NearestAllowed(C.Wanted, C.Constraint), C.Expected) << C.Row;
}

} // namespace
} // namespace vestla
