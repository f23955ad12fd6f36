#include "http_client.h"
#include "http_receiver.h"
#include "job_home.h"
#include "qstring_print.h"

#include "gui/dialogs.h"
#include "shell/main_form.h"
#include "sources/md5.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vestla {
namespace {

// Scan commands sent over HTTP to the real server of the main window; every job that runs
// scans from the SANE test device and uploads to a real web service.
class ScanQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        test::SetUpJobsIn(FHome);
        GetPrefs()->SetPort(0);
        FPreviousHook = Dialogs::SetMessageHook([this](TMessageKind Kind, const QString& Text) {
            (Kind == TMessageKind::Question ? Questions : Messages) << Text;
            return Answer;
        });
        MakeForm();
    }
    void MakeForm() {
        Form.reset();
        Form = std::make_unique<TMainForm>(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
        ASSERT_NE(Form->ScanServer()->ListeningPort(), 0);
    }
    void TearDown() override {
        Dialogs::SetMessageHook(FPreviousHook);
        Form.reset();
        ReleaseLoggingAndPrefs();
        qunsetenv("TMPDIR");
    }

    test::THttpReply Post(const QString& Session, const QString& Origin = QString()) {
        test::THttpRequest Request;
        Request.Method = "POST";
        Request.Url = test::LoopbackUrl(Form->ScanServer()->ListeningPort());
        Request.Headers = {"Content-Type: application/json"};
        if (!Origin.isEmpty())
            Request.Headers.push_back("Origin: " + Origin.toStdString());
        Request.Body = R"({"command":"scan","resturl":")" + FService.Url("/api") +
                       R"(","token":"abcdefgh12345678","session":")" + Session.toStdString() +
                       R"("})";
        return test::Send(Request);
    }

    // Runs the main loop until Uploads have arrived, or for a while when none is expected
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

    QTemporaryDir FHome;
    test::THttpReceiver FService;
    std::unique_ptr<TMainForm> Form;
    Dialogs::TMessageHook FPreviousHook;
    QStringList Questions;
    QStringList Messages;
    bool Answer = false;
};

TEST_F(ScanQueueTest, CommandsBecomeJobsOneAfterTheOtherInArrivalOrder) {
    for (const char* Session : {"s1", "s2", "s3"})
        ASSERT_EQ(Post(QString::fromLatin1(Session)).Status, 200);
    EXPECT_EQ(UploadedSessions(3), (std::vector<std::string>{"s1", "s2", "s3"}));
    // The web service has the last upload before the job has its answer: the job ends first.
    const QDeadlineTimer Deadline(20000);
    while (Form->ScanQueue().Busy() && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('\n')).toStdString();

    // A job never starts inside another: each begins after the one before has uploaded.
    // The window's server holds the logger too; only the last reference writes what is
    // still queued.
    Form.reset();
    ReleaseLoggingAndPrefs();
    QFile Log(
        QDir(FHome.path())
            .filePath(QStringLiteral("Documents/VestlaSkönnun/v1.2/scan_queue_tests.00.sc.log")));
    ASSERT_TRUE(Log.open(QIODevice::ReadOnly));
    QString Sequence;
    for (const QByteArray& Line : Log.readAll().split('\n')) {
        if (Line.contains("Byrja skönnun: "))
            Sequence += QLatin1Char('[');
        else if (Line.contains("Eftir kall result code: 200"))
            Sequence += QLatin1Char(']');
    }
    EXPECT_EQ(Sequence, QStringLiteral("[][][]"));
    SetupLogger();
    SetupPreferences();
}

TEST_F(ScanQueueTest, OnlyTrustedPagesAndLocalProgramsScan) {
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
        MakeForm();
        GetPrefs()->SetTrustedOrigins(C.Trusted);
        Questions.clear();
        Messages.clear();
        Answer = C.Answer;
        const size_t Before = FService.Requests().size();
        ASSERT_EQ(Post(QStringLiteral("s"), C.Origin).Status, 200);
        EXPECT_EQ(UploadedSessions(Before + 1, C.Scanned).size(), Before + (C.Scanned ? 1 : 0));
        EXPECT_EQ(Questions, C.Questions);
        EXPECT_EQ(GetPrefs()->GetTrustedOrigins(), C.TrustedAfter);
        EXPECT_EQ(Messages, C.Scanned
                                ? QStringList()
                                : QStringList{QStringLiteral("Skönnun hafnað fyrir ") + Page});
    }
}

TEST_F(ScanQueueTest, AnAllowedPageIsAskedAboutOnlyOnce) {
    Answer = true;
    const QString Page = QStringLiteral("http://localhost:8080");
    ASSERT_EQ(Post(QStringLiteral("s1"), Page).Status, 200);
    ASSERT_EQ(UploadedSessions(1).size(), 1u);
    ASSERT_EQ(Post(QStringLiteral("s2"), Page).Status, 200);
    EXPECT_EQ(UploadedSessions(2).size(), 2u);
    EXPECT_EQ(Questions.size(), 1);
}

// While a page is asked about, pages not trusted flood the port; a trusted page and a local
// program still get their scans in.
TEST_F(ScanQueueTest, PagesNotTrustedCannotLockOutATrustedPageOrALocalProgram) {
    const QString Trusted = QStringLiteral("https://vestla.example");
    GetPrefs()->SetTrustedOrigins(Trusted);
    // The question waits until the main loop runs, and the job with it.
    ASSERT_EQ(Post(QStringLiteral("asked"), QStringLiteral("https://asked.example")).Status, 200);
    struct Case {
        const char* Name;
        QString Origin;
        int Commands;
        std::vector<long> Statuses;
    };
    const std::vector<long> OneIn{200, 429, 429, 429, 429, 429, 429, 429};
    const Case Cases[] = {
        {"a page not trusted", QStringLiteral("https://a.flood.example"), 8, OneIn},
        {"a second", QStringLiteral("https://b.flood.example"), 8, OneIn},
        {"a third", QStringLiteral("https://c.flood.example"), 8, OneIn},
        {"a fourth", QStringLiteral("https://d.flood.example"), 8, OneIn},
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
    // The user says no to whatever is asked; the trusted page and the local program scan.
    EXPECT_EQ(UploadedSessions(2), (std::vector<std::string>{"a trusted page", "a local program"}));
    EXPECT_FALSE(Questions.isEmpty());
    // Nothing but the user's own "Nei" puts a box on the screen.
    EXPECT_EQ(Messages.size(), Questions.size());
}

TEST_F(ScanQueueTest, WithoutAScreenAnUnknownPageIsRefused) {
    Dialogs::SetMessageHook({});
    Dialogs::SetHeadless(true);
    MakeForm();
    ASSERT_EQ(Post(QStringLiteral("s1"), QStringLiteral("https://other.example")).Status, 200);
    EXPECT_TRUE(UploadedSessions(1, false).empty());
    EXPECT_TRUE(GetPrefs()->GetTrustedOrigins().isEmpty());
    Dialogs::SetHeadless(false);
}

} // namespace
} // namespace vestla
