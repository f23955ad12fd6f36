/*
 * Tests the tray program's main window over a real scan service. Each test gets a throwaway home
 * folder, a test scanner backend, a logger and preferences before the program is built. The
 * fixture makes one TTrayProgram per test and keeps a raw pointer to its form, which is only valid
 * while that program lives. The tests cover the tray menu layout, the window and tray icon taking
 * turns, which close requests end the program, the status panel layout at several sizes, and the
 * report of a port already in use.
 */
#include "sane_test_backend.h"

#include "gui/dialogs.h"
#include "service/scan_service.h"
#include "shell/activity_indicator.h"
#include "shell/main_form.h"
#include "shell/tray_host.h"
#include "shell/tray_program.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vestla {
namespace {

// The main window as the tray program shows it, over a real service.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is checked before HOME points at it, so anything setup writes under HOME
        // lands in a folder removed after the test.
        ASSERT_TRUE(FHome.isValid());
        qputenv("HOME", FHome.path().toUtf8());
        // The job thread looks for devices as it starts.
        UseSaneTestBackend();
        // Logger and preferences must exist before MakeProgram, which reads them through GetLog
        // and GetPrefs.
        SetupLogger();
        SetupPreferences();
        // A port of the system's choosing, so test programs running side by side never meet.
        GetPrefs()->SetPort(0);
        FProgram = MakeProgram();
        // FForm dangles once FProgram is reset, so it is only used between SetUp and TearDown.
        FForm = &FProgram->Form();
    }
    void TearDown() override {
        // The program was built from the shared log and preferences, so it goes first, before they
        // are released.
        FProgram.reset();
        ReleaseLoggingAndPrefs();
    }

    // Builds a program from whatever the shared services hold at call time, so tests that change
    // the port first, or need one program per case, call it themselves.
    static std::unique_ptr<TTrayProgram> MakeProgram() {
        return std::make_unique<TTrayProgram>(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
    }

    QTemporaryDir FHome;
    std::unique_ptr<TTrayProgram> FProgram;
    TMainForm* FForm = nullptr;
};

TEST_F(MainFormTest, TrayMenuHasItsItemsWithThoseOfAJobAndTestHidden) {
    struct Item {
        const char* Name;
        const char* Caption;
        bool Separator;
        bool Visible;
    };
    // Rows are in menu order; the job entries and the trailing test entry are expected hidden.
    const Item Expected[] = {
        {"ShowProgressAction", "Sýna framvindu", false, false},
        {"CancelScanAction", "Hætta við skönnun", false, false},
        {"JobSeparator", "", true, false},
        {"SettingsAction", "Stillingar", false, true},
        {"TestScanSeparator", "", true, true},
        {"TestScanAction", "Prófa skönnun", false, true},
        {"LogsSeparator", "", true, true},
        {"OpenLogFolderAction", "Opna staðsetningu atburðarskráa", false, true},
        {"MailLogsAction", "Senda atburðarskrár í tölvupósti", false, true},
        {"QuitSeparator", "", true, true},
        {"QuitAction", "Loka", false, true},
        {"StatusPreviewAction", "Test", false, false},
    };
    const QList<QAction*> Actions = FForm->TrayMenu->actions();
    // Asserting the count first keeps the indexed loop below inside Actions.
    ASSERT_EQ(Actions.size(), std::size(Expected));
    for (size_t i = 0; i < std::size(Expected); ++i) {
        SCOPED_TRACE(Expected[i].Name);
        EXPECT_EQ(Actions[i]->objectName(), QString::fromUtf8(Expected[i].Name));
        EXPECT_EQ(Actions[i]->isSeparator(), Expected[i].Separator);
        // Separators carry no caption, so their text is not compared.
        if (!Expected[i].Separator) {
            EXPECT_EQ(Actions[i]->text(), QString::fromUtf8(Expected[i].Caption));
        }
        EXPECT_EQ(Actions[i]->isVisible(), Expected[i].Visible);
    }
}

TEST_F(MainFormTest, StartsInTheTrayAndClearsFirstRun) {
    EXPECT_FALSE(FForm->isVisible());
    EXPECT_TRUE(FForm->TrayIcon->isVisible());
    EXPECT_EQ(
        FForm->TrayIcon->toolTip(),
        QStringLiteral("Hægrismelltu til að fá mögulega valmyndir, tvísmella til að sjá stöðu"));
    EXPECT_EQ(FForm->windowTitle(), QStringLiteral("VestlaRozedu"));
    // First run is already cleared by construction; the later check shows that showing and
    // minimising do not set it again.
    EXPECT_FALSE(GetPrefs()->GetFirstRun());
    FForm->ShowScForm();
    FForm->MinimizeToTray();
    EXPECT_FALSE(GetPrefs()->GetFirstRun());
}

// A later start shows the window: without a job it says the program waits, and without a tray
// (as here) how to reach it; the window holds the whole text.
TEST_F(MainFormTest, TheStatusWindowOnRequestSaysTheProgramWaitsAndHowToReachIt) {
    // Stale text and page progress are set first, so the checks show that Show replaces the text
    // and hides the progress bar when no job runs.
    FForm->SetStatusText(QStringLiteral("Vevara: 40 %"));
    FForm->SetPageProgress(3, 40);
    FProgram->Perform(TInstanceRequest::Show);
    // One round of events lets anything the request posted take effect before the checks.
    QApplication::processEvents();
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_EQ(FForm->LStatus->text(), QStringLiteral("VestlaRozedu bíður eftir skönnun."));
    EXPECT_FALSE(FForm->PBPage->isVisible());
    ASSERT_TRUE(FForm->LNotice->isVisible());
    EXPECT_EQ(FForm->LNotice->text(), NoTrayHostText());
    EXPECT_TRUE(FForm->rect().contains(FForm->LNotice->geometry()));
    // The notice must lie inside the window and be at least as tall as its wrapped text needs at
    // its current width.
    EXPECT_GE(FForm->LNotice->height(), FForm->LNotice->heightForWidth(FForm->LNotice->width()));

    // A job that starts takes the window over.
    FForm->SetJobRunning(true);
    EXPECT_FALSE(FForm->LNotice->isVisible());
    FForm->SetJobRunning(false);
}

TEST_F(MainFormTest, StatusWindowAndTrayIconTakeTurns) {
    FForm->ShowScForm();
    EXPECT_TRUE(FForm->isVisible());
    EXPECT_FALSE(FForm->TrayIcon->isVisible());
    FForm->MinimizeToTray();
    EXPECT_FALSE(FForm->isVisible());
    EXPECT_TRUE(FForm->TrayIcon->isVisible());
}

TEST_F(MainFormTest, CloseRequestsOnlyHideUntilLoka) {
    struct Case {
        const char* Name;
        std::function<void(TMainForm&)> Request;
        bool Ends;
    };
    const Case Cases[] = {
        {"close box", [](TMainForm& Form) { Form.close(); }, false},
        {"minimise", [](TMainForm& Form) { Form.showMinimized(); }, false},
        {"end of session, then close",
         [](TMainForm& Form) {
             Form.SessionEnding();
             Form.close();
         },
         true},
        {"Loka", [](TMainForm& Form) { Form.QuitClick(); }, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A fresh program per case keeps a case that ends its program from affecting the next one
        // or the fixture's program.
        const auto Program = MakeProgram();
        TMainForm& Form = Program->Form();
        Form.ShowScForm();
        C.Request(Form);
        // Several rounds let events that are posted while other posted events are handled settle
        // before the checks.
        for (int Round = 0; Round < 3; ++Round)
            QApplication::processEvents();
        EXPECT_FALSE(Form.isVisible());
        // Only the end-of-session close and Loka are expected to set CloseFromTray.
        EXPECT_EQ(Form.CloseFromTray, C.Ends);
        // A window that was only sent to the tray shows its icon again.
        EXPECT_EQ(Form.TrayIcon->isVisible(), !C.Ends);
    }
}

TEST_F(MainFormTest, ActivityIndicatorStaysBesideTheTextAtTheRightEdge) {
    const QSize Sizes[] = {{489, 166}, {250, 150}, {800, 600}, {489, 301}};
    FForm->ShowScForm();
    for (const QSize& Size : Sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(Size.width()).arg(Size.height()).toStdString());
        // Each size is applied and its events processed before measuring, so the layout has caught
        // up.
        FForm->resize(Size);
        QApplication::processEvents();
        const QWidget* Indicator = FForm->ActivityIndicator;
        EXPECT_NEAR(Indicator->geometry().center().y(), FForm->LStatus->geometry().center().y(), 1);
        // geometry().right() is the last pixel column, so the gap is width minus right minus one;
        // with a width of 489 and right at 475 that is 489 - 475 - 1 = 13.
        EXPECT_EQ(FForm->PStatus->width() - Indicator->geometry().right() - 1, 13);
        EXPECT_TRUE(FForm->isVisible());
        EXPECT_EQ(FForm->PStatus->geometry(), FForm->rect());
        EXPECT_TRUE(FForm->rect().contains(FForm->BHaettavid->geometry()));
    }
}

TEST_F(MainFormTest, ActivityAndStatusText) {
    // The indicator starts still and is expected to follow each start and stop call.
    EXPECT_FALSE(FForm->ActivityIndicator->Animate());
    FForm->StartActivity();
    EXPECT_TRUE(FForm->ActivityIndicator->Animate());
    FForm->StopActivity();
    EXPECT_FALSE(FForm->ActivityIndicator->Animate());
    FForm->SetStatusText(QStringLiteral("Skanna síðu 1"));
    EXPECT_EQ(FForm->LStatus->text(), QStringLiteral("Skanna síðu 1"));
}

TEST_F(MainFormTest, APortInUseIsReportedAndTheProgramStaysInTheTray) {
    QTcpServer Other;
    // The listener takes a system-chosen local port, and handing that port to preferences makes
    // the program's server find it taken.
    ASSERT_TRUE(Other.listen(QHostAddress::LocalHost));
    GetPrefs()->SetPort(Other.serverPort());
    QStringList Shown;
    // The hook records each message's text, and the previous hook is restored right after
    // construction, so only messages raised while building the program are counted.
    const auto Previous = Dialogs::SetMessageHook([&](TMessageKind, const QString& Text) {
        Shown << Text;
        return false;
    });
    const auto Program = MakeProgram();
    Dialogs::SetMessageHook(Previous);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown[0].contains(QString::number(Other.serverPort()))) << Shown[0].toStdString();
    // The server gives up listening, yet the program still comes up with its tray icon.
    EXPECT_FALSE(Program->Service().ScanServer()->IsListening());
    EXPECT_TRUE(Program->Form().TrayIcon->isVisible());
}

} // namespace
} // namespace vestla
