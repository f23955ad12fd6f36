/*
 * Tests the settings dialog TFSettings against the program's own preferences store. The Run helper
 * builds the dialog and replaces its modal loop with an exec hook that shows the dialog, lets a
 * lambda act as the user and returns the dialog's result. A message hook records every message
 * box, and a change listener counts each Save as one broadcast. Table-driven cases check fallbacks
 * for stored numbers, check boxes, the scan source box, the port restart message, trusted and
 * refused origins, closing without OK, layout, controls disabled on this platform, and keyboard
 * use.
 */
#include "prefs/settings_dialog.h"
#include "private_home.h"

#include "common/errors.h"
#include "gui/dialogs.h"
#include "prefs/preferences_store.h"
#include "prefs/prefs_change.h"
#include "qstring_print.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// Built once at namespace scope, before any test runs, and kept until the program ends.
const test::TPrivateHome PrivateHome;

// One message box the hook caught, kept in the order the dialog raised it.
struct TMessage {
    TMessageKind Kind;
    QString Text;
};

// The program's own preferences store, new for each test, with every box shown and every Save
// recorded.
class SettingsDialog : public ::testing::Test {
protected:
    // The settings file is removed before the store is set up, so each test starts from the
    // store's defaults rather than from what an earlier test saved.
    void SetUp() override {
        QFile::remove(TPrefsStorage::Default().SettingsFile);
        SetupPreferences();
        Prefs = GetPrefs();
        // The hook it replaces is kept and restored in TearDown, so later tests see the hook they
        // had before.
        FPreviousHook = Dialogs::SetMessageHook([this](TMessageKind Kind, const QString& Text) {
            Messages.push_back({Kind, Text});
            return false;
        });
        // Every broadcast counts as one Save; tests compare Saves before and after a run to tell
        // whether OK stored anything.
        FSaveListener = SubscribePrefsChange([this](const TPrefsChangeMessage&) { ++Saves; });
    }

    // Undoes SetUp in reverse order; the fixture's reference to the store is dropped before
    // ReleaseLoggingAndPrefs is called.
    void TearDown() override {
        Dialogs::SetMessageHook(FPreviousHook);
        // Assigning an empty subscription ends the counting listener, just as assigning over any
        // handle ends the listener it held.
        FSaveListener = TPrefsChangeSubscription();
        Prefs.reset();
        ReleaseLoggingAndPrefs();
    }

    // Opens the dialog the way the tray does; User acts on the shown dialog. Returns the
    // dialog's result.
    int Run(const QStringList& Scanners, const std::function<void(TFSettings&)>& User) {
        // A new dialog for each call, so it always reads what is stored at that moment; the hook
        // below captures it by reference and is only used inside this call.
        TFSettings Dialog(Prefs, Scanners);
        // ShowModal calls this hook instead of running a modal loop; the result the hook returns
        // is what the tests then check as the dialog's result.
        const auto Previous = Dialogs::SetExecHook([&](QDialog&) {
            Dialog.show();
            User(Dialog);
            Dialog.hide();
            return Dialog.result();
        });
        const int Result = Dialog.ShowModal();
        // The previous exec hook is restored, so a later dialog is not driven by this User.
        Dialogs::SetExecHook(Previous);
        return Result;
    }

    // The same as above, with no scanners in the source box.
    int Run(const std::function<void(TFSettings&)>& User) { return Run({}, User); }

    PPreferences Prefs;
    std::vector<TMessage> Messages;
    int Saves = 0;

private:
    Dialogs::TMessageHook FPreviousHook;
    TPrefsChangeSubscription FSaveListener;
};

// Clicks BStadfesta, the button the tests use to accept the dialog and store its values.
void PressOK(TFSettings& Dialog) {
    Dialog.BStadfesta->click();
}

// Replaces what the spin box shows by Typed, key by key, as a user would.
void Type(QSpinBox* Box, const QString& Typed) {
    Box->setFocus();
    Box->selectAll();
    QTest::keyClick(Box, Qt::Key_Backspace);
    QTest::keyClicks(Box, Typed);
}

// Out-of-range stored numbers are shown as fallbacks: quality 0, 101 or 150 is shown as 40, trim
// -1, 101 or 250 is shown as 0, and any port outside 1 to 65535 is shown as 19966.
TEST_F(SettingsDialog, ShowsStoredNumbersOrTheirFallbacks) {
    struct Case {
        const char* Name;
        int Quality, Trim, Port;
        int ShownQuality, ShownTrim, ShownPort;
    };
    const Case Cases[] = {
        {"defaults", 100, -1, 19966, 100, 0, 19966},
        {"quality 0", 0, -1, 19966, 40, 0, 19966},
        {"quality 150", 150, -1, 19966, 40, 0, 19966},
        {"quality 101", 101, -1, 19966, 40, 0, 19966},
        {"quality 55", 55, -1, 19966, 55, 0, 19966},
        {"quality 1", 1, -1, 19966, 1, 0, 19966},
        {"trim 250", 100, 250, 19966, 100, 0, 19966},
        {"trim 101", 100, 101, 19966, 100, 0, 19966},
        {"trim 10", 100, 10, 19966, 100, 10, 19966},
        {"trim 100", 100, 100, 19966, 100, 100, 19966},
        {"trim 0", 100, 0, 19966, 100, 0, 19966},
        {"port 8080", 100, -1, 8080, 100, 0, 8080},
        {"port 32768", 100, -1, 32768, 100, 0, 32768},
        {"port 40000", 100, -1, 40000, 100, 0, 40000},
        {"port 65535", 100, -1, 65535, 100, 0, 65535},
        {"port 1", 100, -1, 1, 100, 0, 1},
        // No port the server could listen on: the default is shown instead.
        {"port 0", 100, -1, 0, 100, 0, 19966},
        {"port 65536", 100, -1, 65536, 100, 0, 19966},
        {"port -5", 100, -1, -5, 100, 0, 19966},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case stores its numbers before Run builds a new dialog, so nothing carries over
        // from the previous case's dialog.
        Prefs->SetSaveQuality(C.Quality);
        Prefs->SetAutoTrim(C.Trim);
        Prefs->SetPort(C.Port);
        Run([&](TFSettings& D) {
            EXPECT_EQ(D.EGaedi->value(), C.ShownQuality);
            EXPECT_EQ(D.EGaedi->text(), QString::number(C.ShownQuality));
            EXPECT_EQ(D.ESkera->value(), C.ShownTrim);
            EXPECT_EQ(D.ESkera->text(), QString::number(C.ShownTrim));
            EXPECT_EQ(D.EPort->value(), C.ShownPort);
            EXPECT_EQ(D.EPort->text(), QString::number(C.ShownPort));
        });
    }
    // No case pressed OK, so showing the fallbacks must not have saved anything.
    EXPECT_EQ(Saves, 0);
}

// OK without edits stores the fallbacks that were shown: quality 0 becomes 40 and the default trim
// of -1 becomes 0.
TEST_F(SettingsDialog, OKWithoutChangesStoresTheShownNumbers) {
    Prefs->SetSaveQuality(0);
    EXPECT_EQ(Run(PressOK), QDialog::Accepted);
    EXPECT_EQ(Saves, 1);
    EXPECT_EQ(Prefs->GetAutoTrim(), 0);
    EXPECT_EQ(Prefs->GetSaveQuality(), 40);
    EXPECT_EQ(Prefs->GetPort(), 19966);
    EXPECT_TRUE(Messages.empty());
    QFile Stored(TPrefsStorage::Default().SettingsFile);
    ASSERT_TRUE(Stored.open(QIODevice::ReadOnly));
    const QByteArray Text = Stored.readAll();
    // The newlines on both sides make the whole line match, so a value such as SaveQuality=400
    // would not count.
    EXPECT_TRUE(Text.contains("\nAutoTrim=0\n")) << Text.toStdString();
    EXPECT_TRUE(Text.contains("\nSaveQuality=40\n")) << Text.toStdString();
}

TEST_F(SettingsDialog, EveryCheckBoxShowsAndStoresItsPreference) {
    using TGet = std::function<int(IPreferences&)>;
    using TSet = std::function<void(IPreferences&, int)>;
    // One row per check box: the box as a pointer to member, so the table can name it before any
    // dialog exists, and how to read and write its preference as an int.
    struct Setting {
        const char* Name;
        QCheckBox* TFSettings::*Box;
        TGet Get;
        TSet Set;
        bool Integer; // ticked when greater than 0, stored as 1 or 0
    };
    // Adapts a bool getter and setter to ints: the getter yields 0 or 1, and the setter stores any
    // non-zero value as true.
    const auto Flag = [](bool (IPreferences::*Get)(), void (IPreferences::*Set)(bool)) {
        return std::pair<TGet, TSet>{[=](IPreferences& P) { return int((P.*Get)()); },
                                     [=](IPreferences& P, int V) {
                                         (P.*Set)(V != 0);
                                     }};
    };
    // Adapts an int getter and setter unchanged, so int and bool preferences fit in one table.
    const auto Number = [](int (IPreferences::*Get)(), void (IPreferences::*Set)(int)) {
        return std::pair<TGet, TSet>{[=](IPreferences& P) { return (P.*Get)(); },
                                     [=](IPreferences& P, int V) {
                                         (P.*Set)(V);
                                     }};
    };
    const std::pair<TGet, TSet>
        Debug = Number(&IPreferences::GetDebug, &IPreferences::SetDebug),
        Duplex = Number(&IPreferences::GetDuplex, &IPreferences::SetDuplex),
        AutoRun = Flag(&IPreferences::GetAutoRun, &IPreferences::SetAutorun),
        ScanDialog = Flag(&IPreferences::GetShowScanDialog, &IPreferences::SetShowScanDialog),
        Progress = Flag(&IPreferences::GetShowScanProgressDialog,
                        &IPreferences::SetShowScanProgressDialog),
        Buffered = Flag(&IPreferences::GetBufferedTransfer, &IPreferences::SetBufferedTransfer),
        Compatibility =
            Flag(&IPreferences::GetCompatibilityMode, &IPreferences::SetCompatibilityMode),
        NoResolution =
            Flag(&IPreferences::GetDoNotSendResolution, &IPreferences::SetDoNotSendResolution),
        Confirm = Flag(&IPreferences::GetShowConfirmDialog, &IPreferences::SetShowConfirmDialog),
        TrueSize = Flag(&IPreferences::GetPageSizeFromResolution,
                        &IPreferences::SetPageSizeFromResolution),
        MorePages = Flag(&IPreferences::GetAskForMorePages, &IPreferences::SetAskForMorePages),
        Review = Flag(&IPreferences::GetReviewPages, &IPreferences::SetReviewPages),
        PageOptions = Flag(&IPreferences::GetAllowPageOptions, &IPreferences::SetAllowPageOptions);
    const Setting Settings[] = {
        {"Debug", &TFSettings::CBSkrifaItarSkra, Debug.first, Debug.second, true},
        {"Duplex", &TFSettings::CBRozeduBaduMegin, Duplex.first, Duplex.second, true},
        {"AutoRun", &TFSettings::CBAutoRun, AutoRun.first, AutoRun.second, false},
        {"ShowScanDialog", &TFSettings::CBShowScanDialog, ScanDialog.first, ScanDialog.second,
         false},
        {"ShowScanProgressDialog", &TFSettings::CBShowScanProgress, Progress.first, Progress.second,
         false},
        {"BufferedTransfer", &TFSettings::CBBufferTransfer, Buffered.first, Buffered.second, false},
        {"CompatibilityMode", &TFSettings::CBCompatibilityMode, Compatibility.first,
         Compatibility.second, false},
        {"DoNotSendResolution", &TFSettings::CBDoNotSendResInfo, NoResolution.first,
         NoResolution.second, false},
        {"ShowConfirmDialog", &TFSettings::CBShowConfirmWindow, Confirm.first, Confirm.second,
         false},
        {"PageSizeFromResolution", &TFSettings::CBPageSizeFromResolution, TrueSize.first,
         TrueSize.second, false},
        {"AskForMorePages", &TFSettings::CBAskForMorePages, MorePages.first, MorePages.second,
         false},
        {"ReviewPages", &TFSettings::CBReviewPages, Review.first, Review.second, false},
        {"AllowPageOptions", &TFSettings::CBAllowPageOptions, PageOptions.first,
         PageOptions.second, false},
    };
    struct Step {
        int Stored;
        bool Ticked;
        bool Click;
        int Saved;
    };
    // Each step gives the stored value, whether the box must show ticked, whether it is clicked
    // and what OK must store; a flag stored 1 and clicked is stored as 0.
    const Step FlagSteps[] = {{0, false, true, 1}, {1, true, true, 0}, {1, true, false, 1}};
    // Integer preferences add two cases: 2 is shown ticked and stored back as 1, and -1 is shown
    // unticked and stored back as 0.
    const Step NumberSteps[] = {
        {0, false, true, 1}, {1, true, true, 0}, {2, true, false, 1}, {-1, false, false, 0}};
    for (const Setting& S : Settings) {
        for (const Step& St :
             S.Integer ? std::span<const Step>(NumberSteps) : std::span<const Step>(FlagSteps)) {
            SCOPED_TRACE(std::string(S.Name) + " stored " + std::to_string(St.Stored) +
                         (St.Click ? ", clicked" : ""));
            S.Set(*Prefs, St.Stored);
            const int SavesBefore = Saves;
            bool Enabled = true;
            Run([&](TFSettings& D) {
                QCheckBox* Box = D.*S.Box;
                EXPECT_EQ(Box->isChecked(), St.Ticked);
                Enabled = Box->isEnabled();
                if (St.Click)
                    Box->click(); // a disabled box stays as it is
                PressOK(D);
            });
            // A disabled box ignores the click, so its stored value must come back unchanged; for
            // example, a disabled flag stored 0 and clicked stays 0.
            EXPECT_EQ(S.Get(*Prefs), St.Click && !Enabled ? St.Stored : St.Saved);
            // OK saves once for every step, even when no value changed.
            EXPECT_EQ(Saves, SavesBefore + 1);
        }
    }
}

TEST_F(SettingsDialog, SourceBoxSelectsOnlyTheSavedNameOfTheSavedType) {
    // Each scanner is listed with a prefix, and the file entry comes last; neither prefix is part
    // of the name that is stored.
    const QStringList Scanners = {u"A"_s, u"Scanner X"_s};
    const QStringList Entries = {u"Skanni: A"_s, u"Skanni: Scanner X"_s,
                                 u"Skrá:  Velja skrá af disk"_s};
    struct Case {
        const char* Name;
        QString SavedName;
        TSourceType SavedType;
        // Index of the entry that must be selected when the dialog opens; -1 for none.
        int Selected;
        std::function<void(TFSettings&)> User; // before OK
        QString StoredName;
        TSourceType StoredType;
        // The user chose another source: it is kept with the digest of the scanners shown, so
        // the next job takes it while it finds them, and asks once they change.
        bool Chosen = false;
    };
    const auto Nothing = [](TFSettings&) {
    };
    // A saved WIA or DCIM device whose name matches a listed scanner is selected and stored again
    // as a Scanner; any other mismatch of name or type selects nothing and stores NotSaved on OK.
    const Case Cases[] = {
        {"nothing saved", QString(), TSourceType::NotSaved, -1, Nothing, QString(),
         TSourceType::NotSaved},
        {"scanner", u"Scanner X"_s, TSourceType::Scanner, 1, Nothing, u"Scanner X"_s,
         TSourceType::Scanner},
        // Saved on Windows: the same name is one of the scanners here, and stays chosen.
        {"WIA device of a scanner's name", u"Scanner X"_s, TSourceType::WIA, 1, Nothing,
         u"Scanner X"_s, TSourceType::Scanner},
        {"DCIM device of a scanner's name", u"A"_s, TSourceType::DCIM, 0, Nothing, u"A"_s,
         TSourceType::Scanner},
        {"DCIM device no scanner is", u"Cam"_s, TSourceType::DCIM, -1, Nothing, QString(),
         TSourceType::NotSaved},
        {"name saved with another type", u"Velja skrá af disk"_s, TSourceType::Scanner, -1, Nothing,
         QString(), TSourceType::NotSaved},
        {"files from disk", u"Velja skrá af disk"_s, TSourceType::File, 2, Nothing,
         u"Velja skrá af disk"_s, TSourceType::File},
        {"name without a type", u"A"_s, TSourceType::NotSaved, -1, Nothing, QString(),
         TSourceType::NotSaved},
        {"type without a name", QString(), TSourceType::Scanner, -1, Nothing, QString(),
         TSourceType::NotSaved},
        {"device no longer there", u"Gone"_s, TSourceType::Scanner, -1, Nothing, QString(),
         TSourceType::NotSaved},
        {"prefix is not part of the name", u"Skanni: A"_s, TSourceType::Scanner, -1, Nothing,
         QString(), TSourceType::NotSaved},
        {"cleared with Hreinsa", u"A"_s, TSourceType::Scanner, 0,
         [](TFSettings& D) {
             D.BClear->click();
             EXPECT_EQ(D.ESkanni->currentIndex(), -1);
             EXPECT_EQ(D.ESkanni->currentText(), QString());
         },
         QString(), TSourceType::NotSaved},
        {"another entry chosen", u"A"_s, TSourceType::Scanner, 0,
         [](TFSettings& D) { D.ESkanni->setCurrentIndex(1); }, u"Scanner X"_s, TSourceType::Scanner,
         true},
        {"a scanner chosen where none was saved", QString(), TSourceType::NotSaved, -1,
         [](TFSettings& D) { D.ESkanni->setCurrentIndex(0); }, u"A"_s, TSourceType::Scanner, true},
        {"files chosen instead of a scanner", u"A"_s, TSourceType::Scanner, 0,
         [](TFSettings& D) { D.ESkanni->setCurrentIndex(2); }, u"Velja skrá af disk"_s,
         TSourceType::File, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Prefs->SetScanSource(C.SavedName);
        Prefs->SetScanSourceType(SourceTypeCode(C.SavedType));
        // A known hash is stored first, so a case where the user chooses nothing must store it
        // unchanged, and a chosen source must replace it with ScanSourcesHash of the scanners
        // shown.
        Prefs->SetScanSourceHash(u"ABC"_s);
        Run(Scanners, [&](TFSettings& D) {
            QStringList Shown;
            for (int i = 0; i < D.ESkanni->count(); ++i)
                Shown << D.ESkanni->itemText(i);
            EXPECT_EQ(Shown, Entries);
            EXPECT_EQ(D.ESkanni->currentIndex(), C.Selected);
            // With nothing selected, the box must also show no text.
            if (C.Selected < 0) {
                EXPECT_EQ(D.ESkanni->currentText(), QString());
            }
            C.User(D);
            PressOK(D);
        });
        EXPECT_EQ(Prefs->GetScanSource(), C.StoredName);
        EXPECT_EQ(SourceTypeFromCode(Prefs->GetScanSourceType()), C.StoredType);
        EXPECT_EQ(Prefs->GetScanSourceHash(), C.Chosen ? ScanSourcesHash(Scanners) : u"ABC"_s);
    }
}

// Only a port that differs from the stored one brings the message; 70000 is brought down to the
// box's maximum of 65535, and a stored 0 is shown as 19966, so both count as changes.
TEST_F(SettingsDialog, OnlyAChangedPortBringsTheRestartMessage) {
    struct Case {
        const char* Name;
        int Before;
        QString Typed; // empty: left alone
        int Stored;
        bool Message;
    };
    const Case Cases[] = {
        {"unchanged", 19966, QString(), 19966, false},
        {"changed", 19966, u"8080"_s, 8080, true},
        {"typed as it was", 19966, u"19966"_s, 19966, false},
        {"high port", 19966, u"40000"_s, 40000, true},
        {"high port left alone", 40000, QString(), 40000, false},
        {"highest port left alone", 65535, QString(), 65535, false},
        {"above the range", 19966, u"70000"_s, 65535, true},
        {"stored 0, shown as the default", 0, QString(), 19966, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Prefs->SetPort(C.Before);
        // The fixture's list lives through the whole loop, so it is emptied before each case.
        Messages.clear();
        Run([&](TFSettings& D) {
            if (!C.Typed.isEmpty())
                Type(D.EPort, C.Typed);
            PressOK(D);
            // The port is stored only after the user has seen the message.
            EXPECT_EQ(Prefs->GetPort(), C.Stored);
        });
        ASSERT_EQ(Messages.size(), C.Message ? 1u : 0u);
        if (C.Message) {
            EXPECT_EQ(Messages[0].Kind, TMessageKind::Information);
            EXPECT_EQ(Messages[0].Text,
                      u"Endurræsa þarf forritið til að þessar breytingar taki gildi."_s);
        }
    }
}

// Typed numbers are stored within each box's range: quality 150 becomes 100 and 0 or -7 becomes 1,
// an emptied box or letters keep the stored 60, trim -3 becomes 0, and port 0 becomes 1 while
// 1234567 becomes 65535.
TEST_F(SettingsDialog, TypedNumbersAreBroughtIntoRange) {
    struct Case {
        const char* Name;
        QSpinBox* TFSettings::*Box;
        QString Typed;
        std::function<int(IPreferences&)> Stored;
        int Expected;
    };
    const auto Quality = [](IPreferences& P) {
        return P.GetSaveQuality();
    };
    const auto Trim = [](IPreferences& P) {
        return P.GetAutoTrim();
    };
    const auto Port = [](IPreferences& P) {
        return P.GetPort();
    };
    const Case Cases[] = {
        {"quality 55", &TFSettings::EGaedi, u"55"_s, Quality, 55},
        {"quality 150", &TFSettings::EGaedi, u"150"_s, Quality, 100},
        {"quality 0", &TFSettings::EGaedi, u"0"_s, Quality, 1},
        {"quality -7", &TFSettings::EGaedi, u"-7"_s, Quality, 1},
        {"quality emptied", &TFSettings::EGaedi, QString(), Quality, 60},
        {"quality letters", &TFSettings::EGaedi, u"abc"_s, Quality, 60},
        {"trim 250", &TFSettings::ESkera, u"250"_s, Trim, 100},
        {"trim -3", &TFSettings::ESkera, u"-3"_s, Trim, 0},
        {"trim 30", &TFSettings::ESkera, u"30"_s, Trim, 30},
        {"port -1", &TFSettings::EPort, u"-1"_s, Port, 1},
        {"port 0", &TFSettings::EPort, u"0"_s, Port, 1},
        {"port 1234567", &TFSettings::EPort, u"1234567"_s, Port, 65535},
        {"port 65535", &TFSettings::EPort, u"65535"_s, Port, 65535},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // All three numbers are stored again for each case, so a value stored by one case cannot
        // change what the next case expects.
        Prefs->SetSaveQuality(60);
        Prefs->SetAutoTrim(20);
        Prefs->SetPort(19966);
        Run([&](TFSettings& D) {
            Type(D.*C.Box, C.Typed);
            PressOK(D);
        });
        EXPECT_EQ(C.Stored(*Prefs), C.Expected);
    }
}

// The job thread trusts a page while the dialog is open; the dialog's OK stores only what
// the user removed.
TEST_F(SettingsDialog, APageTrustedWhileTheDialogIsOpenStaysTrusted) {
    const struct {
        const char* Name;
        bool RemoveFirst;
        QString Saved;
    } Cases[] = {
        {"nothing removed", false, u"https://a.is https://b.is https://new.is"_s},
        {"another removed", true, u"https://b.is https://new.is"_s},
    };
    // The page is added while the dialog shows, as the job thread would; with RemoveFirst the
    // first row is removed, and the saved list holds the rest followed by the new page.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Prefs->SetTrustedOrigins(u"https://a.is https://b.is"_s);
        Run([&](TFSettings& D) {
            Prefs->AddTrustedOrigin(u"https://new.is"_s);
            if (C.RemoveFirst) {
                D.LBTraustarVefsidur->setCurrentRow(0);
                D.BFjarlaegja->click();
            }
            PressOK(D);
        });
        EXPECT_EQ(Prefs->GetTrustedOrigins(), C.Saved);
    }
}

// The stored list may have several spaces between origins: left alone, the string is saved exactly
// as it was, while after a removal it is written again with single spaces.
TEST_F(SettingsDialog, TrustedOriginsCanBeRemoved) {
    struct Case {
        const char* Name;
        QString Stored;
        int Removed; // row, -1 for none
        QStringList Left;
        QString Saved;
    };
    const Case Cases[] = {
        {"one removed",
         u"https://a.is https://b.is  http://localhost:8080"_s,
         1,
         {u"https://a.is"_s, u"http://localhost:8080"_s},
         u"https://a.is http://localhost:8080"_s},
        {"the last one removed", u"https://a.is"_s, 0, {}, QString()},
        {"none removed",
         u"https://a.is  https://b.is"_s,
         -1,
         {u"https://a.is"_s, u"https://b.is"_s},
         u"https://a.is  https://b.is"_s},
        {"none there", QString(), -1, {}, QString()},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Prefs->SetTrustedOrigins(C.Stored);
        Run([&](TFSettings& D) {
            // The remove button stays disabled until a row is selected.
            EXPECT_FALSE(D.BFjarlaegja->isEnabled());
            if (C.Removed >= 0) {
                D.LBTraustarVefsidur->setCurrentRow(C.Removed);
                EXPECT_TRUE(D.BFjarlaegja->isEnabled());
                D.BFjarlaegja->click();
            }
            QStringList Left;
            for (int i = 0; i < D.LBTraustarVefsidur->count(); ++i)
                Left << D.LBTraustarVefsidur->item(i)->text();
            EXPECT_EQ(Left, C.Left);
            EXPECT_EQ(Prefs->GetTrustedOrigins(), C.Stored); // not before OK
            PressOK(D);
        });
        EXPECT_EQ(Prefs->GetTrustedOrigins(), C.Saved);
    }
}

// The dialog is built directly rather than through Run, because SetRefusedOrigins must be called
// before it is shown; the callback may run only after OK, once, with the origins that were
// removed.
TEST_F(SettingsDialog, PagesRefusedInThisRunAreListedAndCanBeForgotten) {
    struct Case {
        const char* Name;
        QStringList Refused;
        int Removed; // row, -1 for none
        bool Confirmed;
        QStringList Forgotten; // empty: Forget not called
    };
    const Case Cases[] = {
        {"none refused: no list", {}, -1, true, {}},
        {"one forgotten", {u"https://a.is"_s, u"https://b.is"_s}, 1, true, {u"https://b.is"_s}},
        {"none forgotten", {u"https://a.is"_s}, -1, true, {}},
        {"forgotten, then cancelled", {u"https://a.is"_s}, 0, false, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Calls = 0;
        QStringList Forgotten;
        TFSettings Dialog(Prefs, {});
        Dialog.SetRefusedOrigins(C.Refused, [&](const QStringList& Origins) {
            ++Calls;
            Forgotten = Origins;
        });
        const auto Previous = Dialogs::SetExecHook([&](QDialog&) {
            Dialog.show();
            // The refused list is shown only when there is something in it.
            EXPECT_EQ(Dialog.LBHafnadarVefsidur->isVisible(), !C.Refused.isEmpty());
            EXPECT_EQ(Dialog.LBHafnadarVefsidur->count(), C.Refused.size());
            EXPECT_FALSE(Dialog.BFjarlaegjaHofnun->isEnabled());
            if (C.Removed >= 0) {
                Dialog.LBHafnadarVefsidur->setCurrentRow(C.Removed);
                Dialog.BFjarlaegjaHofnun->click();
            }
            EXPECT_EQ(Calls, 0) << "not before OK";
            if (C.Confirmed)
                PressOK(Dialog);
            else
                Dialog.reject();
            Dialog.hide();
            return Dialog.result();
        });
        Dialog.ShowModal();
        Dialogs::SetExecHook(Previous);
        // Neither OK with nothing removed nor cancelling after a removal may call the callback.
        EXPECT_EQ(Calls, C.Forgotten.isEmpty() ? 0 : 1);
        EXPECT_EQ(Forgotten, C.Forgotten);
    }
}

TEST_F(SettingsDialog, ClosingWithoutOKStoresNothing) {
    const QStringList Scanners = {u"A"_s};
    // Changes every kind of control, so any value stored before OK would show up in the checks
    // below.
    const auto EditEverything = [](TFSettings& D) {
        D.CBRozeduBaduMegin->click();
        D.CBSkrifaItarSkra->click();
        D.CBShowConfirmWindow->click();
        Type(D.EGaedi, u"70"_s);
        Type(D.ESkera, u"5"_s);
        Type(D.EPort, u"8080"_s);
        D.BClear->click();
        D.LBTraustarVefsidur->setCurrentRow(0);
        D.BFjarlaegja->click();
    };
    struct Case {
        const char* Name;
        std::function<void(TFSettings&)> Close;
    };
    const Case Cases[] = {
        {"Hætta við",
         [](TFSettings& D) {
             D.BHaettavid->click();
         }},
        {"Escape on the form",
         [](TFSettings& D) {
             QTest::keyClick(&D, Qt::Key_Escape);
         }},
        {"Escape in an edit",
         [](TFSettings& D) {
             // Escape pressed inside the port box must close the dialog too, not only Escape on
             // the form.
             QTest::keyClick(D.EPort, Qt::Key_Escape);
         }},
        {"window closed",
         [](TFSettings& D) {
             D.close();
         }},
    };
    // Each closing way starts from the same stored source and origin, so any edit that reached the
    // store would show in the checks after Run.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Prefs->SetScanSource(u"A"_s);
        Prefs->SetScanSourceType(SourceTypeCode(TSourceType::Scanner));
        Prefs->SetTrustedOrigins(u"https://a.is"_s);
        const int Result = Run(Scanners, [&](TFSettings& D) {
            EditEverything(D);
            C.Close(D);
            EXPECT_FALSE(D.isVisible());
        });
        EXPECT_EQ(Result, QDialog::Rejected);
        EXPECT_EQ(Saves, 0);
        EXPECT_TRUE(Messages.empty());
        // The values the store starts with in each test, unchanged despite the clicks and typing.
        EXPECT_EQ(Prefs->GetDuplex(), 1);
        EXPECT_EQ(Prefs->GetDebug(), 1);
        EXPECT_TRUE(Prefs->GetShowConfirmDialog());
        EXPECT_EQ(Prefs->GetSaveQuality(), 100);
        EXPECT_EQ(Prefs->GetAutoTrim(), -1);
        EXPECT_EQ(Prefs->GetPort(), 19966);
        EXPECT_EQ(Prefs->GetScanSource(), u"A"_s);
        EXPECT_EQ(SourceTypeFromCode(Prefs->GetScanSourceType()), TSourceType::Scanner);
        EXPECT_EQ(Prefs->GetTrustedOrigins(), u"https://a.is"_s);
    }
}

// The controls are disabled when the dialog is built and must be filled and enabled by the time
// the exec hook runs, with no override cursor left behind.
TEST_F(SettingsDialog, FillsTheControlsOnceWithTheWaitCursor) {
    Prefs->SetScanSource(u"A"_s);
    Prefs->SetScanSourceType(SourceTypeCode(TSourceType::Scanner));
    TFSettings Dialog(Prefs, QStringList{u"A"_s, u"B"_s});
    EXPECT_FALSE(Dialog.ESkanni->isEnabled());
    EXPECT_FALSE(Dialog.BClear->isEnabled());

    std::vector<QString> Shown;
    // The hook neither shows the dialog nor acts on it; it only records the selected source and
    // rejects.
    const auto Previous = Dialogs::SetExecHook([&](QDialog&) {
        EXPECT_TRUE(Dialog.ESkanni->isEnabled());
        EXPECT_TRUE(Dialog.BClear->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        Shown.push_back(Dialog.ESkanni->currentText());
        return int(QDialog::Rejected);
    });
    Dialog.ShowModal();
    // A second showing keeps what the user may have changed on the first.
    Prefs->SetScanSource(u"B"_s);
    Dialog.ShowModal();
    Dialogs::SetExecHook(Previous);
    EXPECT_EQ(Shown, (std::vector<QString>{u"Skanni: A"_s, u"Skanni: A"_s}));
    EXPECT_EQ(Saves, 0);
}

// Checks titles, labels, the font, spin box ranges and steps, the default button, where the
// controls sit and how they move when the form grows.
TEST_F(SettingsDialog, ControlsAreAsDesigned) {
    Run([](TFSettings& D) {
        EXPECT_EQ(D.windowTitle(), u"Stillingar"_s);
        EXPECT_EQ(D.GBSettings->title(), u" Stillingar: "_s);
        EXPECT_EQ(D.CBSkrifaItarSkra->text(), u"Skri&fa ítarlega atburðarskrá"_s);
        EXPECT_EQ(D.CBRozeduBaduMegin->text(), u"Ska&nna báðu megin (Duplex)"_s);
        // The desktop's font, not the designer's.
        EXPECT_EQ(D.font(), QApplication::font());
        struct Range {
            const char* Name;
            QSpinBox* Box;
            int Minimum, Maximum, Step;
        };
        for (const Range& R :
             {Range{"EGaedi", D.EGaedi, 1, 100, 10}, Range{"ESkera", D.ESkera, 0, 100, 10},
              Range{"EPort", D.EPort, 1, 65535, 1}}) {
            EXPECT_EQ(R.Box->objectName(), QString::fromLatin1(R.Name));
            EXPECT_EQ(R.Box->minimum(), R.Minimum) << R.Name;
            EXPECT_EQ(R.Box->maximum(), R.Maximum) << R.Name;
            EXPECT_EQ(R.Box->singleStep(), R.Step) << R.Name;
        }
        EXPECT_TRUE(D.BStadfesta->isDefault());
        // The buttons lie below the group box, which holds every other control.
        for (QWidget* Control : D.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (Control->isWidgetType() && Control != D.GBSettings && Control != D.BStadfesta &&
                Control != D.BHaettavid)
                ADD_FAILURE() << Control->objectName().toStdString() << " outside the group box";
        }
        EXPECT_GT(D.BStadfesta->y(), D.GBSettings->geometry().bottom());
        EXPECT_LT(D.BStadfesta->x(), D.BHaettavid->x());
        // Growing the form widens the source box and keeps the buttons at the bottom.
        const QRect Source = D.ESkanni->geometry();
        const int ClearFromRight = D.GBSettings->width() - D.BClear->geometry().right();
        const int OKFromBottom = D.height() - D.BStadfesta->y();
        // The form grows by 100 by 50 pixels, so the checks below can compare each control's place
        // before and after.
        D.resize(D.size() + QSize(100, 50));
        // The new geometries at once, without painting the larger window.
        D.layout()->activate();
        // The source box widens but keeps its left edge, the clear button keeps its distance from
        // the group box's right side, and OK keeps its distance from the bottom.
        EXPECT_GT(D.ESkanni->width(), Source.width());
        EXPECT_EQ(D.ESkanni->x(), Source.x());
        EXPECT_EQ(D.GBSettings->width() - D.BClear->geometry().right(), ClearFromRight);
        EXPECT_EQ(D.height() - D.BStadfesta->y(), OKFromBottom);
    });
}

// The check boxes of settings only a TWAIN driver on Windows reads are greyed, with the
// reason on them; what is stored is still shown and stored again.
TEST_F(SettingsDialog, ControlsWithoutEffectHereAreDisabledWithTheReason) {
    struct Case {
        const char* Name;
        QCheckBox* TFSettings::*Box;
        bool Enabled;
    };
    const Case Cases[] = {
        {"CBSkrifaItarSkra", &TFSettings::CBSkrifaItarSkra, true},
        {"CBRozeduBaduMegin", &TFSettings::CBRozeduBaduMegin, true},
        {"CBShowScanDialog", &TFSettings::CBShowScanDialog, false},
        {"CBShowScanProgress", &TFSettings::CBShowScanProgress, false},
        {"CBShowConfirmWindow", &TFSettings::CBShowConfirmWindow, true},
        {"CBBufferTransfer", &TFSettings::CBBufferTransfer, false},
        {"CBCompatibilityMode", &TFSettings::CBCompatibilityMode, false},
        {"CBDoNotSendResInfo", &TFSettings::CBDoNotSendResInfo, true},
        {"CBAutoRun", &TFSettings::CBAutoRun, true},
    };
    // Disabled boxes carry the same tooltip with the reason; enabled ones carry none.
    Run([&](TFSettings& D) {
        for (const Case& C : Cases) {
            QCheckBox* Box = D.*C.Box;
            EXPECT_EQ(Box->objectName(), QString::fromLatin1(C.Name));
            EXPECT_EQ(Box->isEnabled(), C.Enabled) << C.Name;
            if (C.Enabled) {
                EXPECT_TRUE(Box->toolTip().isEmpty()) << C.Name;
            } else {
                EXPECT_EQ(Box->toolTip(), u"Hefur engin áhrif á Linux: stillingin á aðeins við "
                                          u"TWAIN-rekla á Windows."_s)
                    << C.Name;
            }
        }
    });
}

// Tab runs through every enabled control in the designed order, each named for screen
// readers; Enter confirms and stores from any of them but a button, which it presses.
TEST_F(SettingsDialog, KeyboardReachesEveryControlAndEnterConfirms) {
    const QStringList Scanners = {u"A"_s};
    Prefs->SetTrustedOrigins(u"https://a.is"_s);
    Run(Scanners, [](TFSettings& D) {
        // Makes the dialog the active window, so QApplication::focusWidget reports the focus
        // inside it and the keys reach it.
        QApplication::setActiveWindow(&D);
        // The list ends with the first box again, so the last Tab from BHaettavid must wrap
        // around; disabled boxes are not in it, because Tab skips them.
        const std::vector<QWidget*> Expected = {D.CBSkrifaItarSkra,
                                                D.CBRozeduBaduMegin,
                                                D.CBShowConfirmWindow,
                                                D.CBDoNotSendResInfo,
                                                D.CBPageSizeFromResolution,
                                                D.CBAskForMorePages,
                                                D.CBReviewPages,
                                                D.EGaedi,
                                                D.ESkera,
                                                D.ESleppaAudum,
                                                D.ESkanni,
                                                D.BClear,
                                                D.CBAutoRun,
                                                D.EPort,
                                                D.CBAllowPageOptions,
                                                D.LBTraustarVefsidur,
                                                D.BStadfesta,
                                                D.BHaettavid,
                                                D.CBSkrifaItarSkra};
        D.CBSkrifaItarSkra->setFocus();
        for (QWidget* Widget : Expected) {
            QWidget* Focused = QApplication::focusWidget();
            // A spin box's focus sits in its line edit.
            if (Focused && qobject_cast<QAbstractSpinBox*>(Focused->parentWidget()))
                Focused = Focused->parentWidget();
            EXPECT_EQ(Focused, Widget) << (Focused ? Focused->objectName().toStdString() : "none")
                                       << " instead of " << Widget->objectName().toStdString();
            const QAccessibleInterface* Accessible =
                Focused ? QAccessible::queryAccessibleInterface(Focused) : nullptr;
            EXPECT_TRUE(Accessible && !Accessible->text(QAccessible::Name).isEmpty())
                << Widget->objectName().toStdString();
            // Tab goes to the widget that really holds the focus, which for a spin box is its line
            // edit.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    });
    // For each control, Enter must accept the dialog and store it; Duplex is stored as 1 and its
    // box unticked first, so a stored 0 proves that the dialog's values were saved.
    struct Case {
        const char* Name;
        std::function<QWidget*(TFSettings&)> Control;
    };
    const Case Cases[] = {
        {"check box",
         [](TFSettings& D) {
             return D.CBRozeduBaduMegin;
         }},
        {"quality",
         [](TFSettings& D) {
             return D.EGaedi;
         }},
        {"port",
         [](TFSettings& D) {
             return D.EPort;
         }},
        {"source box",
         [](TFSettings& D) {
             return D.ESkanni;
         }},
        {"trusted pages",
         [](TFSettings& D) {
             return D.LBTraustarVefsidur;
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Prefs->SetDuplex(1);
        const int SavesBefore = Saves;
        const int Result = Run(Scanners, [&](TFSettings& D) {
            QApplication::setActiveWindow(&D);
            D.CBRozeduBaduMegin->setChecked(false);
            C.Control(D)->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_FALSE(D.isVisible());
        });
        EXPECT_EQ(Result, QDialog::Accepted);
        EXPECT_EQ(Saves, SavesBefore + 1);
        EXPECT_EQ(Prefs->GetDuplex(), 0);
    }
}

} // namespace
} // namespace vestla
