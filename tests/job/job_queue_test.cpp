// The job queue on its own job thread: order, bounds, consent, the status of each job and
// how the thread ends. Jobs scan from SANE's test device and upload to a real web service.
#include "http_receiver.h"
#include "job_home.h"
#include "qstring_print.h"
#include "recording_scan_ui.h"
#include "test_device.h"

#include "devices/sane_scan_devices.h"
#include "job/scan_queue.h"
#include "wiring/setup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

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

    QTemporaryDir FHome;
    test::THttpReceiver FService;
    test::TRecordingScanUi Ui;
    // Jobs may still ask after a test's last line: whatever they wait in outlives the queue.
    TLatch Held;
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
    MakeQueue();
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
            EXPECT_EQ(Ui.Questions().last(), Question.arg(C.Origin));
        }
        EXPECT_EQ(GetPrefs()->GetTrustedOrigins(), C.TrustedAfter);
        if (C.State == TJobState::Refused) {
            EXPECT_EQ(Status.Message, QStringLiteral("Skönnun hafnað fyrir ") + C.Origin);
            // The user sees the refusal once, right after answering; a page refused earlier
            // cannot put boxes on the screen.
            EXPECT_EQ(Ui.Messages().size() - MessagesBefore, size_t(C.NewQuestions));
        }
    }
}

TEST_F(JobQueueTest, APageCannotQueueUnboundedWork) {
    Ui.OnAsk = [&](const QString&) {
        Held.Wait();
        return false;
    };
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

TEST_F(JobQueueTest, StatusFollowsTheJobAndFinishedJobsAreForgotten) {
    FService.Answer({.Status = 500, .Body = "ekki til"});
    MakeQueue({.MaxFinished = 2});
    const TJobStatus Failed = Ended(Queue->Enqueue(Command(QStringLiteral("s1"))).JobId);
    EXPECT_EQ(Failed.State, TJobState::Failed);
    EXPECT_EQ(Failed.Message,
              QStringLiteral("Ekki tókst að senda inn skannað skjal, villunúmer: 500, villutexti: "
                             "ekki til"));
    EXPECT_EQ(Failed.Pages, 1);
    EXPECT_TRUE(Failed.Queued.isValid() && Failed.Started.isValid() && Failed.Ended.isValid());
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
    Ui.OnAsk = [&](const QString&) {
        Held.Wait();
        return true;
    };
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

TEST_F(JobQueueTest, DeviceListsWaitBehindTheRunningJob) {
    Ui.OnAsk = [&](const QString&) {
        Held.Wait();
        return false;
    };
    MakeQueue();
    Queue->Enqueue(Command(QStringLiteral("held"), Page));
    ASSERT_TRUE(Held.WaitForWaiter());
    std::mutex Mutex;
    std::condition_variable Arrived;
    std::optional<TDeviceLists> Lists;
    Queue->RequestDeviceLists([&](const TDeviceLists& Got) {
        std::lock_guard Lock(Mutex);
        Lists = Got;
        Arrived.notify_all();
    });
    QThread::msleep(100);
    {
        std::lock_guard Lock(Mutex);
        EXPECT_FALSE(Lists.has_value()) << "the refresh ran inside the running job";
    }
    Held.Open();
    std::unique_lock Lock(Mutex);
    ASSERT_TRUE(
        Arrived.wait_for(Lock, std::chrono::seconds(20), [&] { return Lists.has_value(); }));
    EXPECT_EQ(Lists->Twain,
              (QStringList{test::TestDevice, test::TestDevice + QStringLiteral(" #2")}));
    EXPECT_EQ(Queue->LastDeviceLists(), *Lists);
}

TEST_F(JobQueueTest, APageCancelsAWaitingJobAndFollowsTheRunningOne) {
    Ui.OnAsk = [&](const QString&) {
        Held.Wait();
        return true;
    };
    MakeQueue();
    const QString Asking = Queue->Enqueue(Command(QStringLiteral("held"), Page)).JobId;
    const QString Waiting = Queue->Enqueue(Command(QStringLiteral("waiting"))).JobId;
    ASSERT_TRUE(Held.WaitForWaiter());
    const quint64 Seen = Queue->Status(Asking)->Revision;

    // Cancelled while waiting: it ends at once and never runs.
    EXPECT_TRUE(Queue->Cancel(Waiting));
    EXPECT_EQ(Queue->Status(Waiting)->State, TJobState::Cancelled);
    EXPECT_EQ(Queue->Status(Waiting)->Stage, TJobState::Waiting);
    EXPECT_FALSE(Queue->Cancel(Waiting)) << "an ended job cannot be cancelled again";
    EXPECT_FALSE(Queue->Cancel(QStringLiteral("unknown")));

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
    Ui.OnAsk = [&](const QString&) {
        Held.Wait();
        return false;
    };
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
    EXPECT_EQ(Queue->Status(Asking)->State, TJobState::Refused);
    EXPECT_EQ(Queue->Status(WaitingId)->State, TJobState::Cancelled);
    EXPECT_EQ(Ends, std::vector<TJobState>{TJobState::Cancelled});
    EXPECT_FALSE(Queue->Enqueue(Command(QStringLiteral("late"))).Queued);
    EXPECT_TRUE(FService.Requests().empty());
}

} // namespace
} // namespace vestla
