// The program without a screen, made as main() makes it, inside a program whose QApplication
// would let it make widgets and windows: through a whole run it makes none.
#include "http_client.h"
#include "job_home.h"

#include "service/headless_service.h"
#include "service/scan_service.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <atomic>
#include <gtest/gtest.h>

namespace vestla {
namespace {

TEST(HeadlessProgram, MakesNoWidgetAndNoWindow) {
    QTemporaryDir Home;
    ASSERT_TRUE(Home.isValid());
    test::SetUpJobsIn(Home);
    GetPrefs()->SetPort(0);
    ASSERT_TRUE(QApplication::allWidgets().isEmpty());
    {
        const std::unique_ptr<TScanService> Service =
            StartHeadlessService(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
        const quint16 Port = Service->ScanServer()->ListeningPort();
        ASSERT_NE(Port, 0);

        // What the person would see of a run: a scan shown and opened (the tray's test
        // scan), a page asked about, a command that cannot be read.
        std::atomic<bool> Scanned = false;
        TScanRequest TestScan;
        TestScan.Kind = TScanRequest::TKind::TrayTest;
        TestScan.OnEnd = [&Scanned](const TJobStatus& Status, const QString&) {
            Scanned = Status.State == TJobState::Done;
        };
        ASSERT_TRUE(Service->ScanQueue().Enqueue(std::move(TestScan)).Queued);
        test::THttpRequest Page;
        Page.Method = "POST";
        Page.Url = test::LoopbackUrl(Port);
        Page.Headers = {"Content-Type: application/json", "Origin: https://other.example"};
        Page.Body = R"({"command":"scan","resturl":"http://127.0.0.1:9/api",)"
                    R"("token":"abcdefgh12345678","session":"s"})";
        const std::optional<std::string> PageJob = test::Send(Page).Value("X-Vestla-Job");
        ASSERT_TRUE(PageJob);
        test::THttpRequest Broken = Page;
        Broken.Headers = {"Content-Type: application/json"};
        Broken.Body = R"({"command":"scan"})";
        EXPECT_EQ(test::Send(Broken).Status, 200);

        const QString PageJobId = QString::fromStdString(*PageJob);
        const QDeadlineTimer Deadline(60000);
        const auto Ended = [&] {
            return !Service->ScanQueue().Busy() &&
                   IsFinal(Service->ScanQueue().Status(PageJobId)->State);
        };
        while (!Ended() && !Deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The server's error reaches the person through the event loop.
        for (int Round = 0; Round < 10; ++Round)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(Scanned);
        EXPECT_EQ(Service->ScanQueue().Status(PageJobId)->State, TJobState::Refused);
        EXPECT_TRUE(Service->Shutdown(std::chrono::seconds(20)));
    }
    EXPECT_TRUE(QApplication::allWidgets().isEmpty());
    EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());

    // The person saw them all, as lines of the log.
    ReleaseLoggingAndPrefs();
    const auto LogOf = [&Home](const char* Tag) {
        QFile Log(QDir(Home.path())
                      .filePath(QStringLiteral("Documents/VestlaSkönnun/v1.2/"
                                               "headless_program_tests.00.%1.log")
                                    .arg(QLatin1String(Tag))));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly)) << Tag;
        return QString::fromUtf8(Log.readAll());
    };
    const QString Sc = LogOf("sc");
    // Nobody can be asked: refused at once, and said so.
    EXPECT_FALSE(Sc.contains(QStringLiteral("Vefsíðan https://other.example vill skanna")));
    EXPECT_TRUE(Sc.contains(QStringLiteral("Skönnun hafnað fyrir https://other.example: "
                                           "forritið keyrir án skjás")));
    EXPECT_TRUE(LogOf("ss").contains(QStringLiteral("Eftirfarandi villa kom upp í skönnun: ")));
    qunsetenv("TMPDIR");
}

} // namespace
} // namespace vestla
