#include "http_client.h"
#include "http_receiver.h"
#include "job_home.h"
#include "qstring_print.h"
#include "recording_scan_ui.h"

#include "service/headless_service.h"
#include "service/scan_service.h"
#include "wiring/setup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace vestla {
namespace {

// Opened once, by the test or by the end of the program; a job held at it waits at most a
// while, so a test that fails never hangs.
class TGate final {
public:
    void Open() {
        std::lock_guard Lock(FMutex);
        if (!FOpen)
            FOpened.set_value();
        FOpen = true;
    }
    // True when it was opened within the wait.
    bool Wait() const {
        return FOpenedLater.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

private:
    std::mutex FMutex;
    bool FOpen = false;
    std::promise<void> FOpened;
    std::shared_future<void> FOpenedLater = FOpened.get_future().share();
};

// Scan commands sent over HTTP to the real server of the service; every job that runs scans
// from the SANE test device and uploads to a real web service. The person is a recording
// one that answers on the job thread at once.
class ScanServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        test::SetUpJobsIn(FHome);
        GetPrefs()->SetPort(0);
        MakeService();
    }
    // Prepare sets the person's answers; before the job thread starts, which reads them.
    void MakeService(const std::function<void(test::TRecordingScanUi& Ui)>& Prepare = {}) {
        Service.reset();
        auto Ui = std::make_unique<test::TRecordingScanUi>();
        if (Prepare)
            Prepare(*Ui);
        Person = Ui.get();
        Service = std::make_unique<TScanService>(TJobServices{GetLog(), GetPrefs(), GetAppFolder()},
                                                 std::move(Ui));
        Service->Start();
        ASSERT_NE(Service->ScanServer()->ListeningPort(), 0);
    }
    void TearDown() override {
        Held.Open();
        Service.reset();
        ReleaseLoggingAndPrefs();
        qunsetenv("TMPDIR");
    }

    test::THttpReply Post(const QString& Session, const QString& Origin = QString()) {
        return PostTo(Service->ScanServer()->ListeningPort(), Session, Origin);
    }
    test::THttpReply PostTo(quint16 Port, const QString& Session, const QString& Origin) {
        test::THttpRequest Request;
        Request.Method = "POST";
        Request.Url = test::LoopbackUrl(Port);
        Request.Headers = {"Content-Type: application/json"};
        if (!Origin.isEmpty())
            Request.Headers.push_back("Origin: " + Origin.toStdString());
        Request.Body = R"({"command":"scan","resturl":")" + FService.Url("/api") +
                       R"(","token":"abcdefgh12345678","session":")" + Session.toStdString() +
                       R"("})";
        return test::Send(Request);
    }

    // Runs the event loop until Uploads have arrived, or for a while when none is expected
    // (a job that runs wrongly would upload well within that).
    std::vector<std::string> UploadedSessions(size_t Uploads, bool Expected = true) {
        const QDeadlineTimer Deadline(Expected ? 20000 : 1500);
        while (FService.Requests().size() < Uploads && !Deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Let a job that should not run have its chance to show up.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::vector<std::string> Sessions;
        for (const test::TReceivedRequest& Upload : FService.Requests())
            Sessions.push_back(Upload.DecodedQuery.at("accessid"));
        return Sessions;
    }

    // The scan log once the service has ended (its server holds the logger too; only the last
    // reference writes what is still queued); the logger and preferences are made anew.
    QString ScLogAfterTheService() {
        Service.reset();
        ReleaseLoggingAndPrefs();
        QFile Log(QDir(FHome.path())
                      .filePath(QStringLiteral(
                          "Documents/VestlaSkönnun/v1.2/scan_service_tests.00.sc.log")));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly));
        const QString Text = QString::fromUtf8(Log.readAll());
        SetupLogger();
        SetupPreferences();
        return Text;
    }

    QStringList Messages() const {
        QStringList Texts;
        for (const auto& [Kind, Text] : Person->Messages())
            Texts << Text;
        return Texts;
    }

    QTemporaryDir FHome;
    test::THttpReceiver FService;
    std::unique_ptr<TScanService> Service;
    // The service's person; it lives as long as the service.
    test::TRecordingScanUi* Person = nullptr;
    // Holds a job in its question until opened.
    TGate Held;
};

TEST_F(ScanServiceTest, CommandsBecomeJobsOneAfterTheOtherInArrivalOrder) {
    for (const char* Session : {"s1", "s2", "s3"})
        ASSERT_EQ(Post(QString::fromLatin1(Session)).Status, 200);
    EXPECT_EQ(UploadedSessions(3), (std::vector<std::string>{"s1", "s2", "s3"}));
    // The web service has the last upload before the job has its answer: the job ends first.
    const QDeadlineTimer Deadline(20000);
    while (Service->ScanQueue().Busy() && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('\n')).toStdString();

    // A job never starts inside another: each begins after the one before has uploaded.
    QString Sequence;
    for (const QString& Line : ScLogAfterTheService().split(u'\n')) {
        if (Line.contains(QStringLiteral("Byrja skönnun: ")))
            Sequence += QLatin1Char('[');
        else if (Line.contains(QStringLiteral("Eftir kall result code: 200")))
            Sequence += QLatin1Char(']');
    }
    EXPECT_EQ(Sequence, QStringLiteral("[][][]"));
}

TEST_F(ScanServiceTest, OnlyTrustedPagesAndLocalProgramsScan) {
    const QString Page = QStringLiteral("https://vestla.example");
    const QString Question = QStringLiteral(
        "Vefsíðan https://vestla.example vill skanna skjal og senda það áfram. Leyfa?");
    struct Case {
        const char* Name;
        QString Trusted; // before the command
        QString Origin;
        bool Answer;
        QStringList Questions;
        bool Scanned;
        QString TrustedAfter;
    };
    const Case Cases[] = {
        {"a local program (no Origin)", QString(), QString(), false, {}, true, QString()},
        {"a trusted page",
         QStringLiteral("https://a.example ") + Page,
         Page,
         false,
         {},
         true,
         QStringLiteral("https://a.example ") + Page},
        {"a new page the user allows", QString(), Page, true, {Question}, true, Page},
        {"a new page the user refuses",
         QStringLiteral("https://a.example"),
         Page,
         false,
         {Question},
         false,
         QStringLiteral("https://a.example")},
        {"a look-alike of a trusted page",
         QStringLiteral("https://vestla.example.evil"),
         Page,
         false,
         {Question},
         false,
         QStringLiteral("https://vestla.example.evil")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each row is a run of its own: a "Nei" holds for the rest of a run.
        MakeService([&](test::TRecordingScanUi& Ui) { Ui.AnswerYes = C.Answer; });
        GetPrefs()->SetTrustedOrigins(C.Trusted);
        const size_t Before = FService.Requests().size();
        ASSERT_EQ(Post(QStringLiteral("s"), C.Origin).Status, 200);
        EXPECT_EQ(UploadedSessions(Before + 1, C.Scanned).size(), Before + (C.Scanned ? 1 : 0));
        const QStringList Asked = Person->Questions();
        ASSERT_EQ(Asked.size(), C.Questions.size());
        for (qsizetype Index = 0; Index < Asked.size(); ++Index)
            EXPECT_TRUE(Asked[Index].startsWith(C.Questions[Index]));
        EXPECT_EQ(GetPrefs()->GetTrustedOrigins(), C.TrustedAfter);
        // The user has just answered: no box follows a "Nei".
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join(u'\n').toStdString();
    }
}

TEST_F(ScanServiceTest, AnAllowedPageIsAskedAboutOnlyOnce) {
    MakeService([](test::TRecordingScanUi& Ui) { Ui.AnswerYes = true; });
    const QString Page = QStringLiteral("http://localhost:8080");
    ASSERT_EQ(Post(QStringLiteral("s1"), Page).Status, 200);
    ASSERT_EQ(UploadedSessions(1).size(), 1u);
    ASSERT_EQ(Post(QStringLiteral("s2"), Page).Status, 200);
    EXPECT_EQ(UploadedSessions(2).size(), 2u);
    EXPECT_EQ(Person->Questions().size(), 1);
}

// While a page is asked about, pages not trusted flood the port; a trusted page and a local
// program still get their scans in.
TEST_F(ScanServiceTest, PagesNotTrustedCannotLockOutATrustedPageOrALocalProgram) {
    const QString Trusted = QStringLiteral("https://vestla.example");
    GetPrefs()->SetTrustedOrigins(Trusted);
    // The first question waits until the flood is over, and the job with it; the user says
    // no to whatever is asked.
    std::atomic<int> Asked = 0;
    MakeService([&](test::TRecordingScanUi& Ui) {
        Ui.OnAsk = [&](const QString&) {
            if (Asked++ == 0) {
                EXPECT_TRUE(Held.Wait());
            }
            return false;
        };
    });
    ASSERT_EQ(Post(QStringLiteral("asked"), QStringLiteral("https://asked.example")).Status, 200);
    struct Case {
        const char* Name;
        QString Origin;
        int Commands;
        std::vector<long> Statuses;
    };
    const std::vector<long> OneIn{200, 429, 429, 429, 429, 429, 429, 429};
    // Beyond the questions a minute allows, a page's commands are refused as they come: each
    // gets a job that has ended refused, and takes no place in the queue.
    const std::vector<long> RefusedAsTheyCome(8, 200);
    const Case Cases[] = {
        {"a page not trusted", QStringLiteral("https://a.flood.example"), 8, OneIn},
        {"a second", QStringLiteral("https://b.flood.example"), 8, OneIn},
        {"a third", QStringLiteral("https://c.flood.example"), 8, RefusedAsTheyCome},
        {"a fourth", QStringLiteral("https://d.flood.example"), 8, RefusedAsTheyCome},
        {"a trusted page", Trusted, 1, {200}},
        {"a local program", QString(), 1, {200}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<long> Statuses;
        for (int Index = 0; Index < C.Commands; ++Index) {
            const test::THttpReply Reply = Post(QString::fromUtf8(C.Name), C.Origin);
            Statuses.push_back(Reply.Status);
            // A job made has an id; a command refused for want of room has none.
            EXPECT_EQ(Reply.Value("X-Vestla-Job").has_value(), Reply.Status == 200);
        }
        EXPECT_EQ(Statuses, C.Statuses);
    }
    Held.Open();
    EXPECT_EQ(UploadedSessions(2), (std::vector<std::string>{"a trusted page", "a local program"}));
    EXPECT_FALSE(Person->Questions().isEmpty());
    // Not even the user's own "Nei" puts a box on the screen.
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(ScanServiceTest, WithoutAScreenAnUnknownPageIsRefused) {
    Service.reset();
    // As the headless program makes it.
    Service = StartHeadlessService(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
    ASSERT_TRUE(Service->ScanServer()->IsListening());
    ASSERT_EQ(Post(QStringLiteral("s1"), QStringLiteral("https://other.example")).Status, 200);
    EXPECT_TRUE(UploadedSessions(1, false).empty());
    EXPECT_TRUE(GetPrefs()->GetTrustedOrigins().isEmpty());
}

TEST_F(ScanServiceTest, WithoutAScreenAFailedUploadIsKeptAndTheLogSaysWhere) {
    Service.reset();
    Service = StartHeadlessService(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
    FService.Answer(
        {.Status = 503, .Body = "{\"error\":\"viðhald\"}", .ContentType = "application/json"});
    ASSERT_EQ(Post(QStringLiteral("s1")).Status, 200);
    ASSERT_EQ(UploadedSessions(1).size(), 1u);
    const QDeadlineTimer Deadline(20000);
    while (Service->ScanQueue().Busy() && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString Folder = Service->ScanQueue().KeptDocuments().Folder();
    const QStringList Kept = QDir(Folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    ASSERT_EQ(Kept.size(), 1);
    QFile Document(QDir(Folder).filePath(Kept.front()));
    ASSERT_TRUE(Document.open(QIODevice::ReadOnly));
    EXPECT_EQ(Document.readAll().toStdString(), FService.Requests().front().Body);
    EXPECT_TRUE(ScLogAfterTheService().contains(QStringLiteral("Skjalið: ") + Document.fileName()));
}

TEST_F(ScanServiceTest, ServerErrorsReachThePersonOneBoxAtATimeAndOnlyFromTrustedSenders) {
    GetPrefs()->SetTrustedOrigins(QStringLiteral("https://vestla.example"));
    struct Case {
        const char* Name;
        QString Origin;
        bool Shown;
    };
    const Case Cases[] = {
        {"a local program", QString(), true},
        {"a trusted page", QStringLiteral("https://vestla.example"), true},
        {"a page not trusted", QStringLiteral("https://other.example"), false},
        {"an opaque page", QStringLiteral("null"), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeService();
        Person->OnMessage = [&](TMessageKind Kind, const QString&) {
            EXPECT_EQ(Kind, TMessageKind::Error);
            // While this box is open, the same sender keeps failing: nothing stacks.
            for (int More = 0; More < 3; ++More)
                Service->ScanServerError(QStringLiteral("again"), C.Origin);
        };
        Service->ScanServerError(QStringLiteral("Value 'token' not found"), C.Origin);
        EXPECT_EQ(Messages(),
                  C.Shown ? QStringList{QStringLiteral(
                                "Eftirfarandi villa kom upp í skönnun: Value 'token' not found")}
                          : QStringList());
        // The next error, once the box is closed, is shown again.
        Person->OnMessage = {};
        Service->ScanServerError(QStringLiteral("later"), C.Origin);
        EXPECT_EQ(Messages().size(), C.Shown ? 2 : 0);
    }
}

TEST_F(ScanServiceTest, APortInUseIsToldToThePersonAndTheServiceLivesOnWithoutIt) {
    const quint16 Taken = Service->ScanServer()->ListeningPort();
    GetPrefs()->SetPort(Taken);
    auto Ui = std::make_unique<test::TRecordingScanUi>();
    const test::TRecordingScanUi& Second = *Ui;
    TScanService Other(TJobServices{GetLog(), GetPrefs(), GetAppFolder()}, std::move(Ui));
    Other.Start();
    const auto Told = Second.Messages();
    ASSERT_EQ(Told.size(), 1u);
    EXPECT_EQ(Told[0].first, TMessageKind::Error);
    EXPECT_TRUE(Told[0].second.contains(QString::number(Taken))) << Told[0].second.toStdString();
    EXPECT_FALSE(Other.ScanServer()->IsListening());
    EXPECT_TRUE(Other.Shutdown(std::chrono::seconds(20)));
}

// The end of the program, while a job waits in a question and a page long-polls it: the page
// is answered, the question closes, the server stops and the job thread ends, all well
// before the long-poll's own time would have run out.
TEST_F(ScanServiceTest, TheEndAnswersFollowersClosesWhatThePersonHasOpenAndStopsInOrder) {
    const QString Page = QStringLiteral("https://asked.example");
    bool ReleasedByTheEnd = false;
    MakeService([&](test::TRecordingScanUi& Ui) {
        // The user says yes just as the end comes.
        Ui.AnswerDespiteStop = true;
        Ui.OnClose = [&] {
            Held.Open();
        };
        Ui.OnAsk = [&](const QString&) {
            ReleasedByTheEnd = Held.Wait() && Person->Closed();
            return true;
        };
    });
    const test::THttpReply Command = Post(QStringLiteral("s"), Page);
    ASSERT_EQ(Command.Status, 200);
    const QString Id = QString::fromStdString(Command.Value("X-Vestla-Job").value_or(""));
    ASSERT_FALSE(Id.isEmpty());
    const QDeadlineTimer Asked(20000);
    while (Service->ScanQueue().Status(Id)->State != TJobState::Consent && !Asked.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Service->ScanQueue().Status(Id)->State, TJobState::Consent);

    // A page follows the job, for as long as the protocol lets it wait.
    const quint64 Revision = Service->ScanQueue().Status(Id)->Revision;
    const qint64 CallsBefore = Service->ScanServer()->Statistics().TotalCalls();
    test::THttpRequest Poll;
    Poll.Url = test::LoopbackUrl(Service->ScanServer()->ListeningPort(), false,
                                 "/jobs/" + Id.toStdString() +
                                     "?wait=25&after=" + std::to_string(Revision));
    Poll.Headers = {"Origin: " + Page.toStdString()};
    auto Polled = std::async(std::launch::async, [Poll] { return test::Send(Poll); });
    const QDeadlineTimer Arrived(20000);
    while (Service->ScanServer()->Statistics().TotalCalls() == CallsBefore && !Arrived.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const quint16 Port = Service->ScanServer()->ListeningPort();

    const auto Start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Service->Shutdown(std::chrono::seconds(20)));
    // A server stopped before the queue would have waited for the long-poll's 25 s.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
    const test::THttpReply Answer = Polled.get();
    EXPECT_EQ(Answer.Status, 200) << Answer.Error;
    EXPECT_TRUE(ReleasedByTheEnd);
    const TJobStatus Status = *Service->ScanQueue().Status(Id);
    EXPECT_EQ(Status.State, TJobState::Cancelled);
    // A yes that came with the end decides nothing.
    EXPECT_TRUE(GetPrefs()->GetTrustedOrigins().isEmpty());
    EXPECT_FALSE(PostTo(Port, QStringLiteral("after"), Page).Answered);
}

} // namespace
} // namespace vestla
