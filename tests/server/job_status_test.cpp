// What a page learns of its job through the command server: the job's id in the scan reply,
// its status (at once, or once it changes), its cancelling, and the program's version; and
// that no other page learns anything of it.
#include "server/job_report.h"
#include "server/scan_server.h"

#include "http_client.h"
#include "qstring_print.h"
#include "raw_connection.h"
#include "wiring/setup.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

using test::LoopbackUrl;
using test::Send;
using test::THttpReply;

const QString Page = QStringLiteral("https://vestla.example");
const QString TrustedPage = QStringLiteral("https://traust.example");

// The jobs the server reports, set by the test.
class TJobs final : public IJobDirectory {
public:
    void Set(const TJobStatus& Status) {
        {
            std::lock_guard Lock(FMutex);
            FJobs[Status.Id] = Status;
        }
        FChanged.notify_all();
    }
    std::optional<TJobStatus> Status(const QString& Id, quint64 After,
                                     std::chrono::milliseconds Wait) override {
        ++Asked;
        std::unique_lock Lock(FMutex);
        if (!FJobs.count(Id))
            return std::nullopt;
        FChanged.wait_for(Lock, Wait, [&] { return FJobs[Id].Revision > After; });
        return FJobs[Id];
    }
    TCancel Cancel(const QString& Id) override {
        std::lock_guard Lock(FMutex);
        Cancelled.push_back(Id);
        return FJobs.count(Id) > 0 ? TCancel::Cancelled : TCancel::Unknown;
    }
    bool Busy() const override {
        ++Asked;
        return Running;
    }
    bool IsTrusted(const QString& Origin) const override { return Origin == TrustedPage; }
    std::vector<QString> CancelledSoFar() {
        std::lock_guard Lock(FMutex);
        return Cancelled;
    }

    std::atomic<bool> Running = false;
    // Statuses and the busy flag asked for so far.
    mutable std::atomic<int> Asked = 0;

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::map<QString, TJobStatus> FJobs;
    std::vector<QString> Cancelled;
};

// The scanners the server lists, set by the test.
class TScanners final : public IScannerDirectory {
public:
    std::vector<TScannerCapabilities> KnownScanners(bool& Searched) override {
        std::lock_guard Lock(FMutex);
        ++FAsked;
        Searched = FSearched;
        return FList;
    }
    void Set(std::vector<TScannerCapabilities> List, bool Searched) {
        std::lock_guard Lock(FMutex);
        FList = std::move(List);
        FSearched = Searched;
        FAsked = 0;
    }
    int Asked() {
        std::lock_guard Lock(FMutex);
        return FAsked;
    }

private:
    std::mutex FMutex;
    std::vector<TScannerCapabilities> FList;
    bool FSearched = false;
    int FAsked = 0;
};

TJobStatus Job(const QString& Id, TJobState State, const QString& Origin = Page) {
    TJobStatus Status;
    Status.Id = Id;
    Status.Origin = Origin;
    Status.State = State;
    Status.Queued = QDateTime(QDate(2026, 12, 13), QTime(9, 30), Qt::UTC);
    Status.Revision = 3;
    return Status;
}

QJsonObject Json(const std::string& Body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Body)).object();
}

class JobStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server = std::make_unique<TScanServer>(GetLog(), 0);
        Server->SetJobDirectory(&Jobs);
        Server->SetScannerDirectory(&Scanners);
        Server->SetOnScanCommand([this](const TScanCommand& Command) {
            ++Commands;
            std::lock_guard Lock(OriginLock);
            LastOrigin = Command.Origin;
            return TEnqueueResult{.Queued = QueueAccepts, .JobId = QStringLiteral("0123abcd")};
        });
        Server->SetOnError([this](const QString&, const QString&) { ++ErrorsTold; });
        Server->StartServer();
    }
    void TearDown() override { Server->StopServer(); }

    // Extra: more header lines ("Sec-Fetch-Site: cross-site").
    THttpReply Get(const std::string& Path, const QString& Origin = Page,
                   const std::vector<std::string>& Extra = {}) {
        return Request("GET", Path, Origin, Extra);
    }
    THttpReply Request(const std::string& Method, const std::string& Path, const QString& Origin,
                       const std::vector<std::string>& Extra = {}) {
        std::vector<std::string> Headers = Extra;
        if (!Origin.isEmpty())
            Headers.push_back("Origin: " + Origin.toStdString());
        return Send({Method, LoopbackUrl(Server->ListeningPort(), false, Path), Headers});
    }

    // The whole reply, status line and headers included, of a GET with that Origin.
    std::string RawGet(const std::string& Path, const QString& Origin,
                       const std::vector<std::string>& Extra = {}) {
        test::TRawConnection Client(Server->ListeningPort());
        std::string Head = "GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!Origin.isEmpty())
            Head += "Origin: " + Origin.toStdString() + "\r\n";
        for (const std::string& Line : Extra)
            Head += Line + "\r\n";
        EXPECT_TRUE(Client.Send(Head + "\r\n"));
        return Client.ReadUntilClosed(std::chrono::seconds(10));
    }

    TJobs Jobs;
    TScanners Scanners;
    std::unique_ptr<TScanServer> Server;
    std::atomic<bool> QueueAccepts = true;
    // Commands handed over (and who sent the last one), and errors told on the main thread.
    std::atomic<int> Commands = 0;
    std::mutex OriginLock;
    QString LastOrigin;
    int ErrorsTold = 0;
};

// A browser sends these with every request, an <img> or a link without Origin too.
const std::vector<std::string> FromAnImage = {"Sec-Fetch-Site: cross-site",
                                              "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image"};
const std::vector<std::string> FromTheSameSite = {"Sec-Fetch-Site: same-origin"};
const std::vector<std::string> TypedAddress = {"Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate"};
const std::vector<std::string> InLowerCase = {"sec-fetch-dest: empty"};

TEST(JobReport, EachStateAsThePageReadsIt) {
    struct Case {
        TJobState State;
        TJobState Stage;
        const char* Name;
        const char* StageName;
    };
    const Case Cases[] = {
        {TJobState::Waiting, TJobState::Waiting, "waiting", "waiting"},
        {TJobState::Consent, TJobState::Waiting, "consent", "consent"},
        {TJobState::ChoosingSource, TJobState::Waiting, "choosing", "choosing"},
        {TJobState::Scanning, TJobState::Waiting, "scanning", "scanning"},
        {TJobState::Reviewing, TJobState::Waiting, "reviewing", "reviewing"},
        {TJobState::Uploading, TJobState::Waiting, "uploading", "uploading"},
        {TJobState::Done, TJobState::Uploading, "done", "uploading"},
        {TJobState::Failed, TJobState::Scanning, "failed", "scanning"},
        {TJobState::Refused, TJobState::Consent, "refused", "consent"},
        {TJobState::Cancelled, TJobState::Waiting, "cancelled", "waiting"},
        {TJobState::Cancelled, TJobState::Reviewing, "cancelled", "reviewing"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TJobStatus Status = Job(QStringLiteral("j1"), C.State);
        Status.Stage = C.Stage;
        Status.Pages = 4;
        Status.UploadStatus = 500;
        Status.Message = QStringLiteral("Engin síða var skönnuð");
        Status.Reason =
            C.State == TJobState::Failed ? TFailureReason::Jammed : TFailureReason::None;
        const QJsonObject Report = Json(JobReport(Status).toStdString());
        EXPECT_EQ(Report.value(u"id").toString(), QStringLiteral("j1"));
        EXPECT_EQ(Report.value(u"state").toString(), QString::fromLatin1(C.Name));
        EXPECT_EQ(Report.value(u"stage").toString(), QString::fromLatin1(C.StageName));
        EXPECT_EQ(Report.value(u"pages").toInt(), 4);
        EXPECT_EQ(Report.value(u"uploadStatus").toInt(), 500);
        EXPECT_EQ(Report.value(u"message").toString(), Status.Message);
        EXPECT_EQ(Report.value(u"reason").toString(),
                  C.State == TJobState::Failed ? QStringLiteral("jammed") : QString());
        EXPECT_EQ(Report.value(u"queued").toString(), QStringLiteral("2026-12-13T09:30:00.000Z"));
        EXPECT_TRUE(Report.value(u"started").isNull());
        EXPECT_EQ(Report.value(u"revision").toInt(), 3);
        // Who started it is the program's business, not the page's.
        EXPECT_FALSE(Report.contains(u"origin"));
    }
}

// What the job scanned with, once known, and whether the page's own settings were set aside.
TEST(JobReport, TellsWhatTheJobScannedWith) {
    struct Case {
        const char* Name;
        std::optional<TAppliedOptions> Applied;
        bool OptionsIgnored;
        const char* AppliedJson;
    };
    const Case Cases[] = {
        {"not yet known", std::nullopt, false, "null"},
        {"grey from the feeder on both sides",
         TAppliedOptions{150, TScanMode::Gray, TPaperSource::Feeder, true}, false,
         R"({"resolution":150,"mode":"gray","source":"feeder","duplex":true})"},
        {"the user's settings instead of the page's",
         TAppliedOptions{300, TScanMode::Color, TPaperSource::Flatbed, false}, true,
         R"({"resolution":300,"mode":"color","source":"flatbed","duplex":false})"},
        {"black and white, no resolution told",
         TAppliedOptions{0, TScanMode::BlackWhite, TPaperSource::Auto, false}, false,
         R"({"resolution":0,"mode":"bw","source":"auto","duplex":false})"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TJobStatus Status = Job(QStringLiteral("j1"), TJobState::Scanning);
        Status.Applied = C.Applied;
        Status.OptionsIgnored = C.OptionsIgnored;
        const QJsonObject Report = Json(JobReport(Status).toStdString());
        const QJsonValue Expected =
            C.Applied ? QJsonValue(Json(C.AppliedJson)) : QJsonValue(QJsonValue::Null);
        EXPECT_EQ(Report.value(u"applied"), Expected);
        EXPECT_TRUE(Report.value(u"optionsIgnored").isBool());
        EXPECT_EQ(Report.value(u"optionsIgnored").toBool(), C.OptionsIgnored);
    }
}

// The scanners are listed to a local program and to pages the user trusts; any other page is
// answered as for a path the program does not serve, byte for byte, and causes no search.
TEST_F(JobStatusTest, ScannersAreListedOnlyToThoseTheUserTrusts) {
    TScannerCapabilities Usb;
    Usb.Name = QStringLiteral("Canon \"LiDE\" 300 \\ skanni\u0001 á borði");
    Usb.Sources = {TPaperSource::Flatbed};
    Usb.Modes = {TScanMode::Color, TScanMode::Gray, TScanMode::BlackWhite};
    Usb.Resolutions = {75, 150, 300, 600};
    TScannerCapabilities Office;
    Office.Name = QStringLiteral("Skrifstofa");
    Office.Network = true;
    Office.Sources = {TPaperSource::Feeder, TPaperSource::Flatbed};
    Office.Modes = {TScanMode::Color, TScanMode::Gray};
    Office.Resolutions = {75, 150, 200, 300, 600};
    Office.Duplex = true;
    const QJsonObject Listed = Json(R"({"searched":true,"scanners":[)"
                                    R"({"name":"Canon \"LiDE\" 300 \\ skanni\u0001 á borði",)"
                                    R"("kind":"scanner","sources":["flatbed"],)"
                                    R"("modes":["color","gray","bw"],)"
                                    R"("resolutions":[75,150,300,600],"duplex":false},)"
                                    R"({"name":"Skrifstofa","kind":"network",)"
                                    R"("sources":["feeder","flatbed"],"modes":["color","gray"],)"
                                    R"("resolutions":[75,150,200,300,600],"duplex":true}]})");
    const QJsonObject NotSearched = Json(R"({"searched":false,"scanners":[]})");

    struct Case {
        const char* Name;
        QString Origin;
        bool Searched;
        // The answer's JSON; none for the answer of an unknown path.
        std::optional<QJsonObject> Answer;
        std::vector<std::string> Extra = {};
    };
    const Case Cases[] = {
        {"a local program, the list found", QString(), true, Listed},
        {"a trusted page, the list found", TrustedPage, true, Listed},
        {"a trusted page, before the first search", TrustedPage, false, NotSearched},
        {"a page not trusted", Page, true, std::nullopt},
        {"a look-alike of the trusted page", TrustedPage + QStringLiteral(".evil"), true,
         std::nullopt},
        {"an opaque origin", QStringLiteral("null"), true, std::nullopt},
        {"an image of another site, without Origin", QString(), true, std::nullopt, FromAnImage},
        {"a link of the same site, without Origin", QString(), true, std::nullopt, FromTheSameSite},
        {"an address typed in a browser", QString(), true, std::nullopt, TypedAddress},
        {"a fetch header in lower case", QString(), true, std::nullopt, InLowerCase},
        {"a trusted page with its fetch headers", TrustedPage, true, Listed, FromTheSameSite},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Scanners.Set(C.Searched ? std::vector{Usb, Office} : std::vector<TScannerCapabilities>{},
                     C.Searched);
        if (!C.Answer) {
            const std::string Unknown = RawGet("/nothing-here", C.Origin, C.Extra);
            EXPECT_TRUE(Unknown.starts_with("HTTP/1.1 200 ")) << Unknown;
            EXPECT_EQ(RawGet("/scanners", C.Origin, C.Extra), Unknown);
            EXPECT_EQ(Scanners.Asked(), 0);
            continue;
        }
        const THttpReply Reply = Get("/scanners", C.Origin, C.Extra);
        EXPECT_EQ(Reply.Status, 200);
        EXPECT_EQ(Reply.Value("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(Reply.Value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(Json(Reply.Body), *C.Answer) << Reply.Body;
        EXPECT_EQ(Scanners.Asked(), 1);
    }
}

TEST_F(JobStatusTest, AScanReplyNamesItsJobForScriptsToRead) {
    const std::string Command =
        R"({"command":"scan","resturl":"http://vefur.example/api","token":"t-123456","session":"s"})";
    THttpReply Reply = Send({"POST",
                             LoopbackUrl(Server->ListeningPort()),
                             {"Content-Type: application/json", "Origin: " + Page.toStdString()},
                             Command});
    EXPECT_EQ(Reply.Status, 200);
    EXPECT_EQ(Reply.Body, "{}");
    EXPECT_EQ(Reply.Value("X-Vestla-Job"), "0123abcd");
    EXPECT_EQ(Reply.Value("Access-Control-Expose-Headers"), "X-Vestla-Job");

    QueueAccepts = false;
    Reply = Send({"POST",
                  LoopbackUrl(Server->ListeningPort()),
                  {"Content-Type: application/json"},
                  Command});
    EXPECT_EQ(Reply.Status, 429);
    EXPECT_FALSE(Reply.Value("X-Vestla-Job").has_value());
}

TEST_F(JobStatusTest, OnlyThePageThatStartedAJobSeesIt) {
    Jobs.Set(Job(QStringLiteral("pagejob"), TJobState::Scanning));
    Jobs.Set(Job(QStringLiteral("localjob"), TJobState::Done, QString()));
    Jobs.Set(Job(QStringLiteral("unknownpagejob"), TJobState::Done, QStringLiteral("null")));
    struct Case {
        const char* Name;
        std::string Path;
        QString Origin;
        int Status;
        std::vector<std::string> Extra = {};
    };
    const Case Cases[] = {
        {"the page's own job", "/jobs/pagejob", Page, 200},
        {"a local program's job, read by a browser without Origin", "/jobs/localjob", QString(),
         404, FromAnImage},
        {"a job of a page of unknown origin, read by another such", "/jobs/unknownpagejob",
         QString(), 200, FromTheSameSite},
        {"another page", "/jobs/pagejob", QStringLiteral("https://other.example"), 404},
        {"a look-alike page", "/jobs/pagejob", Page + QStringLiteral(".evil"), 404},
        {"no origin", "/jobs/pagejob", QString(), 404},
        {"a local program's job, read locally", "/jobs/localjob", QString(), 200},
        {"a local program's job, read by a page", "/jobs/localjob", Page, 404},
        {"unknown id", "/jobs/nosuchjob", Page, 404},
        {"no id", "/jobs/", Page, 404},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const THttpReply Reply = Get(C.Path, C.Origin, C.Extra);
        EXPECT_EQ(Reply.Status, C.Status);
        // Cross-origin pages may read the answer, whichever it is.
        EXPECT_EQ(Reply.Value("Access-Control-Allow-Origin"), "*");
        if (C.Status == 404)
            EXPECT_EQ(Reply.Body, R"({"error":"unknown job"})");
        else
            EXPECT_FALSE(Json(Reply.Body).value(u"state").toString().isEmpty());
    }
}

TEST_F(JobStatusTest, APageCancelsOnlyItsOwnJob) {
    Jobs.Set(Job(QStringLiteral("pagejob"), TJobState::Scanning));
    EXPECT_EQ(Request("DELETE", "/jobs/pagejob", QStringLiteral("https://other.example")).Status,
              404);
    EXPECT_TRUE(Jobs.CancelledSoFar().empty());
    const THttpReply Reply = Request("DELETE", "/jobs/pagejob", Page);
    EXPECT_EQ(Reply.Status, 202);
    EXPECT_EQ(Jobs.CancelledSoFar(), std::vector<QString>{QStringLiteral("pagejob")});
}

TEST_F(JobStatusTest, AFollowerGetsTheNextChangeWithoutAskingAgain) {
    TJobStatus Status = Job(QStringLiteral("j"), TJobState::Scanning);
    Jobs.Set(Status);
    // Without "after" the answer comes at once.
    EXPECT_EQ(Json(Get("/jobs/j?wait=20").Body).value(u"revision").toInt(), 3);
    std::thread Scanner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Status.Pages = 1;
        Status.Revision = 4;
        Jobs.Set(Status);
    });
    const QJsonObject Next = Json(Get("/jobs/j?wait=20&after=3").Body);
    Scanner.join();
    EXPECT_EQ(Next.value(u"revision").toInt(), 4);
    EXPECT_EQ(Next.value(u"pages").toInt(), 1);
}

// RFC 9112: a target in absolute form asks for what its path does.
TEST_F(JobStatusTest, AnHttpAddressAsTargetAsksForItsPath) {
    Jobs.Set(Job(QStringLiteral("pagejob"), TJobState::Scanning));
    const std::string Port = std::to_string(Server->ListeningPort());
    struct Case {
        std::string RequestLine;
        int Status;
        std::string InBody;
    };
    const Case Cases[] = {
        {"GET http://127.0.0.1:" + Port + "/version HTTP/1.1", 200, R"("program":"VestlaRozedu")"},
        {"GET HTTP://LOCALHOST:" + Port + "/jobs/pagejob?wait=0 HTTP/1.1", 200,
         R"("id":"pagejob")"},
        {"GET http://127.0.0.1/jobs/nosuchjob HTTP/1.1", 404, R"({"error":"unknown job"})"},
        {"DELETE http://[::1]:" + Port + "/jobs/pagejob HTTP/1.1", 202, "{}"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.RequestLine);
        test::TRawConnection Client(Server->ListeningPort());
        ASSERT_TRUE(Client.Send(
            C.RequestLine + "\r\nHost: 127.0.0.1\r\nOrigin: " + Page.toStdString() + "\r\n\r\n"));
        const std::string Reply = Client.ReadUntilClosed(std::chrono::seconds(10));
        EXPECT_TRUE(Reply.starts_with("HTTP/1.1 " + std::to_string(C.Status) + " ")) << Reply;
        const std::size_t Body = Reply.find("\r\n\r\n");
        ASSERT_NE(Body, std::string::npos) << Reply;
        EXPECT_NE(Reply.find(C.InBody, Body), std::string::npos) << Reply;
    }
}

// Another page learns nothing of a job from how long the answer takes: it is told at once,
// as for an id nobody knows, and never waits for the job to change.
TEST_F(JobStatusTest, AnotherOriginIsAnsweredAtOnceAndNeverWaits) {
    Jobs.Set(Job(QStringLiteral("pagejob"), TJobState::Scanning));
    struct Case {
        const char* Name;
        QString Origin;
    };
    const Case Cases[] = {
        {"another page", QStringLiteral("https://other.example")},
        {"a local program", QString()},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto Start = std::chrono::steady_clock::now();
        const THttpReply Reply = Get("/jobs/pagejob?wait=20&after=3", C.Origin);
        const auto Took = std::chrono::steady_clock::now() - Start;
        EXPECT_EQ(Reply.Status, 404);
        EXPECT_EQ(Reply.Body, R"({"error":"unknown job"})");
        // The wait asked for is 20 s; far less shows it was never begun.
        EXPECT_LT(Took, std::chrono::seconds(10));
    }
}

// Whether a scan runs is told only to those who could start one without asking: a local
// program and a page the user trusts. Every other page gets the version alone.
TEST_F(JobStatusTest, VersionTellsWhetherTheProgramIsBusyOnlyToThoseItTrusts) {
    struct Case {
        const char* Name;
        QString Origin;
        bool ToldBusy;
        std::vector<std::string> Extra = {};
    };
    const Case Cases[] = {
        {"a local program", QString(), true},
        {"a trusted page", TrustedPage, true},
        {"a page not trusted", Page, false},
        {"an opaque origin", QStringLiteral("null"), false},
        {"an image of another site, without Origin", QString(), false, FromAnImage},
        {"a link of the same site, without Origin", QString(), false, FromTheSameSite},
        {"an address typed in a browser", QString(), false, TypedAddress},
        {"a fetch header in lower case", QString(), false, InLowerCase},
        {"a trusted page with its fetch headers", TrustedPage, true, FromTheSameSite},
    };
    for (const bool Busy : {false, true}) {
        Jobs.Running = Busy;
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + (Busy ? ", busy" : ", idle"));
            const THttpReply Reply = Get("/version", C.Origin, C.Extra);
            EXPECT_EQ(Reply.Status, 200);
            EXPECT_EQ(Reply.Value("Access-Control-Allow-Origin"), "*");
            const QJsonObject Version = Json(Reply.Body);
            EXPECT_EQ(Version.value(u"program").toString(), QStringLiteral("VestlaRozedu"));
            EXPECT_EQ(Version.value(u"version").toString(), QStringLiteral(VESTLA_VERSION_TEXT));
            EXPECT_EQ(Version.value(u"api").toInt(), 2);
            EXPECT_EQ(Version.contains(u"busy"), C.ToldBusy);
            if (C.ToldBusy) {
                EXPECT_EQ(Version.value(u"busy").toBool(), Busy);
            }
        }
    }
}

// What curl got: the status and head of the reply, and its body.
struct TCurlReply {
    int Status = 0;
    std::string Head;
    std::string Body;
};

// One request with curl, run as the user "nobody" (setpriv) or as this user: a program of
// another user of the computer, or one of this user's.
TCurlReply CurlAs(bool Nobody, const std::string& Method, const std::string& Url,
                  const std::vector<std::string>& Headers, const std::optional<std::string>& Body) {
    QStringList Arguments;
    if (Nobody)
        Arguments << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                  << QStringLiteral("--clear-groups") << QStringLiteral("curl");
    Arguments << QStringLiteral("-sS") << QStringLiteral("-i") << QStringLiteral("-g")
              << QStringLiteral("--noproxy") << QStringLiteral("*") << QStringLiteral("--max-time")
              << QStringLiteral("20") << QStringLiteral("-X") << QString::fromStdString(Method);
    for (const std::string& Line : Headers)
        Arguments << QStringLiteral("-H") << QString::fromStdString(Line);
    if (Body)
        Arguments << QStringLiteral("--data-binary") << QStringLiteral("@-");
    Arguments << QString::fromStdString(Url);
    QProcess Curl;
    Curl.start(Nobody ? QStringLiteral("setpriv") : QStringLiteral("curl"), Arguments);
    EXPECT_TRUE(Curl.waitForStarted(10000));
    if (Body)
        Curl.write(QByteArray::fromStdString(*Body));
    Curl.closeWriteChannel();
    EXPECT_TRUE(Curl.waitForFinished(30000));
    const std::string Output = Curl.readAllStandardOutput().toStdString();
    TCurlReply Reply;
    const std::size_t HeadEnd = Output.find("\r\n\r\n");
    Reply.Head = Output.substr(0, HeadEnd);
    if (HeadEnd != std::string::npos)
        Reply.Body = Output.substr(HeadEnd + 4);
    if (Output.starts_with("HTTP/1.1 "))
        Reply.Status = std::atoi(Output.c_str() + 9);
    return Reply;
}

// Another user of the computer reaches the loopback port too: whatever it asks, its program
// gets one refusal, and nothing else happens (no job, no status, no scanner list, no busy
// flag, no error told). This user's program, asking the same, is served.
TEST_F(JobStatusTest, AnotherUsersProgramIsRefusedEverythingAndNothingHappens) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a client of another user is made with setpriv, which needs root";
    Jobs.Set(Job(QStringLiteral("pagejob"), TJobState::Scanning));
    Jobs.Running = true;
    const std::string Command =
        R"({"command":"scan","resturl":"http://vefur.example/api","token":"t-123456","session":"s"})";
    const std::string FromPage = "Origin: " + Page.toStdString();
    struct Case {
        const char* Name;
        std::string Method;
        std::string Path;
        std::vector<std::string> Headers;
        std::optional<std::string> Body;
        // What this user's program gets.
        int OwnStatus;
    };
    const Case Cases[] = {
        {"a scan command", "POST", "/", {"Content-Type: application/json"}, Command, 200},
        {"a command that cannot be read", "POST", "/", {"Content-Type: text/plain"}, "x", 200},
        {"the version", "GET", "/version", {}, std::nullopt, 200},
        {"a job's status", "GET", "/jobs/pagejob", {FromPage}, std::nullopt, 200},
        {"a job's cancel", "DELETE", "/jobs/pagejob", {FromPage}, std::nullopt, 202},
        {"the scanners", "GET", "/scanners", {}, std::nullopt, 200},
        {"a preflight",
         "OPTIONS",
         "/",
         {FromPage, "Access-Control-Request-Method: POST",
          "Access-Control-Request-Private-Network: true"},
         std::nullopt,
         200},
        {"an unknown path", "GET", "/hvar", {}, std::nullopt, 200},
    };
    for (const bool IPv6 : {false, true}) {
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + (IPv6 ? ", IPv6" : ", IPv4"));
            const TCurlReply Reply =
                CurlAs(true, C.Method, LoopbackUrl(Server->ListeningPort(), IPv6, C.Path),
                       C.Headers, C.Body);
            EXPECT_EQ(Reply.Status, 403) << Reply.Head;
            EXPECT_EQ(Reply.Body, R"({"error":"another user"})");
            EXPECT_EQ(Reply.Head.find("Access-Control-"), std::string::npos) << Reply.Head;
            EXPECT_EQ(Reply.Head.find("X-Vestla-Job"), std::string::npos) << Reply.Head;
            QCoreApplication::sendPostedEvents();
        }
    }
    EXPECT_EQ(Commands, 0);
    EXPECT_EQ(ErrorsTold, 0);
    EXPECT_EQ(Jobs.Asked, 0);
    EXPECT_TRUE(Jobs.CancelledSoFar().empty());
    EXPECT_EQ(Scanners.Asked(), 0);
    EXPECT_EQ(Server->Statistics().TotalCalls(), 0);

    for (const bool IPv6 : {false, true}) {
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + ", this user" + (IPv6 ? ", IPv6" : ", IPv4"));
            const TCurlReply Reply =
                CurlAs(false, C.Method, LoopbackUrl(Server->ListeningPort(), IPv6, C.Path),
                       C.Headers, C.Body);
            EXPECT_EQ(Reply.Status, C.OwnStatus) << Reply.Head;
            // The error of a command that cannot be read is told on this thread.
            QCoreApplication::sendPostedEvents();
        }
    }
    EXPECT_EQ(Commands, 2);
    EXPECT_EQ(ErrorsTold, 2);
    EXPECT_GT(Jobs.Asked, 0);
}

} // namespace
} // namespace vestla
