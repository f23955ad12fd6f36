// A job's settings: the user's, with what the page asked for over them, for that job only.
#include "job_home.h"
#include "qstring_print.h"

#include "job/job_settings.h"
#include "wiring/setup.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vestla {
namespace {

TEST(JobSettings, WhatThePageAsksTakesThePlaceOfTheUsersSetting) {
    QTemporaryDir Home;
    ASSERT_TRUE(Home.isValid());
    // Whatever this prepares must be undone at the end: the test ends by releasing logging and
    // preferences and unsetting TMPDIR, so later tests find neither.
    test::SetUpJobsIn(Home);
    IPreferences& Prefs = *GetPrefs();
    // The user: 100 dpi colour, stored as colour, from the feeder on both sides, blank pages kept
    // unless said otherwise, the resolution kept from the driver.
    Prefs.SetResolution(100);
    Prefs.SetPixelType(2);
    Prefs.SetSaveBitsPerPixel(24);
    // Feeder 1 and duplex 1 come back as Feeder true and Duplex true in the first case, where
    // nothing is asked.
    Prefs.SetTwainAutoFeed(1);
    Prefs.SetDuplex(1);
    Prefs.SetReviewPages(false);
    // With this on, SendResolution stays false unless the page asks for a resolution, as the 300
    // dpi case shows.
    Prefs.SetDoNotSendResolution(true);

    struct Case {
        const char* Name;
        TScanOptions Asked;
        int UserBlank;
        TJobSettings Expected; // Asked is not compared
    };
    // Builds the expected TJobSettings field by field in the order of its parameters, so a row
    // such as Settings(100, false, 2, true, true, false, 0, 24) reads as resolution, send, pixel
    // type, feeder, duplex, review, blank sensitivity, bits.
    const auto Settings = [](int Resolution, bool Send, int PixelType, std::optional<bool> Feeder,
                             bool Duplex, bool Review, int Blank, int Bits) {
        TJobSettings S;
        S.Resolution = Resolution;
        S.SendResolution = Send;
        S.PixelType = PixelType;
        S.Feeder = Feeder;
        S.Duplex = Duplex;
        S.Review = Review;
        S.BlankSensitivity = Blank;
        S.SaveBitsPerPixel = Bits;
        return S;
    };
    // Each row asks for one thing and changes only the fields it concerns; a source of Auto leaves
    // Feeder empty so the device chooses, and Flatbed with Duplex false turns both off.
    const Case Cases[] = {
        {"nothing asked: the user's", {}, 0, Settings(100, false, 2, true, true, false, 0, 24)},
        {"a resolution is sent though the user keeps it back", {.Resolution = 300}, 0,
         Settings(300, true, 2, true, true, false, 0, 24)},
        {"colour", {.Mode = TScanMode::Color}, 0,
         Settings(100, false, 2, true, true, false, 0, 24)},
        {"grey is stored as grey", {.Mode = TScanMode::Gray}, 0,
         Settings(100, false, 1, true, true, false, 0, 0)},
        {"black and white", {.Mode = TScanMode::BlackWhite}, 0,
         Settings(100, false, 0, true, true, false, 0, 24)},
        {"the device's own source", {.Source = TPaperSource::Auto}, 0,
         Settings(100, false, 2, std::nullopt, true, false, 0, 24)},
        {"the glass, one side", {.Source = TPaperSource::Flatbed, .Duplex = false}, 0,
         Settings(100, false, 2, false, false, false, 0, 24)},
        {"review", {.Review = true}, 0, Settings(100, false, 2, true, true, true, 0, 24)},
        {"blank pages kept though the user leaves them out", {.BlankPages = TBlankPages::Keep},
         40, Settings(100, false, 2, true, true, false, 0, 24)},
        {"blank pages left out at the user's sensitivity", {.BlankPages = TBlankPages::Remove},
         70, Settings(100, false, 2, true, true, false, 70, 24)},
        {"blank pages left out though the user never does", {.BlankPages = TBlankPages::Remove},
         0, Settings(100, false, 2, true, true, false, PageAskedBlankSensitivity, 24)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Blank page handling depends on the user's value, so each row sets it first: Keep gives 0
        // even when the user has 40, Remove takes the user's 70, and Remove with a user value of 0
        // falls back to PageAskedBlankSensitivity.
        Prefs.SetSkipBlankPages(C.UserBlank);
        // JobSettings reads the preferences and returns a new value; the loop compares every field
        // except Asked.
        const TJobSettings Got = JobSettings(Prefs, C.Asked);
        EXPECT_EQ(Got.Resolution, C.Expected.Resolution);
        EXPECT_EQ(Got.SendResolution, C.Expected.SendResolution);
        EXPECT_EQ(Got.PixelType, C.Expected.PixelType);
        EXPECT_EQ(Got.Feeder, C.Expected.Feeder);
        EXPECT_EQ(Got.Duplex, C.Expected.Duplex);
        EXPECT_EQ(Got.Review, C.Expected.Review);
        EXPECT_EQ(Got.BlankSensitivity, C.Expected.BlankSensitivity);
        EXPECT_EQ(Got.SaveBitsPerPixel, C.Expected.SaveBitsPerPixel);
    }
    // Nothing of it is stored.
    EXPECT_EQ(Prefs.GetResolution(), 100);
    // The last row left the user's value at 0, so this shows that PageAskedBlankSensitivity from
    // that row was not written back.
    EXPECT_EQ(Prefs.GetSkipBlankPages(), 0);
    ReleaseLoggingAndPrefs();
    qunsetenv("TMPDIR");
}

// An empty request gives an empty text; a full one gives one comma-separated phrase per option in
// field order, and Review set to false still adds its phrase.
TEST(JobSettings, WhatThePageAsksIsSaidInIcelandic) {
    EXPECT_EQ(ScanOptionsText({}), QString());
    EXPECT_EQ(ScanOptionsText({.Resolution = 150,
                               .Mode = TScanMode::Gray,
                               .Source = TPaperSource::Feeder,
                               .Duplex = true,
                               .Review = false,
                               .BlankPages = TBlankPages::Remove}),
              QStringLiteral("150 punktar á tommu, grátóna, úr arkamatara, báðum megin, síður "
                             "sendar án yfirferðar, auðum síðum sleppt"));
}

} // namespace
} // namespace vestla
