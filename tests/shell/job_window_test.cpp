// The tray program's window while jobs run on the job thread. The dialog seam here behaves like a
// real modal box: it spins an event loop of its own until the test answers, so whatever
// the program would run inside a box gets its chance to.
#include "http_client.h"
#include "http_receiver.h"
#include "job_home.h"
#include "pdf_tools.h"
#include "qstring_print.h"
#include "test_device.h"

#include "devices/sane_scan_devices.h"
#include "gui/dialogs.h"
#include "gui/notice_box.h"
#include "gui/review_window.h"
#include "job/internal_error.h"
#include "prefs/settings_dialog.h"
#include "service/scan_service.h"
#include "shell/instance_channel.h"
#include "shell/main_form.h"
#include "shell/tray_program.h"
#include "sources/source_chooser.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stop_token>

namespace vestla {

// Stands in for the PDF viewer: the desktop's "open" of a file comes here.
class TViewer final : public QObject {
    Q_OBJECT

public:
    QStringList Opened;
    // Uploads the web service had when each document was opened.
    std::vector<size_t> UploadsAtOpening;
    const test::THttpReceiver* Service = nullptr;

public Q_SLOTS:
    void Open(const QUrl& Url) {
        Opened << Url.toLocalFile();
        UploadsAtOpening.push_back(Service->Requests().size());
    }
};

namespace {

// The test device, held after its first page until the job is stopped: a scan whose pages are
// still being read however fast or slow the machine is. (Forces the timing of a real device:
// the pages still come from SANE.)
class THeldAfterFirstPage final : public IScanDevices {
public:
    void RefreshDevices() override { FDevices.RefreshDevices(); }
    QStringList ScannerNames() const override { return FDevices.ScannerNames(); }
    std::vector<TScannerCapabilities> Capabilities(std::stop_token Stop) override {
        return FDevices.Capabilities(Stop);
    }
    bool SelectScanner(const QString& Name) override { return FDevices.SelectScanner(Name); }
    QString SelectedScanner() const override { return FDevices.SelectedScanner(); }
    TAcquireParams& AcquireParams() override { return FDevices.AcquireParams(); }
    TDriverParams& DriverParams() override { return FDevices.DriverParams(); }
    void Update() override { FDevices.Update(); }
    TDeviceSettings DeviceSettings() const override { return FDevices.DeviceSettings(); }
    void SetTraceFile(const QString& Path) override { FDevices.SetTraceFile(Path); }
    void SetAcquireEvents(TAcquireEvents Events) override {
        auto OnPage = std::move(Events.OnPageAcquired);
        Events.OnPageAcquired = [this, OnPage](QImage& Page, int DpiX, int DpiY) {
            if (OnPage)
                OnPage(Page, DpiX, DpiY);
            // On the job thread, as the device's own events are.
            std::mutex Mutex;
            std::condition_variable Stopped;
            std::unique_lock Lock(Mutex);
            const std::stop_callback Wake(FStop, [&] {
                const std::lock_guard Woken(Mutex);
                Stopped.notify_all();
            });
            Stopped.wait_for(Lock, std::chrono::seconds(30),
                             [this] { return FStop.stop_requested(); });
        };
        FDevices.SetAcquireEvents(std::move(Events));
    }
    TAcquireResult Acquire(std::stop_token Stop) override {
        FStop = Stop;
        return FDevices.Acquire(std::move(Stop));
    }

private:
    TSaneScanDevices FDevices;
    std::stop_token FStop;
};

const QString Page = QStringLiteral("https://vestla.example");

class JobWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        test::SetUpJobsIn(FHome);
        GetPrefs()->SetPort(0);
        Viewer.Service = &FService;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &Viewer, "Open");
        FPreviousHook = Dialogs::SetMessageHook([this](TMessageKind Kind, const QString& Text) {
            if (Kind != TMessageKind::Question) {
                Messages << Text;
                return false;
            }
            Questions << Text;
            return SpinLikeABox(WhileAsked);
        });
        // Notices do not wait for anyone: the test reads them as they come. An error is a
        // message the user sees, as a box is.
        Dialogs::SetNoticeHook([this](TNoticeBox* Box) {
            Notices << Box->Notice().Text;
            if (Box->Notice().Kind == TMessageKind::Error)
                Messages << Box->Notice().Text;
            Box->deleteLater();
        });
        Dialogs::SetOpenDocumentHook([this](const QString& Document) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(Document));
            return true;
        });
        MakeProgram();
    }
    void TearDown() override {
        Dialogs::SetNoticeHook({});
        Dialogs::SetOpenDocumentHook({});
        Dialogs::SetMessageHook(FPreviousHook);
        Dialogs::SetExecHook({});
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Program.reset();
        ReleaseLoggingAndPrefs();
        qunsetenv("TMPDIR");
    }

    // A modal box: its own event loop runs while the test acts (Act runs inside it), then
    // the box closes with Act's answer.
    static bool SpinLikeABox(const std::function<bool()>& Act) {
        QEventLoop Box;
        bool Answer = false;
        QTimer::singleShot(0, &Box, [&] {
            Answer = Act ? Act() : false;
            Box.quit();
        });
        Box.exec();
        return Answer;
    }

    // Lets the program run for a while, as a user looking at a box would.
    static void RunFor(int Milliseconds) {
        const QDeadlineTimer Deadline(Milliseconds);
        while (!Deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    static bool RunUntil(const std::function<bool()>& Done, int Milliseconds = 20000) {
        const QDeadlineTimer Deadline(Milliseconds);
        while (!Done() && !Deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Done();
    }

    void Post(const QString& Session, const QString& Origin = QString()) {
        ASSERT_FALSE(PostJob(Session, Origin).isEmpty());
    }

    // The new job's id; empty when none was made.
    QString PostJob(const QString& Session, const QString& Origin = QString()) {
        test::THttpRequest Request;
        Request.Method = "POST";
        Request.Url = test::LoopbackUrl(Service().ScanServer()->ListeningPort());
        Request.Headers = {"Content-Type: application/json"};
        if (!Origin.isEmpty())
            Request.Headers.push_back("Origin: " + Origin.toStdString());
        Request.Body = R"({"command":"scan","resturl":")" + FService.Url("/api") +
                       R"(","token":"abcdefgh12345678","session":")" + Session.toStdString() +
                       R"("})";
        const test::THttpReply Reply = test::Send(Request);
        EXPECT_EQ(Reply.Status, 200);
        return QString::fromStdString(Reply.Value("X-Vestla-Job").value_or(std::string()));
    }

    // The page's cancel: DELETE /jobs/<id>.
    long CancelJob(const QString& Id, const QString& Origin) {
        test::THttpRequest Request;
        Request.Method = "DELETE";
        Request.Url = test::LoopbackUrl(Service().ScanServer()->ListeningPort(), false,
                                        "/jobs/" + Id.toStdString());
        if (!Origin.isEmpty())
            Request.Headers.push_back("Origin: " + Origin.toStdString());
        return test::Send(Request).Status;
    }

    void MakeProgram(TScanQueue::TDevicesFactory MakeDevices = {}) {
        Program.reset();
        Program = std::make_unique<TTrayProgram>(TJobServices{GetLog(), GetPrefs(), GetAppFolder()},
                                                 std::move(MakeDevices));
        ASSERT_NE(Service().ScanServer()->ListeningPort(), 0);
    }
    TMainForm& Form() const { return Program->Form(); }
    TScanService& Service() const { return Program->Service(); }

    QString ScLog() const {
        GetLog()->Flush();
        QFile Log(QDir(FHome.path())
                      .filePath(QStringLiteral(
                          "Documents/VestlaSkönnun/v1.2/job_window_tests.00.sc.log")));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly));
        return QString::fromUtf8(Log.readAll());
    }

    std::vector<std::string> UploadedSessions() const {
        std::vector<std::string> Sessions;
        for (const test::TReceivedRequest& Upload : FService.Requests())
            Sessions.push_back(Upload.DecodedQuery.at("accessid"));
        return Sessions;
    }

    bool Idle() const { return !Service().ScanQueue().Busy(); }

    QTemporaryDir FHome;
    test::THttpReceiver FService;
    TViewer Viewer;
    std::unique_ptr<TTrayProgram> Program;
    Dialogs::TMessageHook FPreviousHook;
    std::function<bool()> WhileAsked;
    QStringList Questions;
    QStringList Messages;
    // The texts of the notices shown, in order.
    QStringList Notices;
};

TEST_F(JobWindowTest, ACommandArrivingDuringTheTrustQuestionWaitsItsTurn) {
    size_t UploadsWhileAsked = 99;
    WhileAsked = [&] {
        Post(QStringLiteral("local"));
        RunFor(1000);
        UploadsWhileAsked = FService.Requests().size();
        return true;
    };
    Post(QStringLiteral("page"), Page);
    ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == 2 && Idle(); }));
    EXPECT_EQ(UploadsWhileAsked, 0u);
    EXPECT_EQ(UploadedSessions(), (std::vector<std::string>{"page", "local"}));
    EXPECT_EQ(Questions.size(), 1);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

TEST_F(JobWindowTest, ATestScanDuringAJobWaitsItsTurnAndTheQueuedCommandStillRuns) {
    WhileAsked = [&] {
        // The tray menu is reachable once the user has closed the status window.
        Form().MinimizeToTray();
        Form().TestScanClick();
        Post(QStringLiteral("second"));
        RunFor(500);
        return true;
    };
    Post(QStringLiteral("first"), Page);
    ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == 2 && Idle(); }));
    EXPECT_EQ(UploadedSessions(), (std::vector<std::string>{"first", "second"}));
    // The test scan ran between the two, and opened its PDF (its notice comes after its end).
    ASSERT_TRUE(RunUntil([&] { return !Viewer.Opened.isEmpty(); }));
    ASSERT_EQ(Viewer.Opened.size(), 1);
    EXPECT_TRUE(Viewer.Opened[0].endsWith(QStringLiteral(".pdf")));
    // After the first job; the second need not wait for the viewer.
    ASSERT_EQ(Viewer.UploadsAtOpening.size(), 1u);
    EXPECT_GE(Viewer.UploadsAtOpening[0], 1u);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

TEST_F(JobWindowTest, TheSettingsDialogListsDevicesWhileAJobRuns) {
    QStringList Listed;
    Dialogs::SetExecHook([&](QDialog& Dialog) {
        auto& Settings = dynamic_cast<TFSettings&>(Dialog);
        for (int Row = 0; Row < Settings.ESkanni->count(); ++Row)
            Listed << Settings.ESkanni->itemText(Row);
        return int(QDialog::Rejected);
    });
    WhileAsked = [&] {
        Form().SettingsClick();
        RunFor(300);
        return true;
    };
    Post(QStringLiteral("page"), Page);
    ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == 1 && Idle(); }));
    EXPECT_TRUE(Listed.contains(QStringLiteral("Skanni: ") + test::TestDevice))
        << Listed.join(u',').toStdString();
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

TEST_F(JobWindowTest, TheStatusWindowShowsAfterTheChooserWithThePageBeingRead) {
    GetPrefs()->SetScanSourceHash(QString());
    int ChooserShown = 0;
    Dialogs::SetExecHook([&](QDialog& Dialog) {
        ++ChooserShown;
        auto& Chooser = dynamic_cast<TSourceChooser&>(Dialog);
        return SpinLikeABox([&] {
            RunFor(200);
            Chooser.LBSources->setCurrentRow(0);
            return true;
        })
                   ? int(QDialog::Accepted)
                   : int(QDialog::Rejected);
    });
    QStringList Pages;
    bool HiddenWhileScanning = false;
    QObject::connect(&Form(), &TMainForm::StatusTextChanged, [&](const QString& Text) {
        if (!Text.startsWith(QStringLiteral("Vevara: ")))
            return;
        HiddenWhileScanning = HiddenWhileScanning || !Form().isVisible();
        Pages << Form().PBPage->format();
    });
    Post(QStringLiteral("s1"));
    ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == 1 && Idle(); }));
    EXPECT_EQ(ChooserShown, 1);
    EXPECT_FALSE(Pages.isEmpty());
    EXPECT_FALSE(HiddenWhileScanning);
    EXPECT_TRUE(Pages.contains(QStringLiteral("Síða 1: %p %")) ||
                Pages.contains(QStringLiteral("Síða 1")))
        << Pages.join(u'\n').toStdString();
    EXPECT_TRUE(RunUntil([&] { return !Form().isVisible(); })) << "back in the tray at the end";
}

// The chooser offers the saved scanner first; "Leita aftur" brings it back, where the user
// left it, over the scanners the job found anew, and the job scans from the one chosen then.
TEST_F(JobWindowTest, LeitaAfturReopensTheChooserWhereItWasWithTheSavedScannerFirst) {
    const QString Saved = test::TestDevice + QStringLiteral(" #2");
    GetPrefs()->SetScanSource(Saved);
    GetPrefs()->SetScanSourceHash(QString());
    std::vector<int> Rows;
    std::vector<QRect> Places;
    Dialogs::SetExecHook([&](QDialog& Dialog) {
        auto& Chooser = dynamic_cast<TSourceChooser&>(Dialog);
        Rows.push_back(Chooser.LBSources->currentRow());
        if (Places.empty())
            Chooser.setGeometry(Chooser.geometry().translated(37, 23));
        Places.push_back(Chooser.geometry());
        if (Rows.size() == 1)
            Chooser.BLeitaAftur->click();
        else
            Chooser.accept();
        return Chooser.result();
    });
    Post(QStringLiteral("s1"));
    ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == 1 && Idle(); }));
    EXPECT_EQ(Rows, (std::vector<int>{1, 1}));
    ASSERT_EQ(Places.size(), 2u);
    EXPECT_EQ(Places[1], Places[0]);
    EXPECT_EQ(UploadedSessions(), std::vector<std::string>{"s1"});
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
}

// "Hætta við" in the window and "Hætta við skönnun" in the tray menu cancel the same way.
TEST_F(JobWindowTest, CancelStopsTheScanAndUploadsNothing) {
    struct Case {
        const char* Name;
        std::function<void(TMainForm&)> Cancel;
    };
    const Case Cases[] = {
        {"Hætta við",
         [](TMainForm& Window) {
             Window.BHaettavid->click();
         }},
        {"the tray's Hætta við skönnun",
         [](TMainForm& Window) {
             // The tray menu is reachable once the user has closed the status window.
             Window.close();
             EXPECT_TRUE(Window.CancelScanAction->isVisible());
             EXPECT_TRUE(Window.CancelScanAction->isEnabled());
             Window.CancelScanAction->trigger();
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeProgram();
        const size_t Before = FService.Requests().size();
        GetPrefs()->SetTwainAutoFeed(1);
        bool Clicked = false;
        QObject::connect(&Form(), &TMainForm::StatusTextChanged, [&](const QString& Text) {
            if (!Clicked && Text.startsWith(QStringLiteral("Vevara: ")) &&
                Form().BHaettavid->isEnabled()) {
                Clicked = true;
                C.Cancel(Form());
            }
        });
        const QString Id = PostJob(QStringLiteral("s1"));
        ASSERT_TRUE(RunUntil([&] { return Clicked && Idle(); }));
        RunFor(300);
        EXPECT_EQ(Service().ScanQueue().Status(Id)->State, TJobState::Cancelled);
        EXPECT_EQ(FService.Requests().size(), Before);
        ASSERT_TRUE(QFileInfo(test::ScanFolderIn(FHome)).isDir());
        EXPECT_TRUE(
            QDir(test::ScanFolderIn(FHome)).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
        EXPECT_TRUE(RunUntil([&] {
            return !Form().isVisible() && !Form().BHaettavid->isEnabled() &&
                   !Form().CancelScanAction->isVisible();
        }));

        // The next job runs as usual.
        GetPrefs()->SetTwainAutoFeed(0);
        Post(QStringLiteral("s2"));
        ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == Before + 1 && Idle(); }));
        EXPECT_EQ(UploadedSessions().back(), "s2");
    }
}

// The review window open, the job waiting for the user's choice in it; null when there is none.
TReviewWindow* AwaitingReview() {
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Review = qobject_cast<TReviewWindow*>(Window);
            Review && Review->isVisible() && Review->BScanMore->isEnabled())
            return Review;
    return nullptr;
}

// The review waits for the user in an event loop of its own: the user's part runs from a timer
// in that loop, Act returning true once it has done all it does.
class TReviewUser final {
public:
    explicit TReviewUser(std::function<bool()> Act) : FAct(std::move(Act)) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { FDone = FDone || FAct(); });
        FTimer.start(20);
    }
    bool Done() const { return FDone; }

private:
    std::function<bool()> FAct;
    QTimer FTimer;
    bool FDone = false;
};

// With the review on, the user makes the document in the window: three pages from three
// presses on the glass, one turned and moved, one deleted; the page sees the job wait for it.
TEST_F(JobWindowTest, TheReviewWindowSendsTheDocumentAsTheUserLeftIt) {
    GetPrefs()->SetTwainAutoFeed(0);
    GetPrefs()->SetReviewPages(true);
    QString Id;
    std::vector<TJobState> SeenWaiting;
    const TReviewUser User([&] {
        TReviewWindow* Review = AwaitingReview();
        if (!Review)
            return false;
        SeenWaiting.push_back(Service().ScanQueue().Status(Id)->State);
        if (Review->Pages().size() < 3) {
            Review->BScanMore->click();
            return false;
        }
        Review->LBPages->setCurrentRow(0);
        Review->BRotateRight->click();
        Review->BMoveDown->click();
        Review->LBPages->setCurrentRow(2);
        Review->BDelete->click();
        Review->BSend->click();
        return true;
    });
    Id = PostJob(QStringLiteral("reviewed"));
    ASSERT_TRUE(RunUntil([&] { return User.Done() && !FService.Requests().empty() && Idle(); }));
    EXPECT_EQ(SeenWaiting, std::vector<TJobState>(3, TJobState::Reviewing));
    EXPECT_EQ(Service().ScanQueue().Status(Id)->State, TJobState::Done);
    EXPECT_EQ(Service().ScanQueue().Status(Id)->Pages, 2);
    EXPECT_TRUE(RunUntil([] { return !AwaitingReview(); }));

    const QString Sent = FHome.filePath(QStringLiteral("sent.pdf"));
    QFile Copy(Sent);
    ASSERT_TRUE(Copy.open(QIODevice::WriteOnly));
    Copy.write(QByteArray::fromStdString(FService.Requests().back().Body));
    Copy.close();
    EXPECT_EQ(test::PdfPageRotations(Sent, 2), (std::vector<int>{0, 90}));
}

// "Hætta við" in the review window ends the job cancelled, whether the pages are still being
// read or the job waits for the user's choice; nothing is sent.
TEST_F(JobWindowTest, TheReviewWindowsCancelSendsNothing) {
    GetPrefs()->SetReviewPages(true);
    for (const bool WhileReading : {true, false}) {
        SCOPED_TRACE(WhileReading ? "while reading" : "waiting for the choice");
        GetPrefs()->SetTwainAutoFeed(WhileReading ? 1 : 0);
        // Still reading when the user cancels, however fast the device is.
        if (WhileReading)
            MakeProgram([] { return std::make_unique<THeldAfterFirstPage>(); });
        else
            MakeProgram();
        const size_t Before = FService.Requests().size();
        const TReviewUser User([WhileReading] {
            for (QWidget* Window : QApplication::topLevelWidgets()) {
                auto* Review = qobject_cast<TReviewWindow*>(Window);
                if (!Review || !Review->isVisible() || Review->Pages().empty() ||
                    Review->BScanMore->isEnabled() == WhileReading)
                    continue;
                Review->BCancel->click();
                return true;
            }
            return false;
        });
        const QString Id = PostJob(QStringLiteral("cancelled"));
        ASSERT_TRUE(RunUntil([&] { return User.Done() && Idle(); }));
        EXPECT_EQ(Service().ScanQueue().Status(Id)->State, TJobState::Cancelled);
        EXPECT_EQ(Service().ScanQueue().Status(Id)->Stage,
                  WhileReading ? TJobState::Scanning : TJobState::Reviewing);
        EXPECT_EQ(FService.Requests().size(), Before);
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
    }
}

// Closed with its X while a job runs, the status window goes to the tray and the job goes on;
// the tray's "Sýna framvindu" shows it again, while the job runs and only then.
TEST_F(JobWindowTest, TheWindowClosedDuringAJobComesBackFromTheTrayAndTheJobGoesOn) {
    GetPrefs()->SetTwainAutoFeed(1);
    int Texts = 0;
    bool ClosedHidden = false;
    bool OfferedInTheTray = false;
    bool ShownAgain = false;
    QObject::connect(&Form(), &TMainForm::StatusTextChanged, [&](const QString& Text) {
        if (!Text.startsWith(QStringLiteral("Vevara: ")))
            return;
        if (++Texts == 1) {
            Form().close();
            ClosedHidden = !Form().isVisible();
            OfferedInTheTray = Form().ShowProgressAction->isVisible();
        } else if (Texts == 5) {
            Form().ShowProgressAction->trigger();
            ShownAgain = Form().isVisible();
        }
    });
    Post(QStringLiteral("s1"));
    ASSERT_TRUE(RunUntil([&] { return FService.Requests().size() == 1 && Idle(); }));
    EXPECT_TRUE(ClosedHidden);
    EXPECT_TRUE(OfferedInTheTray);
    EXPECT_TRUE(ShownAgain);
    EXPECT_EQ(UploadedSessions(), std::vector<std::string>{"s1"});
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
    EXPECT_TRUE(
        RunUntil([&] { return !Form().isVisible() && !Form().ShowProgressAction->isVisible(); }));
}

// "Loka" and a later start's quit ask before they end a running job, and "Nei" leaves it
// running; SIGTERM and the end of the desktop session end it without asking.
TEST_F(JobWindowTest, EndingTheProgramDuringAJobAsksOnlyWhenAPersonDidIt) {
    struct Case {
        const char* Name;
        std::function<void(TTrayProgram&)> End;
        bool Answer;
        bool Asked;
        TJobState Outcome;
    };
    const Case Cases[] = {
        {"Loka, Nei", [](TTrayProgram& P) { P.Form().QuitAction->trigger(); }, false, true,
         TJobState::Done},
        {"Loka, Já", [](TTrayProgram& P) { P.Form().QuitAction->trigger(); }, true, true,
         TJobState::Cancelled},
        {"a later start's quit, Nei", [](TTrayProgram& P) { P.Perform(TInstanceRequest::Quit); },
         false, true, TJobState::Done},
        {"SIGTERM", [](TTrayProgram& P) { P.Form().Quit(); }, true, false, TJobState::Cancelled},
        {"the end of the desktop session",
         [](TTrayProgram& P) {
             P.Form().SessionEnding();
             P.Form().Quit();
         },
         true, false, TJobState::Cancelled},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeProgram();
        const size_t Before = FService.Requests().size();
        Questions.clear();
        GetPrefs()->SetTwainAutoFeed(1);
        WhileAsked = [&] {
            return C.Answer;
        };
        bool Ended = false;
        QObject::connect(&Form(), &TMainForm::StatusTextChanged, [&](const QString& Text) {
            if (!Ended && Text.startsWith(QStringLiteral("Vevara: "))) {
                Ended = true;
                C.End(*Program);
            }
        });
        const QString Id = PostJob(QStringLiteral("s1"));
        ASSERT_TRUE(RunUntil([&] { return Ended && Idle(); }));
        const TJobStatus Status = *Service().ScanQueue().Status(Id);
        EXPECT_EQ(Status.State, C.Outcome);
        EXPECT_EQ(Status.State == TJobState::Done ? Status.Pages : 0,
                  C.Outcome == TJobState::Done ? 10 : 0)
            << "the pages of the feeder";
        EXPECT_EQ(FService.Requests().size() - Before, C.Outcome == TJobState::Done ? 1u : 0u);
        EXPECT_EQ(Questions,
                  C.Asked ? QStringList{QStringLiteral(
                                "Skönnun stendur yfir. Ef forritinu er lokað núna er hætt við "
                                "hana og síðurnar sem hafa verið lesnar glatast. Loka samt?")}
                          : QStringList());
        EXPECT_EQ(Form().CloseFromTray, C.Outcome == TJobState::Cancelled);
    }
}

// What later starts ask (the menu entry's actions, a second start) reaches the program through
// its channel from another process, and is done as the tray menu does it. The desktop's
// opener is a stand-in on PATH, as xdg-open is found.
TEST_F(JobWindowTest, ALaterStartsRequestsAreDoneByTheRunningProgram) {
    const QString Bin = FHome.filePath(QStringLiteral("bin"));
    const QString Opened = FHome.filePath(QStringLiteral("opened"));
    ASSERT_TRUE(QDir().mkpath(Bin));
    const QByteArray Path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(Bin) + ':' + Path);
    const auto Opener = [&](int ExitCode) {
        QFile Script(Bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(Script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                         .arg(Opened)
                         .arg(ExitCode)
                         .toUtf8());
        Script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const auto OpenedFolder = [&] {
        QFile File(Opened);
        return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
    };
    QStringList DialogsShown;
    Dialogs::SetExecHook([&](QDialog& Dialog) {
        DialogsShown << QString::fromLatin1(Dialog.metaObject()->className());
        return int(QDialog::Rejected);
    });
    const QString NoFolderProgram = QStringLiteral("Ekki tókst að opna möppu atburðarskráa");

    struct Case {
        const char* Word;
        int OpenerExit;
        std::function<bool()> Done;
    };
    const Case Cases[] = {
        {"show", 0,
         [&] {
             return Form().isVisible() &&
                    Form().LStatus->text() == QStringLiteral("VestlaRozedu bíður eftir skönnun.");
         }},
        {"settings", 0,
         [&] {
             return DialogsShown == QStringList{QStringLiteral("vestla::TFSettings")};
         }},
        {"test-scan", 0,
         [&] {
             return Viewer.Opened.size() == 1 && Idle();
         }},
        {"open-logs", 0,
         [&] {
             return OpenedFolder() == GetAppFolder() && Messages.isEmpty();
         }},
        {"open-logs", 3,
         [&] {
             return Messages.size() == 1 && Messages[0].startsWith(NoFolderProgram) &&
                    Messages[0].endsWith(GetAppFolder());
         }},
        {"quit", 0,
         [&] {
             return Form().CloseFromTray;
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Word) + ", opener ends with " + std::to_string(C.OpenerExit));
        MakeProgram();
        Messages.clear();
        DialogsShown.clear();
        Viewer.Opened.clear();
        QFile::remove(Opened);
        Opener(C.OpenerExit);
        TInstanceChannel Channel(GetLog());
        QObject::connect(&Channel, &TInstanceChannel::Requested,
                         [this](TInstanceRequest Request) { Program->Perform(Request); });
        const QString Socket = FHome.filePath(QStringLiteral("socket"));
        ASSERT_TRUE(Channel.Listen(Socket));
        QProcess LaterStart;
        LaterStart.start(QStringLiteral(SINGLE_INSTANCE_PROBE),
                         {QStringLiteral("send"), Socket, QString::fromLatin1(C.Word)});
        ASSERT_TRUE(RunUntil([&] { return LaterStart.state() == QProcess::NotRunning; }));
        EXPECT_EQ(LaterStart.exitCode(), 0);
        EXPECT_TRUE(RunUntil(C.Done)) << Messages.join(u'\n').toStdString();
    }
    qputenv("PATH", Path);
}

// The page's cancel, "Hætta við" and the program's end close the real box, chooser or file
// picker a job waits in, at once; the job ends cancelled and nothing more opens for it.
TEST_F(JobWindowTest, AStopClosesTheWindowAJobWaitsInAndNothingMoreOpens) {
    enum class TAsked { Question, Chooser, Picker };
    enum class TStop { Page, Button, End };
    struct TAskedRow {
        const char* Name;
        TAsked Asked;
        const char* Window; // the dialog's class
        TJobState Stage;
    };
    const TAskedRow AskedRows[] = {
        {"the question", TAsked::Question, "QMessageBox", TJobState::Consent},
        {"the chooser", TAsked::Chooser, "vestla::TSourceChooser", TJobState::ChoosingSource},
        {"the file picker", TAsked::Picker, "QFileDialog", TJobState::Scanning},
    };
    const std::pair<const char*, TStop> StopRows[] = {
        {"the page's DELETE", TStop::Page},
        {"Hætta við", TStop::Button},
        {"the end of the program", TStop::End},
    };
    // Real boxes: nothing answers them but the stop.
    Dialogs::SetMessageHook({});
    for (const TAskedRow& Asked : AskedRows) {
        for (const auto& [StopName, Stop] : StopRows) {
            SCOPED_TRACE(std::string(Asked.Name) + ", " + StopName);
#if defined(__SANITIZE_THREAD__)
            // Qt's file dialog reads folders on a thread of its own inside Qt, which
            // ThreadSanitizer cannot see into; the other builds run these rows.
            if (Asked.Asked == TAsked::Picker)
                continue;
#endif
            test::RememberTestDevice(*GetPrefs());
            GetPrefs()->SetTrustedOrigins(QString());
            if (Asked.Asked == TAsked::Chooser)
                GetPrefs()->SetScanSourceHash(QString());
            if (Asked.Asked == TAsked::Picker)
                GetPrefs()->SetScanSourceType(SourceTypeCode(TSourceType::File));
            const QString Origin = Asked.Asked == TAsked::Question ? Page : QString();
            MakeProgram();

            QString Id;
            QStringList Opened;
            bool StoppedIt = false;
            bool ClosedByTheTest = false;
            bool StillShown = true;
            const auto StopTheJob = [&] {
                StoppedIt = true;
                switch (Stop) {
                case TStop::Page:
                    EXPECT_EQ(CancelJob(Id, Origin), 202);
                    break;
                case TStop::Button:
                    EXPECT_TRUE(Form().BHaettavid->isEnabled());
                    Form().BHaettavid->click();
                    break;
                case TStop::End:
                    EXPECT_TRUE(Service().Shutdown(std::chrono::seconds(20)));
                    break;
                }
            };
            Dialogs::SetExecHook([&](QDialog& Dialog) {
                Opened << QString::fromLatin1(Dialog.metaObject()->className());
                if (Opened.size() > 1)
                    return int(QDialog::Rejected); // one more than there should be
                QTimer::singleShot(200, &Dialog, StopTheJob);
                // Were the stop to leave it open, the test would not wait for ever.
                QTimer::singleShot(10000, &Dialog, [&] {
                    ClosedByTheTest = true;
                    Dialog.reject();
                });
                const int Result = Dialog.exec();
                StillShown = Dialog.isVisible();
                return Result;
            });
            Id = PostJob(QStringLiteral("s"), Origin);
            ASSERT_FALSE(Id.isEmpty());
            ASSERT_TRUE(RunUntil([&] {
                const std::optional<TJobStatus> Status = Service().ScanQueue().Status(Id);
                return Status && IsFinal(Status->State);
            }));
            RunFor(300);
            Dialogs::SetExecHook({});
            const TJobStatus Status = *Service().ScanQueue().Status(Id);
            EXPECT_TRUE(StoppedIt);
            EXPECT_FALSE(ClosedByTheTest) << "the stop left the window open";
            EXPECT_FALSE(StillShown);
            EXPECT_EQ(Opened, QStringList{QString::fromLatin1(Asked.Window)});
            EXPECT_EQ(Status.State, TJobState::Cancelled);
            EXPECT_EQ(Status.Stage, Asked.Stage);
            EXPECT_TRUE(FService.Requests().empty());
            EXPECT_TRUE(GetPrefs()->GetTrustedOrigins().isEmpty());
        }
    }
    Program.reset();
}

// A window that fails on the GUI thread ends the job that waited for it, failed with a
// reason; the failure is logged and the next job runs.
TEST_F(JobWindowTest, AWindowThatFailsEndsItsJobFailedAndTheProgramGoesOn) {
    struct Case {
        const char* Name;
        std::function<void()> Break;
        QString Origin;
        QString Logged;
    };
    const Case Cases[] = {
        {"the question throws a standard exception",
         [&] {
             Dialogs::SetMessageHook([this](TMessageKind Kind, const QString& Text) -> bool {
                 if (Kind == TMessageKind::Question)
                     throw std::runtime_error("no screen for the box");
                 Messages << Text;
                 return false;
             });
         },
         Page, QStringLiteral("A window call of the job failed: no screen for the box")},
        {"the chooser throws something else",
         [&] {
             GetPrefs()->SetScanSourceHash(QString());
             Dialogs::SetExecHook([](QDialog&) -> int { throw 5; });
         },
         QString(),
         QStringLiteral(
             "A window call of the job failed: an exception not derived from std::exception")},
    };
    const Dialogs::TMessageHook Boxes = Dialogs::SetMessageHook({});
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Dialogs::SetMessageHook(Boxes);
        test::RememberTestDevice(*GetPrefs());
        Messages.clear();
        C.Break();
        const QString Id = PostJob(QStringLiteral("broken"), C.Origin);
        ASSERT_FALSE(Id.isEmpty());
        ASSERT_TRUE(RunUntil([&] { return IsFinal(Service().ScanQueue().Status(Id)->State); }));
        const TJobStatus Status = *Service().ScanQueue().Status(Id);
        EXPECT_EQ(Status.State, TJobState::Failed);
        EXPECT_EQ(Status.Reason, TFailureReason::ScanFailed);
        EXPECT_EQ(Status.Message, EInternalError().Message());
        EXPECT_TRUE(ScLog().contains(C.Logged)) << C.Logged.toStdString();
        // The job has ended before the user is told.
        EXPECT_TRUE(RunUntil([&] { return !Messages.isEmpty(); }));
        EXPECT_EQ(Messages, QStringList{EInternalError().Message()});

        // Mended, the program takes the next job.
        Dialogs::SetExecHook({});
        Dialogs::SetMessageHook(Boxes);
        test::RememberTestDevice(*GetPrefs());
        const size_t Before = FService.Requests().size();
        Post(QStringLiteral("next"));
        EXPECT_TRUE(RunUntil([&] { return FService.Requests().size() == Before + 1 && Idle(); }));
    }
}

} // namespace
} // namespace vestla

#include "job_window_test.moc"
