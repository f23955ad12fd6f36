// The job queue on its own job thread: order, bounds, consent, the status of each job and
// how the thread ends. Jobs scan from SANE's test device and upload to a real web service.
#include "http_receiver.h"
#include "job_home.h"
#include "qstring_print.h"
#include "recording_scan_ui.h"
#include "small_disk.h"
#include "test_device.h"

#include "devices/sane_scan_devices.h"
#include "job/internal_error.h"
#include "job/scan_queue.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

namespace vestla {
namespace {

// Holds whoever waits in it until the test opens it.
class TLatch final {
public:
    void Wait() {
        std::unique_lock Lock(FMutex);
        ++FWaiting;
        FChanged.notify_all();
        FChanged.wait(Lock, [this] { return FOpen; });
    }
    void Open() {
        std::lock_guard Lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    bool WaitForWaiter() {
        std::unique_lock Lock(FMutex);
        return FChanged.wait_for(Lock, std::chrono::seconds(20), [this] { return FWaiting > 0; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = false;
    int FWaiting = 0;
};

const QString Page = QStringLiteral("https://vestla.example");
const QString OtherPage = QStringLiteral("https://other.example");

class JobQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        test::SetUpJobsIn(FHome);
    }
    void TearDown() override {
        Queue.reset();
        ReleaseLoggingAndPrefs();
        qunsetenv("TMPDIR");
    }

    void MakeQueue(TQueueLimits Limits = {}) {
        Queue = std::make_unique<TScanQueue>(
            TJobServices{GetLog(), GetPrefs(), FHome.path()},
            [] { return std::make_unique<TSaneScanDevices>(); }, Ui, Limits);
    }

    TScanRequest Command(const QString& Session, const QString& Origin = QString()) {
        TScanRequest Request;
        Request.Url = QString::fromStdString(FService.Url("/api"));
        Request.Token = QStringLiteral("abcdefgh12345678");
        Request.SessionId = Session;
        Request.Origin = Origin;
        return Request;
    }

    // The status once the job has ended (or what it is when it does not end in time).
    TJobStatus Ended(const QString& Id) {
        const QDeadlineTimer Deadline(20000);
        std::optional<TJobStatus> Status = Queue->Status(Id);
        while (Status && !IsFinal(Status->State) && !Deadline.hasExpired()) {
            QThread::msleep(10);
            Status = Queue->Status(Id);
        }
        return Status.value_or(TJobStatus{});
    }

    std::vector<std::string> UploadedSessions() const {
        std::vector<std::string> Sessions;
        for (const test::TReceivedRequest& Upload : FService.Requests())
            Sessions.push_back(Upload.DecodedQuery.at("accessid"));
        return Sessions;
    }

    // Each question waits in Held until the test opens it, and is then answered Yes.
    void HoldQuestions(bool Yes) {
        Ui.OnAsk = [this, Yes](const QString&) {
            Held.Wait();
            return Yes;
        };
    }

    // The notices shown so far, once there are Count of them (a job tells the user after its
    // end, so a status already final does not mean the notice has come).
    std::vector<TNotice> NoticesOnce(size_t Count) {
        const QDeadlineTimer Deadline(20000);
        while (Ui.Notices().size() < Count && !Deadline.hasExpired())
            QThread::msleep(10);
        return Ui.Notices();
    }

    // What the job thread has logged under the tag "sc" so far.
    QString ScLog() const {
        GetLog()->Flush();
        QFile Log(
            QDir(FHome.path())
                .filePath(QStringLiteral("Documents/VestlaSkönnun/v1.2/job_tests.00.sc.log")));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly));
        return QString::fromUtf8(Log.readAll());
    }

    QTemporaryDir FHome;
    test::THttpReceiver FService;
    test::TRecordingScanUi Ui;
    // Jobs may still ask after a test's last line: whatever they wait in outlives the queue.
    TLatch Held;
    std::deque<TLatch> Latches;
    std::unique_ptr<TScanQueue> Queue;
};

TEST_F(JobQueueTest, JobsRunOneAfterTheOtherInArrivalOrder) {
    MakeQueue();
    std::vector<QString> Ids;
    for (const char* Session : {"s1", "s2", "s3"}) {
        const TEnqueued Queued = Queue->Enqueue(Command(QString::fromLatin1(Session)));
        ASSERT_TRUE(Queued.Queued);
        Ids.push_back(Queued.JobId);
    }
    std::vector<TJobStatus> Statuses;
    for (const QString& Id : Ids)
        Statuses.push_back(Ended(Id));
    EXPECT_EQ(UploadedSessions(), (std::vector<std::string>{"s1", "s2", "s3"}));
    for (size_t Index = 0; Index < Statuses.size(); ++Index) {
        SCOPED_TRACE(Index);
        EXPECT_EQ(Statuses[Index].State, TJobState::Done);
        EXPECT_EQ(Statuses[Index].Pages, 1);
        EXPECT_TRUE(Statuses[Index].Message.isEmpty());
        // A job starts only after the one before it has ended.
        if (Index > 0) {
            EXPECT_GE(Statuses[Index].Started, Statuses[Index - 1].Ended);
        }
    }
    EXPECT_NE(Ids[0], Ids[1]);
    EXPECT_EQ(Ids[0].size(), 32);
    EXPECT_FALSE(Queue->Status(QStringLiteral("unknown")).has_value());
}

TEST_F(JobQueueTest, ConsentIsAskedOncePerPageAndANoHoldsForTheRun) {
    const QString Question =
        QStringLiteral("Vefsíðan %1 vill skanna skjal og senda það áfram. Leyfa?");
    // Where the document would go is part of the decision.
    const QString Destination =
        QStringLiteral("Skjalið verður sent til: 127.0.0.1:%1").arg(FService.Port());
    struct Case {
        const char* Name;
        QString Origin;
        bool Answer;
        TJobState State;
        int NewQuestions;
        QString TrustedAfter;
    };
    GetPrefs()->SetTrustedOrigins(OtherPage);
    // Rows run in order on one queue: what an earlier row answered holds for later ones.
    const Case Cases[] = {
        {"a local program passes", QString(), false, TJobState::Done, 0, OtherPage},
        {"a trusted page passes", OtherPage, false, TJobState::Done, 0, OtherPage},
        {"a new page is asked; no", Page, false, TJobState::Refused, 1, OtherPage},
        {"the same page again is refused without asking", Page, true, TJobState::Refused, 0,
         OtherPage},
        {"an opaque page is asked; yes is not kept", QStringLiteral("null"), true, TJobState::Done,
         1, OtherPage},
        {"an opaque page is asked again", QStringLiteral("null"), true, TJobState::Done, 1,
         OtherPage},
        {"another new page; yes is kept", QStringLiteral("http://localhost:8080"), true,
         TJobState::Done, 1, OtherPage + QStringLiteral(" http://localhost:8080")},
        {"and is not asked again", QStringLiteral("http://localhost:8080"), false, TJobState::Done,
         0, OtherPage + QStringLiteral(" http://localhost:8080")},
    };
    // The rows ask four questions, more than the limit in time lets through.
    MakeQueue({.MaxQuestions = 8});
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Ui.AnswerYes = C.Answer;
        const int QuestionsBefore = Ui.Questions().size();
        const size_t MessagesBefore = Ui.Messages().size();
        const TJobStatus Status =
            Ended(Queue->Enqueue(Command(QStringLiteral("s"), C.Origin)).JobId);
        EXPECT_EQ(Status.State, C.State);
        EXPECT_EQ(Ui.Questions().size() - QuestionsBefore, C.NewQuestions);
        if (C.NewQuestions > 0) {
            const QString Asked = Ui.Questions().last();
            EXPECT_TRUE(Asked.startsWith(Question.arg(C.Origin))) << Asked.toStdString();
            EXPECT_TRUE(Asked.contains(Destination)) << Asked.toStdString();
            EXPECT_TRUE(Asked.contains(QStringLiteral("„Nei“ er munað"))) << Asked.toStdString();
            EXPECT_EQ(Asked.contains(QStringLiteral("„Já“ er munað")),
                      C.Origin != QStringLiteral("null"))
                << Asked.toStdString();
            EXPECT_EQ(Ui.QuestionTitles().last(),
                      QStringLiteral("VestlaRozedu: leyfi til að skanna"));
        }
        EXPECT_EQ(GetPrefs()->GetTrustedOrigins(), C.TrustedAfter);
        if (C.State == TJobState::Refused) {
            // The page learns that the user refused, and how that is undone.
            EXPECT_TRUE(Status.Message.startsWith(QStringLiteral("Skönnun hafnað fyrir ") +
                                                  C.Origin + QStringLiteral(": notandinn hafnaði")))
                << Status.Message.toStdString();
            // The user has just answered: no box follows, now or for later commands.
            EXPECT_EQ(Ui.Messages().size(), MessagesBefore);
        }
    }
}

TEST_F(JobQueueTest, ARefusalForgottenInTheSettingsAsksAgain) {
    MakeQueue();
    Ui.AnswerYes = false;
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s1"), Page)).JobId).State,
              TJobState::Refused);
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s2"), Page)).JobId).State,
              TJobState::Refused);
    EXPECT_EQ(Queue->RefusedOrigins(), QStringList{Page});
    EXPECT_EQ(Ui.Questions().size(), 1);

    Queue->ForgetRefusals({Page});
    EXPECT_TRUE(Queue->RefusedOrigins().isEmpty());
    Ui.AnswerYes = true;
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s3"), Page)).JobId).State,
              TJobState::Done);
    EXPECT_EQ(Ui.Questions().size(), 2) << "asked again once the refusal was removed";
    EXPECT_EQ(UploadedSessions(), std::vector<std::string>{"s3"});
}

TEST_F(JobQueueTest, APageCannotQueueUnboundedWork) {
    HoldQuestions(false);
    // The bounds of trusted pages; pages not trusted have bounds of their own (below).
    GetPrefs()->SetTrustedOrigins(OtherPage + QStringLiteral(" https://third.example"));
    MakeQueue({.MaxWaiting = 4, .MaxWaitingPerOrigin = 2});
    // The first job waits for the user's answer; the rest wait behind it.
    ASSERT_TRUE(Queue->Enqueue(Command(QStringLiteral("held"), Page)).Queued);
    ASSERT_TRUE(Held.WaitForWaiter());
    struct Case {
        const char* Name;
        QString Origin;
        bool Queued;
    };
    const Case Cases[] = {
        {"first from a page", OtherPage, true},
        {"second from the same page", OtherPage, true},
        {"third from the same page", OtherPage, false},
        {"a local program", QString(), true},
        {"another page fills the queue", QStringLiteral("https://third.example"), true},
        {"the queue is full for everyone", QString(), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Queue->Enqueue(Command(QStringLiteral("s"), C.Origin)).Queued, C.Queued);
    }
    Held.Open();
}

// Pages the user has not trusted queue in a share of their own: however many of them send
// commands, a trusted page and a local program still find their places.
TEST_F(JobQueueTest, PagesNotTrustedWaitInABoundOfTheirOwn) {
    HoldQuestions(false);
    GetPrefs()->SetTrustedOrigins(OtherPage);
    // Enough questions that none of these pages is refused for asking too often.
    MakeQueue({.MaxQuestions = 100});
    // One job runs (its page is being asked about); the rest wait behind it.
    ASSERT_TRUE(Queue->Enqueue(Command(QStringLiteral("held"), Page)).Queued);
    ASSERT_TRUE(Held.WaitForWaiter());
    struct Case {
        const char* Name;
        QString Origin;
        int Commands;
        int Queued;
    };
    const auto Untrusted = [](int Index) {
        return QStringLiteral("https://s%1.untrusted.example").arg(Index);
    };
    const Case Cases[] = {
        {"a page not trusted sends 8", Untrusted(1), 8, 1},
        {"a second one sends 8", Untrusted(2), 8, 1},
        {"a third one sends 8", Untrusted(3), 8, 1},
        // The page being asked about counts too: its place does not depend on whether its
        // turn has come.
        {"a fourth finds the share of pages not trusted full", Untrusted(4), 1, 0},
        {"the page being asked about, too", Page, 1, 0},
        {"an opaque page is not trusted either", QStringLiteral("null"), 1, 0},
        {"a trusted page", OtherPage, 1, 1},
        {"a local program", QString(), 1, 1},
        {"the trusted page up to its own bound", OtherPage, 8, 7},
        {"the local program up to its own bound", QString(), 8, 7},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Queued = 0;
        for (int Index = 0; Index < C.Commands; ++Index)
            Queued += Queue->Enqueue(Command(QStringLiteral("s"), C.Origin)).Queued ? 1 : 0;
        EXPECT_EQ(Queued, C.Queued);
    }
    Held.Open();
}

// A page not trusted can ask the user only so often, however many origins it uses.
TEST_F(JobQueueTest, ConsentQuestionsAreLimitedInTime) {
    const QString Question =
        QStringLiteral("Vefsíðan %1 vill skanna skjal og senda það áfram. Leyfa?");
    const QString Refused = QStringLiteral("Skönnun hafnað fyrir %1: notandinn hafnaði");
    const QString TooMany =
        QStringLiteral("Skönnun hafnað fyrir %1: of margar vefsíður báðu um að fá að skanna á "
                       "skömmum tíma. Reyndu aftur eftir smástund.");
    GetPrefs()->SetTrustedOrigins(OtherPage);
    const TQueueLimits Defaults;
    MakeQueue();
    QStringList Asked;
    for (int Index = 1; Index <= 16; ++Index) {
        const QString Origin = QStringLiteral("https://s%1.fresh.example").arg(Index);
        SCOPED_TRACE(Origin.toStdString());
        const TJobStatus Status = Ended(Queue->Enqueue(Command(QStringLiteral("s"), Origin)).JobId);
        EXPECT_EQ(Status.State, TJobState::Refused);
        const bool Asks = Index <= Defaults.MaxQuestions;
        if (Asks)
            Asked << Question.arg(Origin);
        if (Asks)
            EXPECT_TRUE(Status.Message.startsWith(Refused.arg(Origin)))
                << Status.Message.toStdString();
        else
            EXPECT_EQ(Status.Message, TooMany.arg(Origin));
    }
    // The questions name the pages in that order.
    const QStringList Questions = Ui.Questions();
    ASSERT_EQ(Questions.size(), Asked.size());
    for (qsizetype Index = 0; Index < Asked.size(); ++Index)
        EXPECT_TRUE(Questions[Index].startsWith(Asked[Index]));
    // No box: not for the user's own "Nei", nor for refusals without a question.
    EXPECT_TRUE(Ui.Messages().empty());
    EXPECT_TRUE(ScLog().contains(TooMany.arg(QStringLiteral("https://s16.fresh.example"))));

    // Trusted pages and local programs are never asked, so the limit does not touch them.
    struct Case {
        const char* Name;
        QString Origin;
        TJobState State;
    };
    const Case Cases[] = {
        {"an opaque page is refused without a question too", QStringLiteral("null"),
         TJobState::Refused},
        {"a trusted page scans", OtherPage, TJobState::Done},
        {"a local program scans", QString(), TJobState::Done},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s"), C.Origin)).JobId).State,
                  C.State);
    }
    EXPECT_EQ(Ui.Questions().size(), Asked.size());
}

TEST_F(JobQueueTest, ConsentQuestionsComeAgainOnceTheirTimeHasPassed) {
    const auto Window = std::chrono::milliseconds(300);
    MakeQueue({.MaxQuestions = 1, .QuestionWindow = Window});
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s"), Page)).JobId).State,
              TJobState::Refused);
    ASSERT_EQ(Ui.Questions().size(), 1);
    QThread::msleep(2 * Window.count());
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s"), OtherPage)).JobId).State,
              TJobState::Refused);
    EXPECT_EQ(Ui.Questions().size(), 2);
}

// A page refused in this run is answered at once, as often as it asks; what it leaves behind
// is kept apart, so it cannot push out the jobs other pages still follow.
TEST_F(JobQueueTest, ARefusedPageCannotPushOutOtherPagesFinishedJobs) {
    const QString Allowed = QStringLiteral("http://localhost:8080");
    GetPrefs()->SetTrustedOrigins(OtherPage);
    // The allowed page's second command waits beside its first, whose user is being asked.
    const TQueueLimits Limits{.MaxWaitingPerUntrustedOrigin = 2, .MaxFinished = 4};
    MakeQueue(Limits);
    struct Kept {
        const char* Name;
        QString Id;
    };
    std::vector<Kept> Jobs;
    const auto Send = [&](const char* Name, const QString& Origin) {
        Jobs.push_back({Name, Queue->Enqueue(Command(QStringLiteral("s"), Origin)).JobId});
    };
    Send("a trusted page's job", OtherPage);
    Send("a local program's job", QString());
    // The user allows a new page; its second command came while the user was asked.
    HoldQuestions(true);
    Send("the first job of a page the user allowed", Allowed);
    ASSERT_TRUE(Held.WaitForWaiter());
    Send("its second job, sent before the answer", Allowed);
    Held.Open();
    for (const Kept& Job : Jobs) {
        SCOPED_TRACE(Job.Name);
        EXPECT_EQ(Ended(Job.Id).State, TJobState::Done);
    }
    Ui.OnAsk = nullptr;
    Ui.AnswerYes = false;
    ASSERT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s"), Page)).JobId).State,
              TJobState::Refused);
    const int QuestionsBefore = Ui.Questions().size();
    const size_t MessagesBefore = Ui.Messages().size();

    // Many times all the finished jobs the queue keeps.
    const int Commands = 10 * (Limits.MaxFinished + Limits.MaxFinishedUntrusted);
    QString First;
    QString Last;
    for (int Index = 0; Index < Commands; ++Index) {
        const TEnqueued Queued = Queue->Enqueue(Command(QStringLiteral("s"), Page));
        ASSERT_TRUE(Queued.Queued);
        ASSERT_FALSE(Queued.JobId.isEmpty());
        if (First.isEmpty())
            First = Queued.JobId;
        Last = Queued.JobId;
    }
    // The page following its last command reads that it was refused.
    const std::optional<TJobStatus> Refusal = Queue->Status(Last);
    ASSERT_TRUE(Refusal.has_value());
    EXPECT_EQ(Refusal->State, TJobState::Refused);
    EXPECT_TRUE(Refusal->Message.startsWith(QStringLiteral("Skönnun hafnað fyrir ") + Page +
                                            QStringLiteral(": notandinn hafnaði")));
    EXPECT_FALSE(Queue->Status(First).has_value()) << "the refusals are kept without bound";
    EXPECT_EQ(Ui.Questions().size(), QuestionsBefore);
    EXPECT_EQ(Ui.Messages().size(), MessagesBefore);
    for (const Kept& Job : Jobs) {
        SCOPED_TRACE(Job.Name);
        const std::optional<TJobStatus> Status = Queue->Status(Job.Id);
        ASSERT_TRUE(Status.has_value());
        EXPECT_EQ(Status->State, TJobState::Done);
    }
}

TEST_F(JobQueueTest, StatusFollowsTheJobAndFinishedJobsAreForgotten) {
    FService.Answer({.Status = 500, .Body = "ekki til"});
    MakeQueue({.MaxFinished = 2});
    const TJobStatus Failed = Ended(Queue->Enqueue(Command(QStringLiteral("s1"))).JobId);
    EXPECT_EQ(Failed.State, TJobState::Failed);
    EXPECT_EQ(Failed.Message,
              QStringLiteral("Villa hjá vefþjónustunni (HTTP-staða 500). Óvíst er hvort skjalið "
                             "barst. Reyndu aftur síðar; ef það gengur ekki, hafðu samband við "
                             "rekstraraðila vefþjónustunnar. Svar hennar: ekki til"));
    EXPECT_EQ(Failed.Pages, 1);
    EXPECT_TRUE(Failed.Queued.isValid() && Failed.Started.isValid() && Failed.Ended.isValid());
    NoticesOnce(1);
    EXPECT_EQ(Ui.Messages().size(), 1u);

    // With two finished jobs kept, a third makes the oldest go.
    FService.Answer({.Status = 201});
    const QString Second = Queue->Enqueue(Command(QStringLiteral("s2"))).JobId;
    EXPECT_EQ(Ended(Second).State, TJobState::Done);
    const QString Third = Queue->Enqueue(Command(QStringLiteral("s3"))).JobId;
    EXPECT_EQ(Ended(Third).State, TJobState::Done);
    Queue->Enqueue(Command(QStringLiteral("s4")));
    EXPECT_FALSE(Queue->Status(Failed.Id).has_value());
    EXPECT_TRUE(Queue->Status(Second).has_value());
}

TEST_F(JobQueueTest, TheStatesAJobPassesThrough) {
    HoldQuestions(true);
    std::vector<TJobState> Seen;
    MakeQueue();
    const QString Asking = Queue->Enqueue(Command(QStringLiteral("s1"), Page)).JobId;
    const QString Behind = Queue->Enqueue(Command(QStringLiteral("s2"))).JobId;
    ASSERT_TRUE(Held.WaitForWaiter());
    EXPECT_EQ(Queue->Status(Asking)->State, TJobState::Consent);
    EXPECT_EQ(Queue->Status(Behind)->State, TJobState::Waiting);
    EXPECT_FALSE(Queue->Status(Behind)->Started.isValid());
    EXPECT_TRUE(Queue->Busy());
    // Each state the scan passes through is seen from outside while the job runs.
    Ui.OnStatusText = [&](const QString& Text) {
        // The second job's texts come too; only the first job's are looked at.
        if ((Text == QStringLiteral("Sendi stillingar á skanna") ||
             Text == QStringLiteral("Sendi skrá")) &&
            Seen.size() < 2)
            Seen.push_back(Queue->Status(Asking)->State);
    };
    Held.Open();
    EXPECT_EQ(Ended(Asking).State, TJobState::Done);
    EXPECT_EQ(Seen, (std::vector<TJobState>{TJobState::Scanning, TJobState::Uploading}));
    EXPECT_EQ(Ended(Behind).State, TJobState::Done);
    EXPECT_FALSE(Queue->Busy());
}

TEST_F(JobQueueTest, CancellingEndsTheRunningJobAndTheNextOneRuns) {
    GetPrefs()->SetTwainAutoFeed(1);
    MakeQueue();
    bool Cancelled = false;
    Ui.OnStatusText = [&](const QString& Text) {
        if (!Cancelled && Text.startsWith(QStringLiteral("Vevara: "))) {
            Cancelled = true;
            Queue->CancelRunning();
        }
    };
    const TJobStatus Status = Ended(Queue->Enqueue(Command(QStringLiteral("s1"))).JobId);
    Ui.OnStatusText = nullptr;
    EXPECT_EQ(Status.State, TJobState::Cancelled);
    EXPECT_EQ(Status.Message, QStringLiteral("Hætt var við skönnun"));
    EXPECT_TRUE(Ui.Messages().empty()) << "the user cancelled: no error box";
    GetPrefs()->SetTwainAutoFeed(0);
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s2"))).JobId).State, TJobState::Done);
    EXPECT_EQ(UploadedSessions(), std::vector<std::string>{"s2"});
}

TEST_F(JobQueueTest, TheScannerListWaitsBehindTheRunningJob) {
    HoldQuestions(false);
    MakeQueue();
    Queue->Enqueue(Command(QStringLiteral("held"), Page));
    ASSERT_TRUE(Held.WaitForWaiter());
    std::mutex Mutex;
    std::condition_variable Arrived;
    std::optional<QStringList> Scanners;
    Queue->RequestScanners([&](const QStringList& Got) {
        std::lock_guard Lock(Mutex);
        Scanners = Got;
        Arrived.notify_all();
    });
    QThread::msleep(100);
    {
        std::lock_guard Lock(Mutex);
        EXPECT_FALSE(Scanners.has_value()) << "the refresh ran inside the running job";
    }
    Held.Open();
    std::unique_lock Lock(Mutex);
    ASSERT_TRUE(
        Arrived.wait_for(Lock, std::chrono::seconds(20), [&] { return Scanners.has_value(); }));
    EXPECT_EQ(*Scanners, (QStringList{test::TestDevice, test::TestDevice + QStringLiteral(" #2")}));
    EXPECT_EQ(Queue->LastScanners(), *Scanners);
}

TEST_F(JobQueueTest, APageCancelsAWaitingJobAndFollowsTheRunningOne) {
    HoldQuestions(true);
    MakeQueue();
    const QString Asking = Queue->Enqueue(Command(QStringLiteral("held"), Page)).JobId;
    const QString Waiting = Queue->Enqueue(Command(QStringLiteral("waiting"))).JobId;
    ASSERT_TRUE(Held.WaitForWaiter());
    const quint64 Seen = Queue->Status(Asking)->Revision;

    // Cancelled while waiting: it ends at once and never runs.
    EXPECT_EQ(Queue->Cancel(Waiting), IJobDirectory::TCancel::Cancelled);
    EXPECT_EQ(Queue->Status(Waiting)->State, TJobState::Cancelled);
    EXPECT_EQ(Queue->Status(Waiting)->Stage, TJobState::Waiting);
    EXPECT_EQ(Queue->Cancel(Waiting), IJobDirectory::TCancel::Unknown)
        << "an ended job cannot be cancelled again";
    EXPECT_EQ(Queue->Cancel(QStringLiteral("unknown")), IJobDirectory::TCancel::Unknown);

    // A follower waiting for the next change of the running job gets it when it comes.
    std::thread Answer([&] {
        QThread::msleep(100);
        Held.Open();
    });
    const std::optional<TJobStatus> Next = Queue->Status(Asking, Seen, std::chrono::seconds(20));
    Answer.join();
    ASSERT_TRUE(Next.has_value());
    EXPECT_GT(Next->Revision, Seen);
    EXPECT_EQ(Ended(Asking).State, TJobState::Done);
    EXPECT_EQ(UploadedSessions(), std::vector<std::string>{"held"});
}

TEST_F(JobQueueTest, StoppingEndsWaitingJobsAsCancelled) {
    HoldQuestions(false);
    MakeQueue();
    const QString Asking = Queue->Enqueue(Command(QStringLiteral("held"), Page)).JobId;
    std::vector<TJobState> Ends;
    std::mutex Mutex;
    TScanRequest Waiting = Command(QStringLiteral("waiting"));
    Waiting.OnEnd = [&](const TJobStatus& Status, const QString&) {
        std::lock_guard Lock(Mutex);
        Ends.push_back(Status.State);
    };
    const QString WaitingId = Queue->Enqueue(std::move(Waiting)).JobId;
    ASSERT_TRUE(Held.WaitForWaiter());
    std::thread Answer([&] {
        QThread::msleep(50);
        Held.Open();
    });
    EXPECT_TRUE(Queue->Stop(std::chrono::seconds(20)));
    Answer.join();
    // The end closed the question: nobody answered it.
    EXPECT_EQ(Queue->Status(Asking)->State, TJobState::Cancelled);
    EXPECT_EQ(Queue->Status(WaitingId)->State, TJobState::Cancelled);
    EXPECT_EQ(Ends, std::vector<TJobState>{TJobState::Cancelled});
    EXPECT_FALSE(Queue->Enqueue(Command(QStringLiteral("late"))).Queued);
    EXPECT_TRUE(FService.Requests().empty());
}

// The page's cancel, "Hætta við" and the program's end, while the job waits for a person: the
// job ends cancelled whatever the person's window answers, and nothing more is asked.
TEST_F(JobQueueTest, AStopWhileAPersonIsAskedEndsTheJobCancelledAndNothingMoreIsAsked) {
    const QString Picture = QDir(FHome.path()).filePath(QStringLiteral("page.png"));
    QImage Scanned(200, 280, QImage::Format_RGB32);
    Scanned.fill(Qt::darkCyan);
    ASSERT_TRUE(Scanned.save(Picture));
    enum class TAsked { Question, Chooser, Picker, Review };
    enum class TStop { Page, Button, End };
    struct Case {
        const char* Name;
        TAsked Asked;
        TStop Stop;
        // The person answered yes, a device or a file as the stop came; else the box closed.
        bool Answered;
        TJobState Stage;
    };
    const Case Cases[] = {
        {"question closed by the page", TAsked::Question, TStop::Page, false, TJobState::Consent},
        {"question answered yes as the page cancels", TAsked::Question, TStop::Page, true,
         TJobState::Consent},
        {"question closed by the end", TAsked::Question, TStop::End, false, TJobState::Consent},
        {"chooser closed by Hætta við", TAsked::Chooser, TStop::Button, false,
         TJobState::ChoosingSource},
        {"chooser answered as the page cancels", TAsked::Chooser, TStop::Page, true,
         TJobState::ChoosingSource},
        {"picker closed by the page", TAsked::Picker, TStop::Page, false, TJobState::Scanning},
        {"picker answered as the end comes", TAsked::Picker, TStop::End, true, TJobState::Scanning},
        {"review closed by the page", TAsked::Review, TStop::Page, false, TJobState::Reviewing},
        {"review sent as the page cancels", TAsked::Review, TStop::Page, true,
         TJobState::Reviewing},
        {"review closed by Hætta við", TAsked::Review, TStop::Button, false, TJobState::Reviewing},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        test::RememberTestDevice(*GetPrefs());
        GetPrefs()->SetTrustedOrigins(QString());
        if (C.Asked == TAsked::Chooser)
            GetPrefs()->SetScanSourceHash(QString());
        if (C.Asked == TAsked::Picker)
            GetPrefs()->SetScanSourceType(SourceTypeCode(TSourceType::File));
        GetPrefs()->SetReviewPages(C.Asked == TAsked::Review);
        const QString SavedSource = GetPrefs()->GetScanSource();
        const QString Origin = C.Asked == TAsked::Question ? Page : QString();
        // The person's window stays open until the test has stopped the job.
        TLatch& Asking = Latches.emplace_back();
        const auto Open = [&] {
            Asking.Wait();
        };
        Ui.AnswerDespiteStop = C.Answered;
        Ui.OnAsk = [&](const QString&) {
            Open();
            return true;
        };
        Ui.Chooser = [&](const QStringList&, const QString&) {
            Open();
            // Another device than the saved one, to be kept ("Alltaf nota þennan búnað").
            return std::optional<TSourceChoice>(
                {TSourceType::Scanner, test::TestDevice + QStringLiteral(" #2"), true});
        };
        Ui.OnPick = Open;
        Ui.FilesToPick = {Picture};
        Ui.OnReview = [&](const std::vector<int>& Pages) {
            Open();
            return TReviewAnswer{TReviewAction::Send, {{Pages.at(0), 1}}};
        };
        const int ChoosersBefore = Ui.ChooserOpened();
        const int PickersBefore = Ui.PickerOpened();
        const size_t MessagesBefore = Ui.Messages().size();
        const int OpenedAfterStopBefore = Ui.OpenedAfterStop();
        MakeQueue();

        const QString Id = Queue->Enqueue(Command(QStringLiteral("s"), Origin)).JobId;
        ASSERT_TRUE(Asking.WaitForWaiter());
        if (C.Asked == TAsked::Review) // the page learns that the user looks the pages over
            EXPECT_EQ(Queue->Status(Id)->State, TJobState::Reviewing);
        switch (C.Stop) {
        case TStop::Page:
            EXPECT_EQ(Queue->Cancel(Id), IJobDirectory::TCancel::Cancelled);
            break;
        case TStop::Button:
            Queue->CancelRunning();
            break;
        case TStop::End:
            Queue->BeginStop();
            break;
        }
        Asking.Open();
        const TJobStatus Status = Ended(Id);
        EXPECT_EQ(Status.State, TJobState::Cancelled);
        EXPECT_EQ(Status.Stage, C.Stage);
        EXPECT_EQ(Status.Message, QStringLiteral("Hætt var við skönnun"));
        EXPECT_EQ(Ui.Messages().size(), MessagesBefore) << "a box for a cancelled job";
        EXPECT_EQ(Ui.OpenedAfterStop(), OpenedAfterStopBefore);
        EXPECT_EQ(Ui.ChooserOpened() - ChoosersBefore, C.Asked == TAsked::Chooser ? 1 : 0);
        EXPECT_EQ(Ui.PickerOpened() - PickersBefore, C.Asked == TAsked::Picker ? 1 : 0);
        const std::vector<std::string> Uploaded = UploadedSessions();
        EXPECT_EQ(std::count(Uploaded.begin(), Uploaded.end(), "s"), 0);
        // Neither a yes nor the closed box's no is kept for a cancelled job.
        EXPECT_TRUE(GetPrefs()->GetTrustedOrigins().isEmpty());
        EXPECT_EQ(GetPrefs()->GetScanSource(), SavedSource);

        if (C.Stop != TStop::End) {
            // The next job runs; the page is asked again, not refused for the closed box.
            Ui.AnswerDespiteStop = false;
            Ui.OnAsk = nullptr;
            Ui.AnswerYes = true;
            Ui.Chooser = nullptr;
            Ui.OnPick = nullptr;
            Ui.OnReview = [](const std::vector<int>& Pages) {
                return TReviewAnswer{TReviewAction::Send, {{Pages.at(0), 0}}};
            };
            test::RememberTestDevice(*GetPrefs());
            const int QuestionsBefore = Ui.Questions().size();
            EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("next"), Origin)).JobId).State,
                      TJobState::Done);
            EXPECT_EQ(Ui.Questions().size() - QuestionsBefore, Origin.isEmpty() ? 0 : 1);
        }
        Queue.reset();
    }
}

// A page's wishes go to its job unless the user forbids them: then the user's settings are
// used and the status says so. The question for a new page names what it asks.
TEST_F(JobQueueTest, APagesOptionsAreUsedUnlessTheUserForbidsThem) {
    for (const bool Allowed : {true, false}) {
        SCOPED_TRACE(Allowed ? "allowed" : "forbidden");
        GetPrefs()->SetAllowPageOptions(Allowed);
        GetPrefs()->SetTrustedOrigins(QString());
        Ui.AnswerYes = true;
        MakeQueue();
        const int QuestionsBefore = Ui.Questions().size();
        TScanRequest Request = Command(QStringLiteral("opt"), Page);
        Request.Options = {.Resolution = 100, .Mode = TScanMode::Gray};
        const TJobStatus Status = Ended(Queue->Enqueue(Request).JobId);
        EXPECT_EQ(Status.State, TJobState::Done);
        EXPECT_EQ(Status.OptionsIgnored, !Allowed);
        ASSERT_TRUE(Status.Applied);
        EXPECT_EQ(Status.Applied->Resolution, Allowed ? 100 : 50);
        EXPECT_EQ(Status.Applied->Mode, Allowed ? TScanMode::Gray : TScanMode::Color);
        ASSERT_EQ(Ui.Questions().size(), QuestionsBefore + 1);
        EXPECT_EQ(Ui.Questions().back().contains(QStringLiteral(
                      "Síðan biður um að skannað sé: 100 punktar á tommu, grátóna.")),
                  Allowed);
        Queue.reset();
    }
    EXPECT_EQ(GetPrefs()->GetResolution(), 50);
}

// The scanners' list for pages comes from the job thread, never while a request waits: the
// first ask finds none yet and starts a search, later ones get the list found, and a list
// past its age is searched for again.
TEST_F(JobQueueTest, TheScannersListIsFoundInTheBackgroundAndKeptForAWhile) {
    TQueueLimits Limits;
    Limits.ScannerListAge = std::chrono::hours(1);
    MakeQueue(Limits);
    bool Searched = true;
    const auto Known = [&] {
        return Queue->KnownScanners(Searched);
    };
    std::vector<TScannerCapabilities> Scanners = Known();
    const QDeadlineTimer Deadline(20000);
    while (!Searched && !Deadline.hasExpired()) {
        QThread::msleep(10);
        Scanners = Known();
    }
    ASSERT_TRUE(Searched);
    ASSERT_EQ(Scanners.size(), 2u);
    EXPECT_EQ(Scanners[0].Name, test::TestDevice);
    // Kept: asking again searches nothing.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Known().size(), 2u);
    EXPECT_EQ(ScLog().count(QStringLiteral("Getu skanna leitað")), 1);

    // Past its age the list is searched for again, and kept meanwhile.
    Queue.reset();
    Limits.ScannerListAge = std::chrono::milliseconds(0);
    MakeQueue(Limits);
    int Searches = 0;
    while (Searches < 2 && !Deadline.hasExpired()) {
        Known();
        QThread::msleep(20);
        Searches = ScLog().count(QStringLiteral("Getu skanna leitað")) - 1;
    }
    EXPECT_GE(Searches, 2);
}

// What a job, a device-list refresh or a caller's callback throws on the job thread ends at
// most that job, failed with a reason, and is logged; the queue runs the next job.
TEST_F(JobQueueTest, WhatIsThrownOnTheJobThreadIsLoggedAndTheQueueGoesOn) {
    struct Case {
        const char* Name;
        // Starts the work that throws; the job's id, or none for a refresh.
        std::function<QString()> Start;
        TJobState State; // of the job
        QString Logged;
        // The user learns of a job that failed inside it; a caller's failure is the caller's.
        bool ErrorBox;
    };
    const QString Unexpected = EInternalError().Message();
    const auto ThrowingOnEnd = [&](auto Thrown) {
        return [&, Thrown] {
            TScanRequest Request = Command(QStringLiteral("s"));
            Request.OnEnd = [Thrown](const TJobStatus&, const QString&) {
                throw Thrown;
            };
            return Queue->Enqueue(std::move(Request)).JobId;
        };
    };
    const auto ThrowingRefresh = [&](auto Thrown) {
        return [&, Thrown] {
            Queue->RequestScanners([Thrown](const QStringList&) { throw Thrown; });
            return QString();
        };
    };
    const Case Cases[] = {
        {"a refresh throws a standard exception", ThrowingRefresh(std::runtime_error("lists gone")),
         TJobState::Done, QStringLiteral("Óvænt villa í uppfærslu tækjalista: lists gone"), false},
        {"a refresh throws something else", ThrowingRefresh(42), TJobState::Done,
         QStringLiteral("Óvænt villa í uppfærslu tækjalista: an exception not derived from "
                        "std::exception"),
         false},
        {"OnEnd throws", ThrowingOnEnd(std::runtime_error("caller gone")), TJobState::Failed,
         QStringLiteral("Óvænt villa í tilkynningu um lok skönnunar: caller gone"), false},
        {"OnEnd throws something else", ThrowingOnEnd(7), TJobState::Failed,
         QStringLiteral("Óvænt villa í tilkynningu um lok skönnunar: an exception not derived "
                        "from std::exception"),
         false},
        {"the chooser throws something else",
         [&] {
             GetPrefs()->SetScanSourceHash(QString());
             Ui.Chooser = [](const QStringList&, const QString&) -> std::optional<TSourceChoice> {
                 throw 3;
             };
             return Queue->Enqueue(Command(QStringLiteral("s"))).JobId;
         },
         TJobState::Failed,
         QStringLiteral("Óvænt villa í skönnun: an exception not derived from std::exception"),
         true},
    };
    MakeQueue();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const size_t MessagesBefore = Ui.Messages().size();
        const QString Id = C.Start();
        if (!Id.isEmpty()) {
            const TJobStatus Status = Ended(Id);
            EXPECT_EQ(Status.State, C.State);
            if (C.State == TJobState::Failed) {
                EXPECT_EQ(Status.Reason, TFailureReason::ScanFailed);
                EXPECT_EQ(Status.Message, Unexpected);
            }
        }
        Ui.Chooser = nullptr;
        test::RememberTestDevice(*GetPrefs());
        // The queue takes the next job.
        EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("next"))).JobId).State,
                  TJobState::Done);
        EXPECT_TRUE(ScLog().contains(C.Logged)) << C.Logged.toStdString();
        const auto Messages = Ui.Messages();
        if (C.ErrorBox) {
            ASSERT_EQ(Messages.size(), MessagesBefore + 1);
            EXPECT_EQ(Messages.back().second, Unexpected);
        } else {
            EXPECT_EQ(Messages.size(), MessagesBefore);
        }
    }
}

// The scan's PDFs in the scan folder, and the documents kept for the user.
QStringList PdfsIn(const QString& Folder) {
    return QDir(Folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
}

TEST_F(JobQueueTest, TheJobHasEndedBeforeTheUserIsToldAndNothingWaitsForTheBox) {
    GetPrefs()->SetShowConfirmDialog(true);
    FService.Answer({.Status = 201});
    MakeQueue();
    // The job waits in its question until the test knows its id.
    HoldQuestions(true);
    QString Id;
    std::optional<TJobStatus> WhenTold;
    Ui.OnNotice = [&](const TNotice&) {
        if (!WhenTold)
            WhenTold = Queue->Status(Id);
    };
    Id = Queue->Enqueue(Command(QStringLiteral("s1"), Page)).JobId;
    // The next job does not wait for the box: the recording person never closes it.
    const QString Next = Queue->Enqueue(Command(QStringLiteral("s2"))).JobId;
    Held.Open();
    EXPECT_EQ(Ended(Next).State, TJobState::Done);
    // Its own notice comes after its end.
    const std::vector<TNotice> Told = NoticesOnce(2);
    ASSERT_TRUE(WhenTold.has_value());
    EXPECT_EQ(WhenTold->State, TJobState::Done);
    EXPECT_EQ(WhenTold->UploadStatus, 201);
    ASSERT_EQ(Told.size(), 2u);
    EXPECT_EQ(Told[0].Text, QStringLiteral("Búið að skanna og senda skrána inn í Vestla."));
}

TEST_F(JobQueueTest, ACancelAfterTheServiceTookTheDocumentIsRefusedAndTheJobEndsDone) {
    FService.Answer({.Status = 201});
    MakeQueue();
    // The job waits in its question until the test knows its id.
    HoldQuestions(true);
    QString Id;
    std::optional<IJobDirectory::TCancel> Answer;
    Ui.OnStatusText = [&](const QString& Text) {
        // Said once the web service has answered.
        if (Text == QStringLiteral("Lokið") && !Answer)
            Answer = Queue->Cancel(Id);
    };
    Id = Queue->Enqueue(Command(QStringLiteral("s1"), Page)).JobId;
    Held.Open();
    const TJobStatus Status = Ended(Id);
    Ui.OnStatusText = nullptr;
    EXPECT_EQ(Answer, IJobDirectory::TCancel::Delivered);
    EXPECT_EQ(Status.State, TJobState::Done);
    EXPECT_EQ(Status.UploadStatus, 201);
}

// A cancel wins while the document's last bytes have not gone: nothing more is sent and the
// PDF is removed. Once they have gone the web service may have the whole document: the cancel
// is refused (409 for the page), the PDF stays while the service works, and the job ends as
// the service answers.
TEST_F(JobQueueTest, ACancelWinsUntilTheDocumentsLastBytesGo) {
    struct Case {
        const char* Name;
        // The service reads the whole request and holds its answer; else it never accepts.
        bool ReadsTheBody;
        int Status;
        IJobDirectory::TCancel Answer;
        TJobState State;
        // The document is kept for the user afterwards.
        bool Kept;
    };
    const Case Cases[] = {
        {"while it connects", false, 0, IJobDirectory::TCancel::Cancelled, TJobState::Cancelled,
         false},
        {"after the last byte, the service takes it", true, 201, IJobDirectory::TCancel::Delivered,
         TJobState::Done, false},
        {"after the last byte, the service fails", true, 500, IJobDirectory::TCancel::Delivered,
         TJobState::Failed, true},
    };
    const QString ScanFolder = test::ScanFolderIn(FHome);
    const QString KeptFolder = KeptDocumentsFolder(FHome.path());
    MakeQueue();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const size_t NoticesBefore = Ui.Notices().size();
        test::THostileService NeverAccepts({.Behaviour = test::THostileBehaviour::FullQueue});
        TScanRequest Request = Command(QStringLiteral("s1"));
        if (!C.ReadsTheBody)
            Request.Url = QString::fromStdString(NeverAccepts.Url("/api"));
        FService.Answer({.Status = C.Status});
        FService.Hold();
        const size_t Uploads = FService.Requests().size();
        const QString Id = Queue->Enqueue(Request).JobId;
        const QDeadlineTimer Deadline(20000);
        while (Queue->Status(Id)->State != TJobState::Uploading && !Deadline.hasExpired())
            QThread::msleep(10);
        // The web service has read the whole request and holds its answer.
        while (C.ReadsTheBody && FService.Requests().size() == Uploads && !Deadline.hasExpired())
            QThread::msleep(10);
        EXPECT_EQ(Queue->Cancel(Id), C.Answer);
        if (C.ReadsTheBody)
            EXPECT_EQ(PdfsIn(ScanFolder).size(), 1) << "removed under the web service";
        FService.Release();
        const TJobStatus Status = Ended(Id);
        EXPECT_EQ(Status.State, C.State);
        EXPECT_EQ(Status.UploadStatus, C.Status);
        if (C.State == TJobState::Cancelled)
            EXPECT_TRUE(PdfsIn(ScanFolder).isEmpty());
        EXPECT_EQ(PdfsIn(KeptFolder).size(), C.Kept ? 1 : 0);
        if (C.State != TJobState::Failed)
            continue;
        EXPECT_EQ(Status.Reason, TFailureReason::UploadFailed);
        EXPECT_EQ(Status.UploadError, TUploadError::ServiceError);
        EXPECT_EQ(NoticesOnce(NoticesBefore + 1).size(), NoticesBefore + 1);
        for (const QString& Name : PdfsIn(KeptFolder))
            QFile::remove(QDir(KeptFolder).filePath(Name));
    }
    EXPECT_EQ(Ui.Messages().size(), 1u) << "a cancel the user asked for tells nothing";
}

// A page not trusted learns nothing of other jobs from its own: its job is in consent from its
// command on, started only once the user lets it scan, whether another job runs or not; and
// without a screen, where nobody can be asked, it is refused at once.
TEST_F(JobQueueTest, APageNotTrustedLearnsNothingOfOtherJobsFromItsOwn) {
    const QString NoScreen =
        QStringLiteral(
            "Skönnun hafnað fyrir %1: forritið keyrir án skjás og getur ekki spurt notandann. "
            "Aðeins traustar vefsíður geta skannað.")
            .arg(Page);
    struct Case {
        const char* Name;
        bool Busy;
        bool Screen;
        TJobState State;
        QString Message;
    };
    const Case Cases[] = {
        {"idle, with a screen", false, true, TJobState::Consent, QString()},
        {"busy, with a screen", true, true, TJobState::Consent, QString()},
        {"idle, without a screen", false, false, TJobState::Refused, NoScreen},
        {"busy, without a screen", true, false, TJobState::Refused, NoScreen},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Ui.NoScreen = !C.Screen;
        TLatch& Answer = Latches.emplace_back();
        Ui.OnAsk = [&Answer](const QString&) {
            Answer.Wait();
            return false;
        };
        FService.Hold();
        MakeQueue();
        // A local program's job that stays in its upload while the web service holds it.
        const QString Other =
            C.Busy ? Queue->Enqueue(Command(QStringLiteral("other"))).JobId : QString();
        const QDeadlineTimer Deadline(20000);
        while (C.Busy && FService.Requests().empty() && !Deadline.hasExpired())
            QThread::msleep(10);
        const QString Id = Queue->Enqueue(Command(QStringLiteral("s"), Page)).JobId;
        // Idle, the job's turn has come and the user is being asked.
        if (!C.Busy && C.Screen)
            ASSERT_TRUE(Answer.WaitForWaiter());
        const TJobStatus Status = Queue->Status(Id).value_or(TJobStatus{});
        EXPECT_EQ(Status.State, C.State);
        EXPECT_EQ(Status.Stage, C.Screen ? TJobState::Waiting : TJobState::Consent);
        EXPECT_FALSE(Status.Started.isValid());
        EXPECT_EQ(Status.Ended.isValid(), !C.Screen);
        EXPECT_EQ(Status.Revision, 1u);
        EXPECT_EQ(Status.Message, C.Message);
        Answer.Open();
        FService.Release();
        if (C.Busy)
            EXPECT_EQ(Ended(Other).State, TJobState::Done);
        EXPECT_EQ(Ended(Id).State, TJobState::Refused);
        Queue.reset();
    }
    EXPECT_EQ(Ui.Questions().size(), 2) << "asked only with a screen";
    EXPECT_TRUE(Ui.Messages().empty());
    Ui.NoScreen = false;
}

// A failure whose message names a path of this computer reaches the user as it is; the page
// reads the same failure without the path.
TEST_F(JobQueueTest, AFailureThatNamesAPathTellsThePageWithoutIt) {
    const QString NotAPicture = QDir(FHome.path()).filePath(QStringLiteral("minnisblað.txt"));
    QFile File(NotAPicture);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("texti, engin mynd\n");
    File.close();
    std::optional<test::TSmallDisk> Full;
    struct Case {
        const char* Name;
        // Makes the fault; false when it cannot be made here.
        std::function<bool()> Fault;
        // Whether the user picks the file instead of a scanner.
        bool PicksTheFile;
        // What only the user may read, and what the page reads (empty: any text without it).
        QString Named;
        QString PageMessage;
    };
    const Case Cases[] = {
        {"the scan folder's disk is full",
         [&] {
             Full.emplace(test::RuntimeFolderIn(FHome), 32 * 1024);
             return Full->Mounted();
         },
         false, test::RuntimeFolderIn(FHome), QString()},
        {"a picked file is no picture", [] { return true; }, true,
         QStringLiteral("minnisblað.txt"), QStringLiteral("Skrártegund ekki stutt.")},
    };
    MakeQueue();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (!C.Fault()) {
            std::printf("row \"%s\" not run: %s\n", C.Name,
                        Full ? Full->Why().toUtf8().constData() : "");
            Full.reset();
            continue;
        }
        GetPrefs()->SetScanSourceType(
            SourceTypeCode(C.PicksTheFile ? TSourceType::File : TSourceType::Scanner));
        Ui.FilesToPick = {NotAPicture};
        const size_t NoticesBefore = Ui.Notices().size();
        const TJobStatus Status = Ended(Queue->Enqueue(Command(QStringLiteral("s"))).JobId);
        Full.reset();
        EXPECT_EQ(Status.State, TJobState::Failed);
        if (!C.PageMessage.isEmpty())
            EXPECT_EQ(Status.Message, C.PageMessage);
        EXPECT_FALSE(Status.Message.isEmpty());
        EXPECT_FALSE(Status.Message.contains(FHome.path())) << Status.Message.toStdString();
        const std::vector<TNotice> Told = NoticesOnce(NoticesBefore + 1);
        ASSERT_EQ(Told.size(), NoticesBefore + 1);
        EXPECT_TRUE(Told.back().Text.contains(C.Named)) << Told.back().Text.toStdString();
    }
    test::RememberTestDevice(*GetPrefs());
}

TEST_F(JobQueueTest, AFailedUploadKeepsTheScanAndRetrySendsTheSameDocument) {
    struct Case {
        const char* Name;
        bool Reachable;
        int Status;
        TUploadError Error;
    };
    const Case Cases[] = {
        {"service error", true, 502, TUploadError::ServiceError},
        {"login not accepted", true, 401, TUploadError::Refused},
        {"nobody listens", false, 0, TUploadError::Unreachable},
    };
    MakeQueue();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        FService.Answer({.Status = C.Status,
                         .Body = "<html><body><h1>Bad Gateway</h1></body></html>",
                         .ContentType = "text/html"});
        TScanRequest Request = Command(QStringLiteral("s1"));
        if (!C.Reachable) {
            // A port that was free a moment ago: nothing answers there.
            test::THttpReceiver Gone;
            Request.Url = QString::fromStdString(Gone.Url("/api"));
        }
        const size_t Uploads = FService.Requests().size();
        const size_t NoticesBefore = Ui.Notices().size();
        const TJobStatus Failed = Ended(Queue->Enqueue(Request).JobId);
        EXPECT_EQ(Failed.State, TJobState::Failed);
        EXPECT_EQ(Failed.Reason, TFailureReason::UploadFailed);
        EXPECT_EQ(Failed.UploadError, C.Error);
        EXPECT_EQ(Failed.UploadStatus, C.Status);

        ASSERT_EQ(NoticesOnce(NoticesBefore + 1).size(), NoticesBefore + 1);
        const TNotice Told = Ui.Notices().back();
        EXPECT_EQ(Told.Kind, TMessageKind::Error);
        EXPECT_TRUE(Told.Text.startsWith(Failed.Message)) << Told.Text.toStdString();
        EXPECT_FALSE(Told.Text.contains(QStringLiteral("<h1>"))) << Told.Text.toStdString();
        ASSERT_TRUE(Told.Retry);
        // Kept where the next job does not empty it, with the pages that were sent.
        EXPECT_EQ(QFileInfo(Told.Document).absolutePath(),
                  QFileInfo(KeptDocumentsFolder(FHome.path())).absoluteFilePath());
        QFile Kept(Told.Document);
        ASSERT_TRUE(Kept.open(QIODevice::ReadOnly));
        const QByteArray Document = Kept.readAll();
        Kept.close();
        if (C.Reachable) {
            ASSERT_EQ(FService.Requests().size(), Uploads + 1);
            EXPECT_EQ(FService.Requests().back().Body, Document.toStdString());
        }

        // "Reyna aftur": the same document goes again, and the page that follows the failed
        // job learns which job sends it.
        FService.Answer({.Status = 201});
        Told.Retry();
        std::optional<TJobStatus> Retried = Queue->Status(Failed.Id);
        ASSERT_TRUE(Retried.has_value());
        EXPECT_EQ(Retried->State, TJobState::Failed);
        ASSERT_FALSE(Retried->RetriedAs.isEmpty());
        const TJobStatus Sent = Ended(Retried->RetriedAs);
        if (!C.Reachable) {
            // Still nobody there: failed again, and still kept and offered.
            EXPECT_EQ(Sent.State, TJobState::Failed);
            EXPECT_EQ(Sent.UploadError, TUploadError::Unreachable);
            ASSERT_EQ(NoticesOnce(NoticesBefore + 2).size(), NoticesBefore + 2);
            EXPECT_EQ(Ui.Notices().back().Document, Told.Document);
            EXPECT_TRUE(Ui.Notices().back().Retry);
            EXPECT_TRUE(QFileInfo::exists(Told.Document));
            continue;
        }
        EXPECT_EQ(Sent.State, TJobState::Done);
        EXPECT_EQ(Sent.UploadStatus, 201);
        EXPECT_EQ(Sent.Pages, Failed.Pages);
        EXPECT_EQ(FService.Requests().back().Body, Document.toStdString());
        EXPECT_EQ(FService.Requests().back().DecodedQuery.at("accessid"), "s1");
        // Removed once the job has ended, as the user is told.
        const QDeadlineTimer Removed(20000);
        while (QFileInfo::exists(Told.Document) && !Removed.hasExpired())
            QThread::msleep(10);
        EXPECT_FALSE(QFileInfo::exists(Told.Document)) << "sent: no longer kept";
    }
}

// A kept document is whole where it was put, or still where it was: never an empty or cut
// copy, with the scan left where the next job removes it.
TEST_F(JobQueueTest, AKeptDocumentIsWholeWhereItWentOrStillWhereItWas) {
    const QByteArray Pdf = "%PDF-1.4\n" + QByteArray(200 * 1024, 'x') + "\n%%EOF\n";
    QTemporaryDir Shared(QStringLiteral("/dev/shm/vestla-kept-XXXXXX"));
    ASSERT_TRUE(Shared.isValid());
    const QString Home = FHome.path();
    std::optional<test::TSmallDisk> Full;
    struct Case {
        const char* Name;
        // Makes the folder's place as the row needs it; its path.
        std::function<QString()> Folder;
        bool Kept;
    };
    const Case Cases[] = {
        {"the same file system", [&]() -> QString { return Home + QStringLiteral("/kept-here"); },
         true},
        {"another file system", [&] { return Shared.filePath(QStringLiteral("kept")); }, true},
        {"a full disk",
         [&] {
             const QString Folder = Home + QStringLiteral("/kept-full");
             Full.emplace(Folder, 64 * 1024);
             return Folder;
         },
         false},
        {"a file in the folder's place",
         [&] {
             const QString Folder = Home + QStringLiteral("/kept-file");
             QFile Taken(Folder);
             EXPECT_TRUE(Taken.open(QIODevice::WriteOnly));
             return Folder;
         },
         false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Folder = C.Folder();
        if (Full && !Full->Mounted()) {
            std::printf("skipped \"%s\": %s\n", C.Name, Full->Why().toUtf8().constData());
            Full.reset();
            continue;
        }
        QDir().mkpath(Home + QStringLiteral("/Vevara"));
        QFile Scan(Home + QStringLiteral("/Vevara/DUVIR_1.pdf"));
        ASSERT_TRUE(Scan.open(QIODevice::WriteOnly));
        Scan.write(Pdf);
        Scan.close();
        const QString Kept = TKeptDocuments(Folder, GetLog()).Keep(Scan.fileName());
        EXPECT_EQ(!Kept.isEmpty(), C.Kept);
        const QString Whole = C.Kept ? Kept : Scan.fileName();
        QFile Document(Whole);
        ASSERT_TRUE(Document.open(QIODevice::ReadOnly)) << Whole.toStdString();
        EXPECT_TRUE(Document.readAll() == Pdf);
        EXPECT_EQ(Scan.exists(), !C.Kept);
        if (!C.Kept) {
            EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
        Full.reset();
    }
}

// With the kept documents' disk full, a scan the web service did not take is set aside
// where the next job leaves it, and the notice still offers it and says where it is.
TEST_F(JobQueueTest, OnAFullDiskAnUnsentScanIsSetAsideAndStillOffered) {
    const test::TSmallDisk Disk(KeptDocumentsFolder(FHome.path()), 16 * 1024);
    if (!Disk.Mounted())
        GTEST_SKIP() << Disk.Why().toStdString();
    MakeQueue();
    FService.Answer({.Status = 502, .Body = "Bad Gateway"});
    const TJobStatus Failed = Ended(Queue->Enqueue(Command(QStringLiteral("s1"))).JobId);
    ASSERT_EQ(Failed.State, TJobState::Failed);
    EXPECT_EQ(Failed.Reason, TFailureReason::UploadFailed);
    ASSERT_EQ(NoticesOnce(1).size(), 1u);
    const TNotice Told = Ui.Notices().back();
    ASSERT_TRUE(Told.Retry);
    EXPECT_EQ(QFileInfo(Told.Document).dir().dirName(), TKeptDocuments::SetAsideFolderName());
    EXPECT_TRUE(Told.Text.contains(Told.Document)) << Told.Text.toStdString();
    EXPECT_TRUE(Told.Text.contains(QStringLiteral("bráðabirgðamöppu"))) << Told.Text.toStdString();
    EXPECT_EQ(QDir(KeptDocumentsFolder(FHome.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList())
        << "no empty or cut copy";
    QFile Aside(Told.Document);
    ASSERT_TRUE(Aside.open(QIODevice::ReadOnly));
    const QByteArray Document = Aside.readAll();
    Aside.close();
    EXPECT_EQ(FService.Requests().back().Body, Document.toStdString());

    // The next job empties the scan folder but leaves it.
    FService.Answer({.Status = 201});
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s2"))).JobId).State, TJobState::Done);
    EXPECT_TRUE(QFileInfo::exists(Told.Document));

    // "Reyna aftur" sends the same document, which then goes.
    Told.Retry();
    const std::optional<TJobStatus> Retried = Queue->Status(Failed.Id);
    ASSERT_TRUE(Retried.has_value());
    ASSERT_FALSE(Retried->RetriedAs.isEmpty());
    EXPECT_EQ(Ended(Retried->RetriedAs).State, TJobState::Done);
    EXPECT_EQ(FService.Requests().back().Body, Document.toStdString());
    const QDeadlineTimer Removed(20000);
    while (QFileInfo::exists(Told.Document) && !Removed.hasExpired())
        QThread::msleep(10);
    EXPECT_FALSE(QFileInfo::exists(Told.Document));
}

TEST_F(JobQueueTest, KeptDocumentsGoAfterTheirTime) {
    const QString Folder = KeptDocumentsFolder(FHome.path());
    const TKeptDocuments Kept(Folder, GetLog(), std::chrono::hours(24));
    QFile Scan(QDir(FHome.path()).filePath(QStringLiteral("DUVIR_1.pdf")));
    ASSERT_TRUE(Scan.open(QIODevice::WriteOnly));
    Scan.write("%PDF-1.4");
    Scan.close();
    const QString Old = Kept.Keep(Scan.fileName());
    ASSERT_FALSE(Old.isEmpty());
    EXPECT_FALSE(Scan.exists());
    EXPECT_EQ(QFileInfo(Folder).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions())
        << "scans are private";
    ASSERT_TRUE(Scan.open(QIODevice::WriteOnly));
    Scan.close();
    const QString Recent = Kept.Keep(Scan.fileName());
    ASSERT_FALSE(Recent.isEmpty());
    EXPECT_NE(Recent, Old);
    QFile Aged(Old);
    ASSERT_TRUE(Aged.open(QIODevice::ReadWrite));
    ASSERT_TRUE(Aged.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                 QFileDevice::FileModificationTime));
    Aged.close();
    Kept.ForgetOld();
    EXPECT_FALSE(QFileInfo::exists(Old));
    EXPECT_TRUE(QFileInfo::exists(Recent));
}

TEST_F(JobQueueTest, TheTestScanOpensItsPdfAndKeepsItUntilTheUserClosesTheNotice) {
    MakeQueue();
    TScanRequest Request;
    Request.Kind = TScanRequest::TKind::TrayTest;
    EXPECT_EQ(Ended(Queue->Enqueue(Request).JobId).State, TJobState::Done);
    ASSERT_EQ(NoticesOnce(1).size(), 1u);
    const TNotice Told = Ui.Notices().front();
    EXPECT_EQ(Told.Text, QStringLiteral("Prófunarskönnun lokið: 1 síða."));
    EXPECT_TRUE(Told.OpenDocument);
    EXPECT_FALSE(Told.Retry);
    // Another job empties the scan folder; the test scan's PDF is elsewhere.
    EXPECT_EQ(Ended(Queue->Enqueue(Command(QStringLiteral("s1"))).JobId).State, TJobState::Done);
    EXPECT_TRUE(QFileInfo::exists(Told.Document));
    ASSERT_TRUE(Told.Dismissed);
    Told.Dismissed();
    EXPECT_FALSE(QFileInfo::exists(Told.Document));
}

} // namespace
} // namespace vestla
