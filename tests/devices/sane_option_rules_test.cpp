/*
 * Table-driven checks of the rules that read a SANE backend's option entries: which source or mode
 * entry stands for each kind, given as its index or -1 when none matches, how a wanted number is
 * snapped to a range, list or no constraint, and which sources, modes, duplex and resolutions a
 * page is offered. Every case table is walked row by row, and each failure is labelled with the
 * row's name so the backend or situation shows at once. No state is shared between rows or tests.
 */
#include "devices/sane_option_rules.h"

#include "capabilities_text.h"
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
    // Each kind is looked up on its own, with -1 for no match. In "sheet-fed, back side first",
    // "ADF Back" does not stand for the feeder; "ADF Front" at index 1 does, and there is no
    // flatbed. In "card slot", the card entries are skipped, so the feeder is at 3 and duplex at
    // 4. In "plustek", "Normal" is taken as the flatbed.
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
    // Standard names win over position. "standard after others" finds Lineart at 3 although
    // Halftone comes first. "brother" takes "True Gray" at 2 over the dithered entry at 1, and the
    // first colour entry at 3. The "upper case" row shows that case is ignored.
    for (const Case& C : Cases) {
        EXPECT_EQ(FindModeEntry(C.Entries, TModeKind::Lineart), C.Lineart) << C.Row;
        EXPECT_EQ(FindModeEntry(C.Entries, TModeKind::Gray), C.Gray) << C.Row;
        EXPECT_EQ(FindModeEntry(C.Entries, TModeKind::Color), C.Color) << C.Row;
    }
}

TEST(SaneOptionRules, NearestAllowedValue) {
    using TKind = TNumberConstraint::TKind;
    // The brace order is kind, minimum, maximum, step, value list, and a last flag. The
    // UnconstrainedInt row shows that this flag rounds to whole numbers.
    const TNumberConstraint FixedRange{TKind::Range, 1, 1200, 1, {}, false};
    // Its grid runs 50, 75, 100, and so on. 310 lies 10 above 300 and 15 below 325, so it goes to
    // 300, and 1190 goes up to 1200.
    const TNumberConstraint SteppedIntRange{TKind::Range, 50, 1200, 25, {}, true};
    // Steps of 3 from 0 give 0, 3, 6, 9, so the maximum of 10 is off the grid. Wanting 10 yields
    // 9, the highest grid point that does not pass the maximum.
    const TNumberConstraint OffGridMax{TKind::Range, 0, 10, 3, {}, true};
    const TNumberConstraint FreeRange{TKind::Range, 0.5, 2.5, 0, {}, false};
    // 200 lies 50 from 150 and 100 from 300, so 150 is nearest. 225 lies exactly 75 from both, and
    // the tie goes up to 300.
    const TNumberConstraint IntList{TKind::List, 0, 0, 0, {75, 150, 300, 600, 1200}, true};
    const TNumberConstraint Unconstrained{TKind::None, 0, 0, 0, {}, false};
    const TNumberConstraint UnconstrainedInt{TKind::None, 0, 0, 0, {}, true};
    struct Case {
        const char* Row;
        // Cases refer to the constraints by reference, so those locals must outlive the loop
        // below.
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

// What a page is offered follows what the job's selection finds in the same entries.
TEST(SaneOptionRules, OfferedSourcesModesAndDuplexFollowTheEntries) {
    using enum TPaperSource;
    using enum TScanMode;
    struct Case {
        const char* Row;
        QStringList SourceEntries;
        bool SheetFed;
        std::vector<TPaperSource> Sources;
        bool Duplex;
    };
    const Case Cases[] = {
        {"test",
         Strings({"Flatbed", "Automatic Document Feeder"}),
         false,
         {Feeder, Flatbed},
         false},
        {"airscan", Strings({"Flatbed", "ADF", "ADF Duplex"}), false, {Feeder, Flatbed}, true},
        {"sheet-fed with sides",
         Strings({"ADF Front", "ADF Back", "ADF Duplex"}),
         true,
         {Feeder},
         true},
        {"duplex entry alone", Strings({"Flatbed", "Duplex"}), false, {Flatbed}, true},
        {"film unit only besides",
         Strings({"Transparency Unit", "Flatbed"}),
         false,
         {Flatbed},
         false},
        {"nothing usable", Strings({"Transparency", "Negative"}), false, {}, false},
        {"no source option", Strings({}), false, {Flatbed}, false},
        {"no source option, sheet-fed", Strings({}), true, {Feeder}, false},
    };
    // Sources are ordered feeder first, then flatbed. With no source option, SheetFed alone
    // decides the single source assumed. Duplex is judged from the entries separately, so "duplex
    // entry alone" offers duplex with no feeder source, and a film unit adds no source.
    for (const Case& C : Cases) {
        EXPECT_EQ(OfferedSources(C.SourceEntries, C.SheetFed), C.Sources) << C.Row;
        EXPECT_EQ(OffersDuplex(C.SourceEntries), C.Duplex) << C.Row;
    }

    struct ModeCase {
        const char* Row;
        QStringList Entries;
        std::vector<TScanMode> Modes;
    };
    const ModeCase ModeCases[] = {
        {"test: black and white made from grey",
         Strings({"Gray", "Color"}),
         {Color, Gray, BlackWhite}},
        {"standard", Strings({"Lineart", "Gray", "Color"}), {Color, Gray, BlackWhite}},
        {"line art without grey", Strings({"Lineart", "Color"}), {Color, BlackWhite}},
        {"colour only", Strings({"Color"}), {Color}},
        {"dithering is no black and white", Strings({"Halftone", "Color"}), {Color}},
        {"no mode option", Strings({}), {}},
    };
    // Modes are ordered colour, grey, black and white. Black and white is offered for a line art
    // entry, or is made from grey when there is none. Halftone alone never gives it. Unlike
    // sources, a missing mode option offers nothing.
    for (const ModeCase& C : ModeCases)
        EXPECT_EQ(OfferedModes(C.Entries), C.Modes) << C.Row;
}

TEST(SaneOptionRules, OfferedResolutionsAreTheUsualStepsAndEndsAPageMayAskFor) {
    using TKind = TNumberConstraint::TKind;
    struct Case {
        const char* Row;
        TNumberConstraint Constraint;
        std::vector<int> Offered;
    };
    const Case Cases[] = {
        {"test backend: 1 to 1200",
         {TKind::Range, 1, 1200, 1, {}, false},
         {75, 100, 150, 200, 300, 400, 600, 1200}},
        {"own ends between the steps",
         {TKind::Range, 60, 1000, 0, {}, true},
         {60, 75, 100, 150, 200, 300, 400, 600, 1000}},
        {"lowest end a page may ask",
         {TKind::Range, 50, 4800, 0, {}, true},
         {50, 75, 100, 150, 200, 300, 400, 600, 1200}},
        {"steps off the range's grid are left out",
         {TKind::Range, 100, 1200, 300, {}, true},
         {100, 400, 1000}},
        {"grid of 25 from 25", {TKind::Range, 25, 100, 25, {}, true}, {75, 100}},
        {"fractional ends",
         {TKind::Range, 74.5, 600.25, 0, {}, false},
         {75, 100, 150, 200, 300, 400, 600}},
        {"all above", {TKind::Range, 1300, 2400, 0, {}, true}, {}},
        {"all below", {TKind::Range, 10, 40, 0, {}, true}, {}},
        {"list as it is within the limits",
         {TKind::List, 0, 0, 0, {30, 75, 150, 300, 2400}, true},
         {75, 150, 300}},
        {"list unsorted with a duplicate",
         {TKind::List, 0, 0, 0, {300, 150, 300}, true},
         {150, 300}},
        {"empty list", {TKind::List, 0, 0, 0, {}, true}, {}},
        {"no constraint",
         {TKind::None, 0, 0, 0, {}, true},
         {75, 100, 150, 200, 300, 400, 600, 1200}},
    };
    // Offered values are the usual steps that lie within the range and on its grid, plus the
    // range's own whole-number ends. Every kept value is between 50 and 1200, so 1, 25, 4800 and
    // all of 10 to 40 drop out. In the 100 to 1200 range with step 300, the top becomes 1000, the
    // last grid point. Lists are filtered to those limits, sorted, and have duplicates removed.
    for (const Case& C : Cases)
        EXPECT_EQ(OfferedResolutions(C.Constraint), C.Offered) << C.Row;
}

} // namespace
} // namespace vestla
