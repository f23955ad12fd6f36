#include "upload/rest_client.h"

#include "common/errors.h"
#include "http_receiver.h"
#include "https_receiver.h"
#include "qstring_print.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;
using test::TAnswer;
using test::THttpReceiver;
using test::TReceivedRequest;

using test::Q;

// A GET of any resource with query parameters, to see the joining rules on the wire.
int Get(const QString& Base, const QString& Resource,
        std::vector<std::pair<QString, QString>> Query) {
    TRestRequest Request;
    Request.Resource = Resource;
    Request.QueryParameters = std::move(Query);
    return TRestCom(Base).Execute(Request).StatusCode;
}

std::string WireTarget(const TReceivedRequest& Request) {
    return Request.Query.empty() ? Request.Path : Request.Path + "?" + Request.Query;
}

TEST(RestClient, JoinsBaseAddressAndResource) {
    THttpReceiver Receiver;
    const std::string Host = "127.0.0.1:" + std::to_string(Receiver.Port());
    const std::string Http = "http://" + Host;
    struct Case {
        const char* Name;
        std::string Base;
        const char* Resource;
        std::vector<std::pair<QString, QString>> Query;
        const char* Target;
    };
    const std::vector<Case> Cases = {
        {"plain", Http, "upload", {}, "/upload"},
        {"base ends in /", Http + "/", "upload", {}, "/upload"},
        {"base with path", Http + "/api/v2", "upload", {}, "/api/v2/upload"},
        {"base with path and /", Http + "/api/v2/", "upload", {}, "/api/v2/upload"},
        {"only one / removed", Http + "/api//", "upload", {}, "/api/upload"},
        {"no scheme", Host + "/api", "upload", {}, "/api/upload"},
        {"no scheme, ends in /", Host + "/api/", "upload", {}, "/api/upload"},
        {"blanks around", " \t" + Http + "/api/ \r\n", "upload", {}, "/api/upload"},
        {"blanks around, no scheme", "  " + Host + "  ", "upload", {}, "/upload"},
        {"scheme in capitals", "HTTP://" + Host + "/api", "upload", {}, "/api/upload"},
        {"resource with /", Http + "/api", "/upload", {}, "/api/upload"},
        {"both with /", Http + "/api/", "/upload", {}, "/api/upload"},
        {"resource starts with ?", Http + "/api", "?a=1", {{u"b"_s, u"2"_s}}, "/api?a=1&b=2"},
        {"resource starts with #", Http + "/api", "#part", {}, "/api"},
        {"no resource", Http + "/api", "", {}, "/api"},
        {"no resource, no path", Http, "", {}, "/"},
        {"query after resource", Http, "a/b", {{u"x"_s, u"1"_s}, {u"y"_s, u""_s}}, "/a/b?x=1&y="},
        {"resource holds a query", Http, "a?k=v", {{u"x"_s, u"1"_s}}, "/a?k=v&x=1"},
    };
    for (const Case& Row : Cases) {
        const std::size_t Before = Receiver.Requests().size();
        EXPECT_EQ(Get(Q(Row.Base), QString::fromUtf8(Row.Resource), Row.Query), 200) << Row.Name;
        const std::vector<TReceivedRequest> Requests = Receiver.Requests();
        ASSERT_EQ(Requests.size(), Before + 1) << Row.Name;
        EXPECT_EQ(Requests.back().Method, "GET") << Row.Name;
        EXPECT_EQ(WireTarget(Requests.back()), Row.Target) << Row.Name;
    }
}

// A file of Size bytes that are not all alike.
QByteArray NoiseBytes(qsizetype Size, unsigned Seed) {
    std::mt19937 Random(Seed);
    QByteArray Bytes(Size, Qt::Uninitialized);
    for (char& Byte : Bytes)
        Byte = char(Random());
    return Bytes;
}

class RestCom : public ::testing::Test {
protected:
    QString WriteFile(const QString& Name, const QByteArray& Content) {
        const QString Path = FFolder.filePath(Name);
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
        File.write(Content);
        return Path;
    }

    QTemporaryDir FFolder;
    THttpReceiver FReceiver;
};

TEST_F(RestCom, SendsTheUploadRequest) {
    struct Case {
        const char* Name;
        const char* FileName;
        qsizetype FileSize;
        const char* SessionId;
        const char* Query;
    };
    const Case Cases[] = {
        {"plain values, a few MB", "DUVIR_123456789.pdf", 3 * 1024 * 1024 + 7, "abc123",
         "filename=DUVIR_123456789.pdf&pkg=&accessid=abc123&csid=S-1-5-21-1-2-3"
         "&usid=S-1-5-21-1-2-3-1000&ver=1.0.0.33"},
        {"reserved characters", "DUVIR_1.pdf", 10, "a&b=c d+e/f?g#h%i",
         "filename=DUVIR_1.pdf&pkg=&accessid=a%26b%3Dc%20d%2Be%2Ff%3Fg%23h%25i"
         "&csid=S-1-5-21-1-2-3&usid=S-1-5-21-1-2-3-1000&ver=1.0.0.33"},
        {"unreserved characters stay", "DUVIR_2.pdf", 10, "AZaz09-._~",
         "filename=DUVIR_2.pdf&pkg=&accessid=AZaz09-._~&csid=S-1-5-21-1-2-3"
         "&usid=S-1-5-21-1-2-3-1000&ver=1.0.0.33"},
        {"non-ASCII", "skjal ó.pdf", 10, "Þórður € 😀",
         "filename=skjal%20%C3%B3.pdf&pkg=&accessid=%C3%9E%C3%B3r%C3%B0ur%20%E2%82%AC%20"
         "%F0%9F%98%80&csid=S-1-5-21-1-2-3&usid=S-1-5-21-1-2-3-1000&ver=1.0.0.33"},
        {"empty session, empty file", "DUVIR_3.pdf", 0, "",
         "filename=DUVIR_3.pdf&pkg=&accessid=&csid=S-1-5-21-1-2-3"
         "&usid=S-1-5-21-1-2-3-1000&ver=1.0.0.33"},
    };
    unsigned Seed = 1;
    for (const Case& Row : Cases) {
        const QByteArray Content = NoiseBytes(Row.FileSize, Seed++);
        const QString Path = WriteFile(QString::fromUtf8(Row.FileName), Content);
        const std::size_t Before = FReceiver.Requests().size();
        FReceiver.Answer({201, "stored"});

        int ResultCode = 0;
        const TRestResponse Answer =
            TRestCom(Q(FReceiver.Url()))
                .SendFile(u"t0k3n"_s, Path, QString(), QString::fromUtf8(Row.SessionId),
                          u"S-1-5-21-1-2-3"_s, u"S-1-5-21-1-2-3-1000"_s, u"1.0.0.33"_s, ResultCode);
        EXPECT_EQ(ResultCode, 201) << Row.Name;
        EXPECT_EQ(Answer.StatusCode, 201) << Row.Name;
        EXPECT_EQ(Answer.Content, u"stored"_s) << Row.Name;

        const std::vector<TReceivedRequest> Requests = FReceiver.Requests();
        ASSERT_EQ(Requests.size(), Before + 1) << Row.Name;
        const TReceivedRequest& Got = Requests.back();
        EXPECT_EQ(Got.Method, "POST") << Row.Name;
        EXPECT_EQ(Got.Path, "/upload") << Row.Name;
        EXPECT_EQ(Got.Query, Row.Query) << Row.Name;
        EXPECT_EQ(Got.DecodedQuery.at("accessid"), Row.SessionId) << Row.Name;
        EXPECT_EQ(Got.DecodedQuery.at("pkg"), "") << Row.Name;
        using Values = std::vector<std::string>;
        EXPECT_EQ(Got.HeaderValues("Authorization"), Values{"Bearer t0k3n"}) << Row.Name;
        EXPECT_EQ(Got.HeaderValues("Content-Type"), Values{"application/pdf"}) << Row.Name;
        EXPECT_EQ(Got.HeaderValues("User-Agent"), Values{"DorIvav"}) << Row.Name;
        EXPECT_EQ(Got.HeaderValues("Accept-Charset"), Values{"UTF-8"}) << Row.Name;
        EXPECT_EQ(Got.HeaderValues("Content-Length"), Values{std::to_string(Row.FileSize)})
            << Row.Name;
        EXPECT_TRUE(Got.Body == Content.toStdString()) << Row.Name << ": body differs";
    }
}

TEST_F(RestCom, SendsTheTokenUnencoded) {
    test::TRawHeadReceiver Raw;
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, NoiseBytes(2 * 1024 * 1024, 9));
    const char* const Tokens[] = {
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln-_",
        "x&y=z w+%20/?#",
        "Æði-tákn €",
        "blank at end ",
    };
    for (const char* Token : Tokens) {
        int ResultCode = 0;
        TRestCom(Q(Raw.Url("/svc")))
            .SendFile(QString::fromUtf8(Token), Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s,
                      ResultCode);
        EXPECT_EQ(ResultCode, 200) << Token;
        const std::string Head = Raw.Heads().back();
        EXPECT_EQ(Head.rfind("POST /svc/upload?filename=DUVIR_1.pdf&pkg=&accessid=s&csid=c"
                             "&usid=u&ver=v HTTP/1.1\r\n",
                             0),
                  0u)
            << Head;
        for (const std::string& Line :
             {std::string("Authorization: Bearer ") + Token, std::string("User-Agent: DorIvav"),
              std::string("Accept-Charset: UTF-8"), std::string("Content-Type: application/pdf")})
            EXPECT_NE(Head.find("\r\n" + Line + "\r\n"), std::string::npos) << Line << " in\n"
                                                                            << Head;
    }
}

TEST_F(RestCom, SecondCallStartsFromTheResetState) {
    const QByteArray First = NoiseBytes(100000, 7);
    const QByteArray Second = NoiseBytes(50, 8);
    TRestCom Com(Q(FReceiver.Url("/svc/")));
    int ResultCode = 0;
    Com.SendFile(u"first-token"_s, WriteFile(u"first.pdf"_s, First), u"pkg1"_s, u"s1"_s, u"c1"_s,
                 u"u1"_s, u"v1"_s, ResultCode);
    FReceiver.Answer({500, "broken"});
    const TRestResponse Answer =
        Com.SendFile(u"second-token"_s, WriteFile(u"second.pdf"_s, Second), QString(), u"s2"_s,
                     u"c2"_s, u"u2"_s, u"v2"_s, ResultCode);
    EXPECT_EQ(ResultCode, 500);
    EXPECT_EQ(Answer.Content, u"broken"_s);

    const std::vector<TReceivedRequest> Requests = FReceiver.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    const TReceivedRequest& Got = Requests[1];
    EXPECT_EQ(Got.Path, "/svc/upload");
    EXPECT_EQ(Got.Query, "filename=second.pdf&pkg=&accessid=s2&csid=c2&usid=u2&ver=v2");
    EXPECT_EQ(Got.HeaderValues("Authorization"), std::vector<std::string>{"Bearer second-token"});
    EXPECT_TRUE(Got.Body == Second.toStdString());
}

TEST_F(RestCom, EveryHttpStatusReachesTheCaller) {
    const QString Path = WriteFile(u"DUVIR_1.pdf"_s, "%PDF-1.4\n");
    struct Case {
        int Status;
        std::string Body;
        std::string ContentType;
        QString Content;
    };
    const Case Cases[] = {
        {200, "", "text/plain", QString()},
        {201, "{\"id\":1}", "application/json", u"{\"id\":1}"_s},
        {299, "odd", "text/plain", u"odd"_s},
        {300, "choose", "text/plain", u"choose"_s},
        {404, "Fannst ekki", "text/plain; charset=utf-8", u"Fannst ekki"_s},
        {500, "Villa \xe1 \xfej\xf3ni", "text/html; charset=ISO-8859-1", u"Villa á þjóni"_s},
        // Only the start of a long answer is kept.
        {503, std::string(100000, 'x'), "text/html", QString(KeptAnswerBytes, QLatin1Char('x'))},
    };
    for (const Case& Row : Cases) {
        FReceiver.Answer({Row.Status, Row.Body, Row.ContentType});
        int ResultCode = 0;
        const TRestResponse Answer =
            TRestCom(Q(FReceiver.Url()))
                .SendFile(u"t"_s, Path, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
        EXPECT_EQ(ResultCode, Row.Status);
        EXPECT_EQ(Answer.Content, Row.Content) << Row.Status;
        EXPECT_EQ(Answer.ContentType, Q(Row.ContentType)) << Row.Status;
    }
}

TEST_F(RestCom, AnswersAreKeptUpToABound) {
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, "%PDF-1.4\n");
    // Different at every position, so a wrong part kept shows.
    std::mt19937 Random(4);
    std::string Letters(2 * MaxAnswerBytes, ' ');
    for (char& Letter : Letters)
        Letter = char('a' + Random() % 26);
    struct Case {
        const char* Name;
        int Status;
        std::int64_t Length;
        bool TooLong;
    };
    const Case Cases[] = {
        {"as long as the kept part", 200, KeptAnswerBytes, false},
        {"one byte longer", 201, KeptAnswerBytes + 1, false},
        {"as long as is read", 500, MaxAnswerBytes, false},
        {"one byte past it", 200, MaxAnswerBytes + 1, true},
        {"an error page past it", 502, 2 * MaxAnswerBytes, true},
    };
    for (const Case& Row : Cases) {
        const std::string Body = Letters.substr(0, std::size_t(Row.Length));
        FReceiver.Answer({Row.Status, Body, "text/plain; charset=utf-8"});
        int ResultCode = 0;
        try {
            const TRestResponse Answer =
                TRestCom(Q(FReceiver.Url()))
                    .SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            EXPECT_FALSE(Row.TooLong) << Row.Name << ": no exception";
            EXPECT_EQ(ResultCode, Row.Status) << Row.Name;
            EXPECT_EQ(Answer.Content, Q(Body.substr(0, KeptAnswerBytes))) << Row.Name;
        } catch (const EAnswerTooLong& TooLong) {
            EXPECT_TRUE(Row.TooLong) << Row.Name << ": " << TooLong.what();
            EXPECT_EQ(TooLong.Status(), Row.Status) << Row.Name;
        }
    }
}

// Short limits, so that each of them ends a stuck transfer within seconds.
const TRestTimeLimits ShortLimits{.Connect = std::chrono::seconds(2),
                                  .ProgressWindow = std::chrono::seconds(2),
                                  .OverallBase = std::chrono::seconds(10)};

TEST_F(RestCom, AStuckTransferEndsAtItsLimit) {
    using test::THostileBehaviour;
    using TLimit = ERequestTimedOut::TLimit;
    const QString SmallPdf = WriteFile(u"DUVIR_1.pdf"_s, NoiseBytes(100, 12));
    // Sent at full speed before the silence, which the progress limit must still see.
    const QString LargePdf = WriteFile(u"DUVIR_2.pdf"_s, NoiseBytes(4 * 1024 * 1024, 13));
    struct Case {
        const char* Name;
        test::THostileOptions Service;
        const QString& Pdf;
        TLimit Limit;
        int Status;
    };
    const Case Cases[] = {
        {"never accepts",
         {.Behaviour = THostileBehaviour::FullQueue},
         SmallPdf,
         TLimit::Connect,
         0},
        {"reads the body, never answers",
         {.Behaviour = THostileBehaviour::Silent},
         LargePdf,
         TLimit::Progress,
         0},
        {"one byte every 0.9 s",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .PieceBytes = 1,
          .Interval = std::chrono::milliseconds(900)},
         SmallPdf,
         TLimit::Progress,
         200},
        // Enough to pass the progress limit, never done.
        {"20 KiB a second",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .Status = 503,
          .PieceBytes = 2048,
          .Interval = std::chrono::milliseconds(100)},
         SmallPdf,
         TLimit::Overall,
         503},
    };
    for (const Case& Row : Cases) {
        test::THostileService Service(Row.Service);
        int ResultCode = -1;
        try {
            TRestCom(Q(Service.Url()), ShortLimits)
                .SendFile(u"t"_s, Row.Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const ERequestTimedOut& TimedOut) {
            EXPECT_EQ(TimedOut.Limit(), Row.Limit) << Row.Name << ": " << TimedOut.what();
            EXPECT_EQ(TimedOut.Status(), Row.Status) << Row.Name;
        } catch (const std::exception& Error) {
            ADD_FAILURE() << Row.Name << ": " << Error.what();
        }
        EXPECT_EQ(ResultCode, -1) << Row.Name;
        EXPECT_EQ(Service.RequestsRead(), Row.Limit == TLimit::Connect ? 0 : 1) << Row.Name;
    }
}

// A stop ends a transfer until the body's last bytes go; after that the web service may have
// the whole document, and the transfer goes on to its answer within the time limits.
TEST_F(RestCom, AStopEndsATransferOnlyUntilItsBodyHasGone) {
    using test::THostileBehaviour;
    using TLimit = ERequestTimedOut::TLimit;
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, NoiseBytes(10000, 14));
    struct Case {
        const char* Name;
        test::THostileOptions Service;
        // Ended by the stop; else by this limit, with the status that came.
        bool Stopped;
        TLimit Limit;
        int Status;
    };
    const Case Cases[] = {
        {"while it connects", {.Behaviour = THostileBehaviour::FullQueue}, true, {}, 0},
        {"while it waits for the answer",
         {.Behaviour = THostileBehaviour::Silent},
         false,
         TLimit::Progress,
         0},
        {"while the answer trickles",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .PieceBytes = 1,
          .Interval = std::chrono::milliseconds(900)},
         false,
         TLimit::Progress,
         200},
    };
    for (const Case& Row : Cases) {
        test::THostileService Service(Row.Service);
        std::stop_source Stop;
        // Before anything is sent; or once the service has read the whole request.
        if (Row.Stopped)
            Stop.request_stop();
        const std::jthread Stopper([&](std::stop_token Done) {
            while (!Done.stop_requested() && Service.RequestsRead() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Stop.request_stop();
        });
        TRestCom Com(Q(Service.Url()), ShortLimits);
        Com.SetStopToken(Stop.get_token());
        int ResultCode = -1;
        try {
            Com.SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const ERequestStopped&) {
            EXPECT_TRUE(Row.Stopped) << Row.Name;
        } catch (const ERequestTimedOut& TimedOut) {
            EXPECT_FALSE(Row.Stopped) << Row.Name;
            EXPECT_EQ(TimedOut.Limit(), Row.Limit) << Row.Name << ": " << TimedOut.what();
            EXPECT_EQ(TimedOut.Status(), Row.Status) << Row.Name;
        } catch (const std::exception& Error) {
            ADD_FAILURE() << Row.Name << ": " << Error.what();
        }
        EXPECT_EQ(Service.RequestsRead(), Row.Stopped ? 0 : 1) << Row.Name;
    }
}

// The caller decides, as the last bytes of the body are handed over, whether they go: its own
// cancel and the transfer's stop are settled there, once.
TEST_F(RestCom, TheCallerDecidesWhetherTheLastBytesGo) {
    // Several reads of the body: only the last one asks.
    const QByteArray Content = NoiseBytes(4 * 1024 * 1024, 15);
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, Content);
    FReceiver.Answer({.Status = 201});
    struct Case {
        const char* Name;
        // The caller's answer; none leaves the decision to the stop.
        std::optional<bool> Goes;
        // A stop is requested as the caller is asked (or before the call, without a caller).
        bool StopThen;
        bool Delivered;
    };
    const Case Cases[] = {
        {"the caller lets them go, and a stop comes just after", true, true, true},
        {"the caller's cancel came first", false, false, false},
        {"no caller, a stop before", std::nullopt, true, false},
        {"no caller, no stop", std::nullopt, false, true},
    };
    for (const Case& Row : Cases) {
        std::stop_source Stop;
        int Asked = 0;
        TRestCom Com(Q(FReceiver.Url()));
        Com.SetStopToken(Stop.get_token());
        if (Row.Goes) {
            Com.SetOnLastBodyBytes([&] {
                ++Asked;
                if (Row.StopThen)
                    Stop.request_stop();
                return *Row.Goes;
            });
        } else if (Row.StopThen) {
            Stop.request_stop();
        }
        const std::size_t Before = FReceiver.Requests().size();
        int ResultCode = 0;
        try {
            Com.SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            EXPECT_TRUE(Row.Delivered) << Row.Name;
        } catch (const ERequestStopped&) {
            EXPECT_FALSE(Row.Delivered) << Row.Name;
        }
        EXPECT_EQ(Asked, Row.Goes ? 1 : 0) << Row.Name;
        EXPECT_EQ(ResultCode, Row.Delivered ? 201 : 0) << Row.Name;
        const std::vector<TReceivedRequest> Requests = FReceiver.Requests();
        ASSERT_EQ(Requests.size(), Before + (Row.Delivered ? 1 : 0)) << Row.Name;
        if (Row.Delivered)
            EXPECT_TRUE(Requests.back().Body == Content.toStdString()) << Row.Name;
    }
}

TEST_F(RestCom, FailuresBeforeAnythingIsSent) {
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, "%PDF-1.4\n");
    const QString Missing = FFolder.filePath(u"missing.pdf"_s);
    const std::string Port = std::to_string(FReceiver.Port());
    const std::string Http = "http://127.0.0.1:" + Port;
    struct Case {
        const char* Name;
        QString Url;
        QString FileName;
        QString Message;
        QString Token = u"t"_s;
        QString Session = u"s"_s;
    };
    const QString Refused = u"Ógild slóð fyrir vefþjónustu, aðeins http og https eru leyfð: "_s;
    const QString BadToken =
        u"Ógildur aðgangslykill (token): hann inniheldur stýritákn. Ekkert var sent."_s;
    const QString BadSession =
        u"Ógilt lotuauðkenni (session): það inniheldur stýritákn. Ekkert var sent."_s;
    const QString BadAddress =
        u"Ógild slóð fyrir vefþjónustu: hún inniheldur stýritákn. Ekkert var sent."_s;
    const QString WithFragment = u"Ógild slóð fyrir vefþjónustu, hún má ekki innihalda #: "_s;
    const QString Malformed = u"Ógild slóð fyrir vefþjónustu: "_s;
    const auto WithNul = [](const char* Before, const char* After) -> QString {
        return QString::fromUtf8(Before) + QChar(u'\0') + QString::fromUtf8(After);
    };
    const Case Cases[] = {
        {"ftp", Q("ftp://127.0.0.1:" + Port + "/in"), Pdf,
         Refused + Q("ftp://127.0.0.1:" + Port + "/in")},
        {"file", u"file:///etc/passwd"_s, Pdf, Refused + u"file:///etc/passwd"_s},
        {"blank address", u"   "_s, Pdf, Refused},
        {"ftp with a password", u"ftp://anna:leyndo@127.0.0.1/in"_s, Pdf,
         Refused + u"ftp://anna:****@127.0.0.1/in"_s},
        {"missing file", Q(FReceiver.Url()), Missing,
         u"Cannot open file \""_s + Missing + u"\". No such file or directory"_s},
        {"folder instead of file", Q(FReceiver.Url()), FFolder.path(),
         u"Cannot open file \""_s + FFolder.path() + u"\". Is a directory"_s},
        // A header injected through the token would reach the web service as its own.
        {"token with CR LF", Q(FReceiver.Url()), Pdf, BadToken, u"abc\r\nX-Injected: yes"_s},
        {"token with LF", Q(FReceiver.Url()), Pdf, BadToken, u"abc\nX-Injected: yes"_s},
        {"token with NUL", Q(FReceiver.Url()), Pdf, BadToken, WithNul("abc", "def")},
        {"token with a tab", Q(FReceiver.Url()), Pdf, BadToken, u"abc\tdef"_s},
        {"token with ESC", Q(FReceiver.Url()), Pdf, BadToken, u"abc\x1b[0m"_s},
        {"token with DEL", Q(FReceiver.Url()), Pdf, BadToken, u"abc\x7f"_s},
        {"session with CR LF", Q(FReceiver.Url()), Pdf, BadSession, u"t"_s, u"s\r\nx"_s},
        {"session with NUL", Q(FReceiver.Url()), Pdf, BadSession, u"t"_s, WithNul("s", "x")},
        {"address with CR LF inside", Q(Http + "/api\r\nX-Injected: yes"), Pdf, BadAddress},
        // Cut short at the NUL, it would "succeed" at another path.
        {"address with NUL inside", WithNul((Http + "/api").c_str(), "/evil"), Pdf, BadAddress},
        {"address with a fragment", Q(Http + "/api#x"), Pdf, WithFragment + Q(Http + "/api#x")},
        {"address with an empty fragment", Q(Http + "/api#"), Pdf,
         WithFragment + Q(Http + "/api#")},
        {"address without a host", u"http:///api"_s, Pdf, Malformed + u"http:///api"_s},
        {"address with a blank inside", Q(Http + "/a b"), Pdf, Malformed + Q(Http + "/a b")},
        {"address with a bad port", u"http://127.0.0.1:99999/api"_s, Pdf,
         Malformed + u"http://127.0.0.1:99999/api"_s},
    };
    for (const Case& Row : Cases) {
        int ResultCode = -1;
        try {
            TRestCom(Row.Url).SendFile(Row.Token, Row.FileName, QString(), Row.Session, u"c"_s,
                                       u"u"_s, u"v"_s, ResultCode);
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EVestlaError& Error) {
            EXPECT_EQ(Error.Message(), Row.Message) << Row.Name;
        }
        EXPECT_EQ(ResultCode, -1) << Row.Name;
    }
    EXPECT_TRUE(FReceiver.Requests().empty());
}

// Other calls of the client are held to the same rule as the upload's token.
TEST(RestClient, HeadersWithControlCharactersAreNeverSent) {
    THttpReceiver Receiver;
    const std::pair<QString, QString> Headers[] = {
        {u"X-Value"_s, u"a\r\nX-Injected: yes"_s},
        {u"X-Value"_s, u"a\x01"_s},
        {u"X-Na\rme"_s, u"a"_s},
    };
    for (const auto& [Name, Value] : Headers) {
        try {
            TRestRequest Request;
            Request.Headers.emplace_back(Name, Value);
            TRestCom(Q(Receiver.Url())).Execute(Request);
            ADD_FAILURE() << Name.toStdString() << ": no exception";
        } catch (const EVestlaError& Error) {
            EXPECT_TRUE(Error.Message().startsWith(u"Ógilt gildi í hausnum "_s)) << Error.what();
        }
    }
    EXPECT_TRUE(Receiver.Requests().empty());
}

// What libcurl reports becomes a failure the upload can name; its own text stays in what().
TEST_F(RestCom, TransportFailuresSayWhatFailed) {
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, NoiseBytes(200000, 3));
    test::THttpsReceiver Https(FFolder.path().toStdString());
    const std::string HttpHost = "127.0.0.1:" + std::to_string(FReceiver.Port());
    const std::string HttpsHost = Https.Url().substr(std::string("https://").size());
    Https.Answer("/to-http/upload",
                 {307, "", "text/plain", {{"Location", FReceiver.Url("/moved/upload")}}});
    Https.Answer("/to-ftp/upload", {302, "", "text/plain", {{"Location", "ftp://" + HttpHost}}});
    Https.Answer("/loop/upload",
                 {307, "", "text/plain", {{"Location", Https.Url("/loop/upload")}}});
    // Reads the request, then closes the connection without a word.
    test::THostileService Closes({.Behaviour = test::THostileBehaviour::Silent,
                                  .GiveUpAfter = std::chrono::milliseconds(500)});
    const int Unused = test::UnusedPort();
    struct Case {
        const char* Name;
        std::string Url;
        bool Trusted;
        TTransferFailure Failure;
        int Status;
        std::string Host;
        bool RequestSent;
    };
    using enum TTransferFailure;
    const Case Cases[] = {
        {"nobody listens", "http://127.0.0.1:" + std::to_string(Unused), false, NotConnected, 0,
         "127.0.0.1:" + std::to_string(Unused), false},
        {"name not found", "http://vefthjonusta.invalid/api", false, NotResolved, 0,
         "vefthjonusta.invalid", false},
        {"https to a plain http service", "https://" + HttpHost, true, Tls, 0, HttpHost, false},
        {"certificate not trusted", Https.Url(), false, Tls, 0, HttpsHost, false},
        {"https redirected to http", Https.Url("/to-http"), true, InsecureRedirect, 307, HttpHost,
         true},
        {"redirected to ftp", Https.Url("/to-ftp"), true, RedirectRefused, 302, HttpHost, true},
        {"redirected without end", Https.Url("/loop"), true, TooManyRedirects, 307, HttpsHost,
         true},
        {"closed without an answer", Closes.Url(), false, Broken, 0,
         Closes.Url().substr(std::string("http://").size()), true},
    };
    for (const Case& Row : Cases) {
        int ResultCode = -1;
        try {
            TRestCom Com(Q(Row.Url), ShortLimits);
            if (Row.Trusted)
                Com.SetTrustedCertificates(Q(Https.CertificateFile()));
            Com.SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const ETransferFailed& Failed) {
            EXPECT_EQ(Failed.Failure(), Row.Failure) << Row.Name << ": " << Failed.what();
            EXPECT_EQ(Failed.Status(), Row.Status) << Row.Name;
            EXPECT_EQ(Failed.Host(), Q(Row.Host)) << Row.Name;
            EXPECT_EQ(Failed.RequestSent(), Row.RequestSent) << Row.Name;
            const QString Prefix = u"REST request failed: "_s;
            EXPECT_TRUE(Failed.Message().startsWith(Prefix)) << Row.Name << ": " << Failed.what();
            EXPECT_GT(Failed.Message().size(), Prefix.size()) << Row.Name << ": no reason given";
        } catch (const std::exception& Error) {
            ADD_FAILURE() << Row.Name << ": " << Error.what();
        }
        EXPECT_EQ(ResultCode, -1) << Row.Name;
    }
    // Nothing reached the plain http service: neither the redirect's nor the TLS greeting.
    EXPECT_TRUE(FReceiver.Requests().empty());
}

// A redirect must never turn the upload into a request without the PDF.
TEST_F(RestCom, RedirectsRepeatThePostWithItsBodyAndOnlyToHttp) {
    const QByteArray Content = NoiseBytes(1500000, 5);
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, Content);
    FReceiver.Answer("/moved/upload", {201, "here"});
    struct Case {
        const char* Name;
        int Status;
        std::string Location;
        bool Followed;
        int ResultCode;
    };
    const Case Cases[] = {
        {"301", 301, FReceiver.Url("/moved/upload"), true, 201},
        {"302", 302, FReceiver.Url("/moved/upload"), true, 201},
        {"303", 303, "/moved/upload", true, 201},
        {"307", 307, FReceiver.Url("/moved/upload"), true, 201},
        {"308", 308, "/moved/upload", true, 201},
        {"to ftp", 302, "ftp://127.0.0.1:" + std::to_string(FReceiver.Port()) + "/x", false, 0},
        {"to file", 307, "file:///etc/passwd", false, 0},
    };
    for (const Case& Row : Cases) {
        FReceiver.Answer("/start/upload",
                         {Row.Status, "", "text/plain", {{"Location", Row.Location}}});
        const std::size_t Before = FReceiver.Requests().size();
        int ResultCode = 0;
        try {
            TRestCom(Q(FReceiver.Url("/start")))
                .SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            EXPECT_TRUE(Row.Followed) << Row.Name << ": followed";
        } catch (const ETransferFailed& Failed) {
            EXPECT_FALSE(Row.Followed) << Row.Name << ": " << Failed.what();
            EXPECT_EQ(Failed.Failure(), TTransferFailure::RedirectRefused)
                << Row.Name << ": " << Failed.what();
            EXPECT_EQ(Failed.Status(), Row.Status) << Row.Name;
        }
        EXPECT_EQ(ResultCode, Row.ResultCode) << Row.Name;
        const std::vector<TReceivedRequest> Requests = FReceiver.Requests();
        ASSERT_EQ(Requests.size(), Before + (Row.Followed ? 2 : 1)) << Row.Name;
        if (Row.Followed) {
            const TReceivedRequest& Moved = Requests.back();
            EXPECT_EQ(Moved.Method, "POST") << Row.Name;
            EXPECT_EQ(Moved.Path, "/moved/upload") << Row.Name;
            EXPECT_EQ(Moved.HeaderValues("Content-Type"),
                      std::vector<std::string>{"application/pdf"})
                << Row.Name;
            EXPECT_TRUE(Moved.Body == Content.toStdString()) << Row.Name << ": body differs";
        }
    }
}

// Once the PDF and the token went encrypted, a redirect never sends them in the clear; from
// an http address a redirect may lead to https.
TEST_F(RestCom, RedirectsFromHttpsStayOnHttps) {
    const QByteArray Content = NoiseBytes(300000, 6);
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, Content);
    test::THttpsReceiver Https(FFolder.path().toStdString());
    Https.Answer({201, "here"});
    Https.Answer("/start/upload",
                 {308, "", "text/plain", {{"Location", Https.Url("/moved/upload")}}});
    Https.Answer("/to-http/upload",
                 {302, "", "text/plain", {{"Location", FReceiver.Url("/moved/upload")}}});
    Https.Answer("/to-http-later/upload",
                 {302, "", "text/plain", {{"Location", Https.Url("/to-http/upload")}}});
    FReceiver.Answer("/up/upload",
                     {307, "", "text/plain", {{"Location", Https.Url("/moved/upload")}}});
    struct Case {
        const char* Name;
        std::string Url;
        // The path the PDF arrived at over TLS; none when the redirect was refused.
        const char* Arrived;
        int Status;
    };
    const Case Cases[] = {
        {"https to https", Https.Url("/start"), "/moved/upload", 201},
        {"http to https", FReceiver.Url("/up"), "/moved/upload", 201},
        {"https to http", Https.Url("/to-http"), nullptr, 302},
        {"https to https to http", Https.Url("/to-http-later"), nullptr, 302},
    };
    for (const Case& Row : Cases) {
        const std::size_t HttpBefore = FReceiver.Requests().size();
        const std::size_t HttpsBefore = Https.Requests().size();
        int ResultCode = 0;
        try {
            TRestCom Com(Q(Row.Url));
            Com.SetTrustedCertificates(Q(Https.CertificateFile()));
            Com.SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
            EXPECT_TRUE(Row.Arrived) << Row.Name << ": followed";
            EXPECT_EQ(ResultCode, Row.Status) << Row.Name;
        } catch (const ETransferFailed& Failed) {
            EXPECT_FALSE(Row.Arrived) << Row.Name << ": " << Failed.what();
            EXPECT_EQ(Failed.Failure(), TTransferFailure::InsecureRedirect) << Row.Name;
            EXPECT_EQ(Failed.Status(), Row.Status) << Row.Name;
        }
        const std::vector<TReceivedRequest> Http = FReceiver.Requests();
        const std::vector<TReceivedRequest> Encrypted = Https.Requests();
        // Only the http address the page named is sent to in the clear.
        EXPECT_EQ(Http.size(), HttpBefore + (Row.Url.starts_with("http:") ? 1 : 0)) << Row.Name;
        ASSERT_GT(Encrypted.size(), HttpsBefore) << Row.Name;
        if (Row.Arrived) {
            EXPECT_EQ(Encrypted.back().Path, Row.Arrived) << Row.Name;
            EXPECT_EQ(Encrypted.back().Method, "POST") << Row.Name;
            // libcurl keeps the token within one origin (scheme, host and port) only.
            if (Row.Url.starts_with("https:")) {
                EXPECT_EQ(Encrypted.back().HeaderValues("Authorization"),
                          std::vector<std::string>{"Bearer t"})
                    << Row.Name;
            }
            EXPECT_TRUE(Encrypted.back().Body == Content.toStdString()) << Row.Name;
        }
    }
}

TEST_F(RestCom, WorksOnAnotherThread) {
    const QString Pdf = WriteFile(u"DUVIR_1.pdf"_s, "%PDF-1.4\n");
    int ResultCode = 0;
    std::string Failure;
    std::thread Caller([&] {
        try {
            TRestCom(Q(FReceiver.Url()))
                .SendFile(u"t"_s, Pdf, QString(), u"s"_s, u"c"_s, u"u"_s, u"v"_s, ResultCode);
        } catch (const std::exception& Error) {
            Failure = Error.what();
        }
    });
    Caller.join();
    EXPECT_EQ(Failure, "");
    EXPECT_EQ(ResultCode, 200);
    EXPECT_EQ(FReceiver.Requests().size(), 1u);
}

} // namespace
} // namespace vestla
