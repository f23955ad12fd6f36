#include "upload/upload.h"

#include "common/errors.h"
#include "common/module_path.h"
#include "common/secret_text.h"
#include "http_receiver.h"
#include "https_receiver.h"
#include "qstring_print.h"
#include "upload/identity.h"
#include "wiring/setup.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;
using test::TAnswer;
using test::THttpReceiver;
using test::TReceivedRequest;

using test::Q;

// Short limits, so that each of them ends a stuck upload within seconds.
const TRestTimeLimits ShortLimits{.Connect = std::chrono::seconds(2),
                                  .ProgressWindow = std::chrono::seconds(2),
                                  .OverallBase = std::chrono::seconds(10)};

// The real logger and preferences under a HOME of the test's own, a PDF to send and a web
// service that receives it.
class SendaSkraTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid() && FFolder.isValid());
        FOldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(FHome.path()));
        SetupLogger();
        SetupPreferences();
        FPdf = FFolder.filePath(u"DUVIR_4242.pdf"_s);
        QFile File(FPdf);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
    }

    void TearDown() override {
        ReleaseLoggingAndPrefs();
        qputenv("HOME", FOldHome);
    }

    // Sends FPdf; returns the message of the exception, if any.
    std::optional<QString> Send(const QString& Url,
                                const std::vector<std::string>& MachineIds = MachineIdFiles()) {
        return Send(Url, FToken, FSessionId, MachineIds);
    }
    std::optional<QString> Send(const QString& Url, const QString& Token, const QString& SessionId,
                                const std::vector<std::string>& MachineIds = MachineIdFiles()) {
        try {
            FStatus = SendaSkra(Url, Token, SessionId, FPdf,
                                {.Log = GetLog(), .MachineIdFiles = MachineIds});
            return std::nullopt;
        } catch (const EVestlaError& Error) {
            return Error.Message();
        }
    }

    // Ends the logger, so everything queued is written, and returns the whole "sc" log.
    QByteArray ScLogFile() {
        ReleaseLoggingAndPrefs();
        QFile Log(GetAppFolder() + u'/' + QFileInfo(GetModulePath()).completeBaseName() +
                  u".00.sc.log"_s);
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly)) << Log.fileName().toStdString();
        return Log.readAll();
    }

    // The messages of an "sc" log in order, without time, thread, level and tag.
    static QStringList LogMessages(const QByteArray& Log) {
        QStringList Messages;
        for (QString Line : QString::fromUtf8(Log).split(u"\r\n"_s, Qt::SkipEmptyParts)) {
            const qsizetype Start = Line.indexOf(u"] "_s);
            if (Start < 0 || !Line.endsWith(u" [sc]"_s))
                continue;
            Line.chop(5);
            Messages << Line.mid(Start + 2);
        }
        return Messages;
    }

    // Removes the "sc" log and starts the logger and preferences anew, for the next row.
    void FreshLog() {
        QFile::remove(GetAppFolder() + u'/' + QFileInfo(GetModulePath()).completeBaseName() +
                      u".00.sc.log"_s);
        SetupLogger();
        SetupPreferences();
    }

    QStringList InputLines() const {
        return {u"Byrja SendaSkra"_s, u"Url: "_s + Q(FReceiver.Url()), u"Token: ****5678"_s,
                u"SessionId: "_s + MaskSecret(FSessionId), u"FileName: "_s + FPdf};
    }

    QTemporaryDir FHome;
    QTemporaryDir FFolder;
    QByteArray FOldHome;
    QString FPdf;
    QString FToken = u"leyndo-Mál&tákn=12345678"_s;
    QString FSessionId = u"lota 7&a=b"_s;
    // What the last successful upload returned.
    int FStatus = 0;
    THttpReceiver FReceiver;
};

TEST_F(SendaSkraTest, SendsThePdfWithTheIdentity) {
    FReceiver.Answer({201, "ok"});
    EXPECT_EQ(Send(Q(FReceiver.Url("/vefur/"))), std::nullopt);
    EXPECT_EQ(FStatus, 201);

    const std::vector<TReceivedRequest> Requests = FReceiver.Requests();
    ASSERT_EQ(Requests.size(), 1u);
    const TReceivedRequest& Got = Requests[0];
    EXPECT_EQ(Got.Method, "POST");
    EXPECT_EQ(Got.Path, "/vefur/upload");
    const QString Query = u"filename=DUVIR_4242.pdf&pkg=&accessid=lota%207%26a%3Db&csid="_s +
                          GetComputerSid() + u"&usid="_s + GetCurrentUserSid() + u"&ver="_s +
                          GetFileVersionStr();
    EXPECT_EQ(Q(Got.Query), Query);
    EXPECT_EQ(Got.HeaderValues("Authorization"),
              std::vector<std::string>{"Bearer " + FToken.toStdString()});
    EXPECT_EQ(Got.HeaderValues("Content-Type"), std::vector<std::string>{"application/pdf"});
    QFile Pdf(FPdf);
    ASSERT_TRUE(Pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromStdString(Got.Body), Pdf.readAll());
}

// nginx's own page for a 502, as nginx/1.18 sends it.
const std::string Nginx502 =
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
    "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx/1.18.0 "
    "(Ubuntu)</center>\r\n</body>\r\n</html>\r\n";

const QString TryLater = u"Reyndu aftur síðar; ef það gengur ekki, hafðu samband við "
                         u"rekstraraðila vefþjónustunnar."_s;

QString ServiceFailed(int Status) {
    return u"Villa hjá vefþjónustunni (HTTP-staða "_s + QString::number(Status) +
           u"). Óvíst er hvort skjalið barst. "_s + TryLater;
}

QString LoginRefused(int Status) {
    return u"Vefþjónustan samþykkti ekki innskráninguna (HTTP-staða "_s + QString::number(Status) +
           u") og tók ekki við skjalinu. Skráðu þig aftur inn á vefsíðuna og skannaðu aftur."_s;
}

TEST_F(SendaSkraTest, StatusFromThreeHundredIsAnError) {
    // A page far longer than what the message shows, different at every position.
    std::string LongPage = "<!DOCTYPE html><html><head><title>500</title></head><body>";
    for (int Line = 0; LongPage.size() < 5000; ++Line)
        LongPage += "<p>Villa í línu " + std::to_string(Line) + "</p>\n";
    const QString Failed = u"Ekki tókst að senda inn skannað skjal, villunúmer: "_s;
    const std::string Html = "text/html; charset=utf-8";
    const std::string Json = "application/json";
    using enum TUploadError;
    struct Case {
        int Status;
        std::string Body;
        std::string ContentType;
        std::optional<QString> Message;
        TUploadError Error = None;
    };
    const Case Cases[] = {
        {200, "", Html, std::nullopt},
        {201, "búið", Html, std::nullopt},
        {299, LongPage, Html, std::nullopt},
        {300, "", Html, Failed + u"300, villutexti: "_s, ServiceError},
        {404, "Not Found", Html, Failed + u"404, villutexti: Not Found"_s, Refused},
        {404, "<html><body><h1>Fannst ekki</h1>\n<p>Sl&oacute;&eth;in er r&ouml;ng.</p></body>",
         Html, Failed + u"404, villutexti: Fannst ekki Slóðin er röng."_s, Refused},
        {409, "{\"error\":\n \"exists\"}", Json,
         Failed + u"409, villutexti: {\"error\": \"exists\"}"_s, Refused},
        {408, "", Html, Failed + u"408, villutexti: "_s, ServiceError},
        {429, "Of margar", "text/plain", Failed + u"429, villutexti: Of margar"_s, ServiceError},
        {401, "<h1>Unauthorized</h1>", Html, LoginRefused(401), Refused},
        {403, "Forbidden", Html, LoginRefused(403), Refused},
        {500, LongPage, Html,
         ServiceFailed(500) + u" Svar hennar: Villa í línu 0 Villa í línu 1 Villa í línu 2 Villa í "
                              u"línu 3 Villa í línu 4 Villa í línu 5 Villa í línu 6 Villa í línu 7 "
                              u"Villa í línu 8 Villa í línu 9 Villa í línu 10 Villa í línu 11 "
                              u"Villa í línu 12…"_s,
         ServiceError},
        {502, Nginx502, Html,
         ServiceFailed(502) + u" Svar hennar: 502 Bad Gateway nginx/1.18.0 (Ubuntu)"_s,
         ServiceError},
        {502, std::string(200, 'x'), Html,
         ServiceFailed(502) + u" Svar hennar: "_s + QString(200, u'x'), ServiceError},
        {503, "{\"error\": \"viðhald\",\n  \"retry\": 60}", Json,
         ServiceFailed(503) + u" Svar hennar: {\"error\": \"viðhald\", \"retry\": 60}"_s,
         ServiceError},
        {504, "", Html, ServiceFailed(504), ServiceError},
    };
    for (const Case& Row : Cases) {
        FReceiver.Answer({Row.Status, Row.Body, Row.ContentType});
        FStatus = 0;
        try {
            FStatus = SendaSkra(Q(FReceiver.Url()), FToken, FSessionId, FPdf, {.Log = GetLog()});
            EXPECT_EQ(Row.Message, std::nullopt) << Row.Status << ": no exception";
            EXPECT_EQ(FStatus, Row.Status);
        } catch (const EUploadFailed& Failure) {
            EXPECT_EQ(std::optional(Failure.Message()), Row.Message) << Row.Status;
            EXPECT_EQ(Failure.Status(), Row.Status);
            EXPECT_EQ(Failure.Error(), Row.Error) << Row.Status;
            EXPECT_EQ(Failure.Reason(), TFailureReason::UploadFailed) << Row.Status;
        }
    }
    EXPECT_EQ(FReceiver.Requests().size(), std::size(Cases));
}

TEST_F(SendaSkraTest, LogsEveryStepWithTheSecretsMasked) {
    const QString Plain = Q(FReceiver.Url());
    const QString WithPassword =
        Q("http://anna:leyndo-Lykilord@127.0.0.1:" + std::to_string(FReceiver.Port()));
    struct Case {
        const char* Name;
        QString Url;
        QString UrlLine;
    };
    const Case Cases[] = {
        {"plain address", Plain, u"Url: "_s + Plain},
        {"address with a password", WithPassword,
         u"Url: http://anna:****@127.0.0.1:"_s + QString::number(FReceiver.Port())},
    };
    for (const Case& Row : Cases) {
        FReceiver.Answer({201, ""});
        ASSERT_EQ(Send(Row.Url), std::nullopt) << Row.Name;
        QStringList Expected =
            InputLines() + QStringList{u"Version: "_s + GetFileVersionStr(),
                                       u"Compsid: "_s + GetComputerSid() + ComputerSidNote,
                                       u"Usrsid: "_s + GetCurrentUserSid(),
                                       u"Eftir kall result code: 201"_s};
        Expected[1] = Row.UrlLine;
        const QByteArray Log = ScLogFile();
        ASSERT_TRUE(Log.contains("Byrja SendaSkra")) << Row.Name;
        EXPECT_FALSE(Log.contains(FToken.toUtf8())) << Row.Name;
        EXPECT_FALSE(Log.contains(FToken.left(8).toUtf8())) << Row.Name;
        EXPECT_FALSE(Log.contains("leyndo")) << Row.Name;
        EXPECT_EQ(LogMessages(Log), Expected) << Row.Name;
        FreshLog();
    }
}

TEST_F(SendaSkraTest, FailuresEndTheLogWhereTheyHappen) {
    const QString Missing = FFolder.filePath(u"no-machine-id"_s);
    const QString Refused =
        u"Ógild slóð fyrir vefþjónustu, aðeins http og https eru leyfð: "_s + u"ftp://127.0.0.1"_s;
    const QString BadToken =
        u"Ógildur aðgangslykill (token): hann inniheldur stýritákn. Ekkert var sent."_s;
    const QString BadSession =
        u"Ógilt lotuauðkenni (session): það inniheldur stýritákn. Ekkert var sent."_s;
    const QString BadAddress =
        u"Ógild slóð fyrir vefþjónustu: hún inniheldur stýritákn. Ekkert var sent."_s;
    const QString Url = Q(FReceiver.Url());
    struct Case {
        const char* Name;
        QString Url;
        std::vector<std::string> MachineIds;
        QString MessageStart;
        QStringList LogAfterInput;
        QString Token = {};
        QString SessionId = {};
    };
    const Case Cases[] = {
        {"empty Url", QString(), MachineIdFiles(), u"Url fyrir vefþjónustu er tómt!"_s, {}},
        {"no identity",
         Url,
         {QFile::encodeName(Missing).toStdString()},
         u"System Error.  Code: 2.\nNo such file or directory"_s,
         {}},
        {"refused scheme",
         u"ftp://127.0.0.1/"_s,
         MachineIdFiles(),
         Refused,
         {u"Hætt við sendingu: "_s + Refused}},
        {"token with CR LF",
         Url,
         MachineIdFiles(),
         BadToken,
         {u"Hætt við sendingu: "_s + BadToken},
         u"abc\r\nX-Injected: yes"_s},
        {"session with LF",
         Url,
         MachineIdFiles(),
         BadSession,
         {u"Hætt við sendingu: "_s + BadSession},
         {},
         u"S\nforged-line [sc]"_s},
        {"address with CR LF",
         Url + u"/api\r\nX-Injected: yes"_s,
         MachineIdFiles(),
         BadAddress,
         {u"Hætt við sendingu: "_s + BadAddress}},
        {"address with a fragment",
         Url + u"/api#x"_s,
         MachineIdFiles(),
         u"Ógild slóð fyrir vefþjónustu, hún má ekki innihalda #: "_s + Url + u"/api#x"_s,
         {u"Hætt við sendingu: Ógild slóð fyrir vefþjónustu, hún má ekki innihalda #: "_s + Url +
          u"/api#x"_s}},
    };
    for (const Case& Row : Cases) {
        ASSERT_TRUE(GetLog()) << Row.Name;
        const QString Token = Row.Token.isEmpty() ? FToken : Row.Token;
        const QString SessionId = Row.SessionId.isEmpty() ? FSessionId : Row.SessionId;
        const std::optional<QString> Message = Send(Row.Url, Token, SessionId, Row.MachineIds);
        ASSERT_TRUE(Message) << Row.Name;
        EXPECT_TRUE(Message->startsWith(Row.MessageStart))
            << Row.Name << ": " << Message->toStdString();

        QStringList Expected = InputLines() + Row.LogAfterInput;
        // The log writes control characters visibly.
        const auto Visible = [](QString Text) {
            return Text.replace(u'\r', u"\\r"_s).replace(u'\n', u"\\n"_s);
        };
        Expected[1] = u"Url: "_s + Visible(Row.Url);
        Expected[2] = u"Token: "_s + Visible(MaskSecret(Token));
        Expected[3] = u"SessionId: "_s + Visible(MaskSecret(SessionId));
        EXPECT_EQ(LogMessages(ScLogFile()), Expected) << Row.Name;
        // The next row writes a fresh log.
        FreshLog();
    }
    EXPECT_TRUE(FReceiver.Requests().empty());
}

// The process's resident memory now and at its peak, in KiB.
struct TMemory {
    long Resident = 0;
    long Peak = 0;
};

TMemory MemoryNow() {
    TMemory Memory;
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);) {
        if (Line.starts_with("VmRSS:"))
            Memory.Resident = std::stol(Line.substr(6));
        else if (Line.starts_with("VmHWM:"))
            Memory.Peak = std::stol(Line.substr(6));
    }
    EXPECT_GT(Memory.Resident, 0);
    return Memory;
}

// From here on the peak counts anew (Linux 4.0 and later).
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Whatever a web service does, the upload ends, fails with a message that says what happened
// and what to do, and memory stays flat.
TEST_F(SendaSkraTest, AHostileWebServiceEndsTheUploadWithMemoryFlat) {
    using test::THostileBehaviour;
    using enum TUploadError;
    const auto TooLong = [](int Status) -> QString {
        return u"Ekki tókst að senda inn skannað skjal: svar vefþjónustunnar (HTTP-staða "_s +
               QString::number(Status) +
               u") var lengra en 1 MiB og lestri þess var hætt. Hafðu samband við "
               u"rekstraraðila vefþjónustunnar."_s;
    };
    const QString NotInTime =
        u"Vefþjónustan svaraði ekki í tæka tíð og sendingunni var hætt. Óvíst er hvort skjalið "
        u"barst. Reyndu aftur síðar; ef það gengur ekki, hafðu samband við rekstraraðila "
        u"vefþjónustunnar."_s;
    const QString NotReached = u"Vefþjónustan svaraði ekki í tæka tíð: ekki náðist samband við "
                               u"hana. Ekkert var sent. Athugaðu nettenginguna og reyndu aftur."_s;
    struct Case {
        const char* Name;
        test::THostileOptions Service;
        QString Message;
        TUploadError Error;
        // The status the job keeps; 0 when none came.
        int Status;
    };
    const Case Cases[] = {
        {"1 GiB answer",
         {.Behaviour = THostileBehaviour::HugeAnswer},
         TooLong(200),
         ServiceError,
         200},
        {"endless chunked answer",
         {.Behaviour = THostileBehaviour::EndlessChunked, .Status = 500},
         TooLong(500),
         ServiceError,
         500},
        {"reads the body, never answers",
         {.Behaviour = THostileBehaviour::Silent},
         NotInTime,
         Timeout,
         0},
        {"one byte every 0.9 s",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .PieceBytes = 1,
          .Interval = std::chrono::milliseconds(900)},
         NotInTime,
         Timeout,
         200},
        {"never accepts", {.Behaviour = THostileBehaviour::FullQueue}, NotReached, Unreachable, 0},
    };
    for (const Case& Row : Cases) {
        test::THostileService Service(Row.Service);
        const TMemory Before = MemoryNow();
        ResetPeakMemory();
        try {
            SendaSkra(Q(Service.Url()), FToken, FSessionId, FPdf,
                      {.Log = GetLog(), .Limits = ShortLimits});
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EUploadFailed& Failed) {
            EXPECT_EQ(Failed.Message(), Row.Message) << Row.Name;
            EXPECT_EQ(Failed.Reason(), TFailureReason::UploadFailed) << Row.Name;
            EXPECT_EQ(Failed.Error(), Row.Error) << Row.Name;
            EXPECT_EQ(Failed.Status(), Row.Status) << Row.Name;
        } catch (const std::exception& Error) {
            ADD_FAILURE() << Row.Name << ": " << Error.what();
        }
        const long GrowthKiB = MemoryNow().Peak - Before.Resident;
        EXPECT_LT(GrowthKiB, 64 * 1024) << Row.Name << ": the peak grew by " << GrowthKiB << " KiB";

        const QStringList Log = LogMessages(ScLogFile());
        ASSERT_FALSE(Log.isEmpty()) << Row.Name;
        EXPECT_TRUE(Log.back().startsWith(u"Sendingu hætt: REST request failed: "_s))
            << Row.Name << ": " << Log.back().toStdString();
        FreshLog();
    }
}

// What libcurl says in English when a transfer fails; none of it may reach the user.
const char* const LibcurlPhrases[] = {
    "REST request failed",
    "Could not",
    "Couldn't",
    "Failed to",
    "SSL",
    "certificate",
    "Protocol",
    "protocol",
    "Operation timed out",
    "Empty reply",
    "Maximum",
    "redirects",
    "Failure when",
    "Connection",
    "resolve",
    "port ",
};

// Each way an upload fails gives the page its cause and the user an Icelandic message that
// says what happened, whether the document may have arrived and what to do; what libcurl
// said stays in the log.
TEST_F(SendaSkraTest, EveryFailureSaysWhatHappenedInIcelandic) {
    test::THttpsReceiver Https(FFolder.path().toStdString());
    THttpReceiver Services;
    const std::string Html = "text/html; charset=utf-8";
    const auto Answering = [&Services](const std::string& Path, TAnswer Answer) {
        Services.Answer(Path + "/upload", std::move(Answer));
        return Services.Url(Path);
    };
    Https.Answer("/to-http/upload",
                 {307, "", "text/plain", {{"Location", FReceiver.Url("/moved/upload")}}});
    Https.Answer("/to-ftp/upload",
                 {302, "", "text/plain", {{"Location", "ftp://127.0.0.1:21/upload"}}});
    Https.Answer("/loop/upload",
                 {307, "", "text/plain", {{"Location", Https.Url("/loop/upload")}}});
    test::THostileService FullQueue({.Behaviour = test::THostileBehaviour::FullQueue});
    test::THostileService Silent({.Behaviour = test::THostileBehaviour::Silent});
    test::THostileService Closes({.Behaviour = test::THostileBehaviour::Silent,
                                  .GiveUpAfter = std::chrono::milliseconds(500)});
    test::THostileService Huge({.Behaviour = test::THostileBehaviour::HugeAnswer});
    const std::string Closed = "127.0.0.1:" + std::to_string(test::UnusedPort());
    const std::string HttpsHost = Https.Url().substr(std::string("https://").size());
    const std::string PlainHost = "127.0.0.1:" + std::to_string(FReceiver.Port());
    const QString Apache500 =
        u"Svar hennar: Internal Server Error The server encountered an internal error"_s;
    using enum TUploadError;
    struct Case {
        const char* Name;
        std::string Url;
        TUploadError Error;
        int Status;
        QString Fragment;
        bool Trusted = false;
    };
    const Case Cases[] = {
        {"connection refused", "http://" + Closed, Unreachable, 0,
         Q("Ekki náðist samband við vefþjónustuna " + Closed +
           ". Ekkert var sent. Athugaðu nettenginguna og reyndu aftur.")},
        // A resolver that never answers reaches the connect limit: unreachable all the same.
        {"name not resolved", "http://vefthjonusta.invalid/api", Unreachable, 0,
         u"Ekkert var sent. Athugaðu nettenginguna"_s},
        {"connect limit", FullQueue.Url(), Unreachable, 0,
         u"Vefþjónustan svaraði ekki í tæka tíð: ekki náðist samband við hana. Ekkert var sent."_s},
        {"progress limit", Silent.Url(), Timeout, 0,
         u"Vefþjónustan svaraði ekki í tæka tíð og sendingunni var hætt. Óvíst er hvort skjalið "
         u"barst."_s},
        {"certificate not trusted", Https.Url(), Tls, 0,
         Q("Tengingin við vefþjónustuna " + HttpsHost +
           " var ekki örugg: skilríki hennar eða dulkóðun voru ekki samþykkt. Ekkert var sent. "
           "Hafðu samband við rekstraraðila vefþjónustunnar.")},
        {"https to a plain http service", "https://" + PlainHost, Tls, 0,
         Q("Tengingin við vefþjónustuna " + PlainHost + " var ekki örugg")},
        {"401", Answering("/401", {401, "<h1>Unauthorized</h1>", Html}), Refused, 401,
         LoginRefused(401)},
        {"403", Answering("/403", {403, "{\"error\":\"token expired\"}", "application/json"}),
         Refused, 403, LoginRefused(403)},
        {"404", Answering("/404", {404, "<p>Fannst ekki</p>", Html}), Refused, 404,
         u"Ekki tókst að senda inn skannað skjal, villunúmer: 404, villutexti: Fannst ekki"_s},
        {"500 with Apache's page",
         Answering("/500", {500,
                            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
                            "<title>500 Internal Server Error</title>\n</head><body>\n<h1>Internal "
                            "Server Error</h1>\n<p>The server encountered an internal error or\n"
                            "misconfiguration.</p></body></html>\n",
                            Html}),
         ServiceError, 500, ServiceFailed(500) + u" "_s + Apache500},
        {"502 with nginx's page", Answering("/502", {502, Nginx502, Html}), ServiceError, 502,
         ServiceFailed(502) + u" Svar hennar: 502 Bad Gateway nginx/1.18.0 (Ubuntu)"_s},
        {"503 with JSON",
         Answering("/503", {503, "{\"error\": \"maintenance\"}", "application/json"}), ServiceError,
         503, ServiceFailed(503) + u" Svar hennar: {\"error\": \"maintenance\"}"_s},
        {"answer past 1 MiB", Huge.Url(), ServiceError, 200,
         u"(HTTP-staða 200) var lengra en 1 MiB og lestri þess var hætt."_s},
        {"closed without an answer", Closes.Url(), ServiceError, 0,
         u"rofnaði og sendingunni var hætt. Óvíst er hvort skjalið barst. "_s + TryLater},
        {"https redirected to http", Https.Url("/to-http"), ServiceError, 307,
         u"Vefþjónustan vísaði sendingunni á ótryggða slóð (http) og henni var hætt. Ekkert var "
         u"sent án dulkóðunar og skjalið var ekki móttekið. Hafðu samband við rekstraraðila "
         u"vefþjónustunnar."_s,
         true},
        {"redirected to ftp", Https.Url("/to-ftp"), ServiceError, 302,
         u"Vefþjónustan vísaði sendingunni áfram á slóð sem ekki má senda á (aðeins http og "
         u"https eru leyfð) og henni var hætt. Skjalið var ekki móttekið."_s,
         true},
        {"redirected without end", Https.Url("/loop"), ServiceError, 307,
         u"Vefþjónustan vísaði sendingunni áfram oftar en 30 sinnum og henni var hætt."_s, true},
    };
    for (const Case& Row : Cases) {
        std::optional<EUploadFailed> Failure;
        try {
            SendaSkra(
                Q(Row.Url), FToken, FSessionId, FPdf,
                {.Log = GetLog(),
                 .Limits = ShortLimits,
                 .TrustedCertificates = Row.Trusted ? Q(Https.CertificateFile()) : QString()});
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EUploadFailed& Failed) {
            Failure = Failed;
        } catch (const std::exception& Error) {
            ADD_FAILURE() << Row.Name << ": " << Error.what();
        }
        const QStringList Log = LogMessages(ScLogFile());
        FreshLog();
        if (!Failure)
            continue;
        const QString Message = Failure->Message();
        EXPECT_EQ(Failure->Error(), Row.Error) << Row.Name << ": " << Failure->what();
        EXPECT_EQ(Failure->Status(), Row.Status) << Row.Name;
        EXPECT_EQ(Failure->Reason(), TFailureReason::UploadFailed) << Row.Name;
        EXPECT_TRUE(Message.contains(Row.Fragment))
            << Row.Name << ":\n  " << Message.toStdString() << "\n  has no\n  "
            << Row.Fragment.toStdString();
        for (const char* Phrase : LibcurlPhrases)
            EXPECT_FALSE(Message.contains(QString::fromUtf8(Phrase)))
                << Row.Name << ": \"" << Phrase << "\" in " << Message.toStdString();
        // libcurl's text is in the log, and only there.
        ASSERT_FALSE(Log.isEmpty()) << Row.Name;
        const QString Ended = u"Sendingu hætt: REST request failed: "_s;
        if (Row.Status < 300) {
            ASSERT_TRUE(Log.back().startsWith(Ended))
                << Row.Name << ": " << Log.back().toStdString();
            EXPECT_FALSE(Message.contains(Log.back().mid(Ended.size()))) << Row.Name;
        }
    }
    // Neither the PDF nor the token went to the http address in the clear.
    EXPECT_TRUE(FReceiver.Requests().empty());
}

} // namespace
} // namespace vestla
