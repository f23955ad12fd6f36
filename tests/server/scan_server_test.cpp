// The command server against a real HTTP client on loopback ports.
#include "server/scan_server.h"

#include "common/errors.h"
#include "http_client.h"
#include "raw_connection.h"
#include "server/scan_options_reader.h"
#include "wiring/setup.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vestla {
namespace {

using test::LoopbackUrl;
using test::Send;
using test::THttpReply;
using test::THttpRequest;

const std::string JsonType = "Content-Type: application/json";
const std::string ValidCommand =
    R"({"command":"scan","resturl":"http://vefur.example/api","token":"abcdef123456","session":"S-1"})";
const std::string ValidHanded = "http://vefur.example/api | abcdef123456 | S-1 | ";

// "url | token | session | origin", and " | " and the options when the page asked for any.
std::string Describe(const TScanCommand& Command) {
    QString Text = Command.Url + QStringLiteral(" | ") + Command.Token + QStringLiteral(" | ") +
                   Command.SessionId + QStringLiteral(" | ") + Command.Origin;
    if (Command.Options.Any())
        Text += QStringLiteral(" | ") + DescribeScanOptions(Command.Options);
    return Text.toStdString();
}

// A valid command with more members.
std::string CommandWith(const std::string& Members) {
    return R"({"command":"scan","resturl":"http://vefur.example/api","token":"abcdef123456",)"
           R"("session":"S-1",)" +
           Members + "}";
}

std::string PaddedTo(std::string Body, std::size_t Size) {
    Body.resize(Size, ' ');
    return Body;
}

// Runs the calls the server has put into the main thread's queue.
void RunQueuedCalls() {
    QCoreApplication::sendPostedEvents();
}

// A server on a port the system picks, with the hand-overs recorded.
class TServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Server = MakeServer(0);
        Server->StartServer();
        Port = Server->ListeningPort();
        ASSERT_NE(Port, 0);
    }
    void TearDown() override {
        if (Server) {
            Server->StopServer();
        }
    }

    std::unique_ptr<TScanServer> MakeServer(int AtPort) {
        auto Made = std::make_unique<TScanServer>(GetLog(), AtPort);
        Made->SetOnError([this](const QString& Message, const QString& Origin) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            Errors.push_back(Message);
            ErrorOrigins.push_back(Origin);
        });
        // On the HTTP thread that read the command, before the reply.
        Made->SetOnScanCommand([this](const TScanCommand& Command) {
            EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
            std::lock_guard Guard(HandedLock);
            Handed.push_back(Describe(Command));
            return TEnqueueResult{.Queued = QueueAccepts, .JobId = QStringLiteral("job")};
        });
        return Made;
    }

    THttpReply Post(const std::string& Body, std::vector<std::string> Headers = {JsonType}) {
        return Send({"POST", LoopbackUrl(Port), std::move(Headers), Body});
    }

    std::unique_ptr<TScanServer> Server;
    quint16 Port = 0;
    std::vector<QString> Errors = {};
    std::vector<QString> ErrorOrigins = {};
    // What the server handed over so far; HTTP threads add to it.
    std::vector<std::string> HandedSoFar() {
        std::lock_guard Guard(HandedLock);
        return Handed;
    }

    std::mutex HandedLock;
    std::vector<std::string> Handed = {};
    std::atomic<bool> QueueAccepts{true};
};

// ---------------------------------------------------------------------------------------
// Replies, counters and hand-overs, one row per kind of request.

enum class TReplyKind {
    Command, // 200, cross-origin lines, text/json, "{}"
    Other,   // 200, cross-origin lines, text/html, no content
    Failed,  // 200 without cross-origin lines and without content
    Refused, // refused before any handler, with Status
    // 400, cross-origin lines, {"error":"bad-option","member":Member,"message":...}
    BadOption,
};

struct TReplyCase {
    const char* Name;
    std::string Method;
    std::string Path = "/";
    std::vector<std::string> Headers = {};
    std::optional<std::string> Body = {};
    bool Chunked = false;
    TReplyKind Kind = TReplyKind::Command;
    long Status = 200;
    bool PrivateNetwork = false;
    qint64 TotalCalls = 1;
    qint64 ScanCalls = 0;
    std::vector<QString> Errors = {};
    std::vector<std::string> Handed = {};
    std::vector<QString> ErrorOrigins = {};
    // The job queue refuses the command.
    bool QueueFull = false;
    // The optional member a BadOption reply names.
    const char* Member = "";
};

void PrintTo(const TReplyCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// "X-<n>: v" header lines.
std::vector<std::string> ManyHeaders(int Count) {
    std::vector<std::string> Lines;
    for (int Number = 0; Number < Count; ++Number) {
        Lines.push_back("X-" + std::to_string(Number) + ": v");
    }
    return Lines;
}

const std::string Multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"command\"\r\n\r\n"
                              "scan\r\n--XyZ--\r\n";

const QString NoCommand = QStringLiteral("Value 'command' not found");

// A number far beyond what a double holds, that still fits a command.
const std::string Digits60000 = "1" + std::string(59999, '7');

const TReplyCase ReplyCases[] = {
    {.Name = "GetAnyPath", .Method = "GET", .Path = "/hvar/sem/er?x=1"},
    {.Name = "Head", .Method = "HEAD"},
    {.Name = "Options", .Method = "OPTIONS", .Kind = TReplyKind::Other},
    {.Name = "PreflightAskingPrivateNetwork",
     .Method = "OPTIONS",
     .Headers = {"Origin: https://vefur.example", "Access-Control-Request-Method: POST",
                 "Access-Control-Request-Private-Network: true"},
     .Kind = TReplyKind::Other,
     .PrivateNetwork = true},
    {.Name = "GetAskingPrivateNetwork",
     .Method = "GET",
     .Headers = {"Access-Control-Request-Private-Network: true"}},
    {.Name = "Put", .Method = "PUT", .Body = "gögn", .Kind = TReplyKind::Other},
    {.Name = "Delete", .Method = "DELETE", .Kind = TReplyKind::Other},
    {.Name = "Trace", .Method = "TRACE", .Kind = TReplyKind::Other},
    {.Name = "PostNoBody", .Method = "POST"},
    {.Name = "PostEmptyBody", .Method = "POST", .Headers = {JsonType}, .Body = ""},
    {.Name = "PostNotJson",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = "skannaðu takk",
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostNotAnObject",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"(["command","scan"])",
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostNoCommandMember",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"resturl":"http://vefur.example/api"})",
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostTextAfterTheObject",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = ValidCommand + " x",
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostNulAfterTheObject",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = ValidCommand + std::string(1, '\0'),
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostCapitalScan",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"Scan"})"},
    {.Name = "PostOnlyCommand",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan"})",
     .Kind = TReplyKind::Failed,
     .Errors = {QStringLiteral("Value 'resturl' not found")}},
    {.Name = "PostMissingToken",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","session":"S"})",
     .Kind = TReplyKind::Failed,
     .Errors = {QStringLiteral("Value 'token' not found")}},
    {.Name = "PostEmptySession",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":""})"},
    {.Name = "PostNullToken",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":null,"session":"S"})"},
    {.Name = "PostBlankSession",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"  "})",
     .ScanCalls = 1,
     .Handed = {"http://a | t |    | "}},
    {.Name = "PostNumbers",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":-0.50,"session":42})",
     .ScanCalls = 1,
     .Handed = {"http://a | -0.50 | 42 | "}},
    {.Name = "PostExponentNumber",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":3E+2})",
     .ScanCalls = 1,
     .Handed = {"http://a | t | 3E+2 | "}},
    {.Name = "PostBooleans",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":false,"session":true})",
     .ScanCalls = 1,
     .Handed = {"http://a | false | true | "}},
    {.Name = "PostObjectValue",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":{"a":1},"session":"S"})",
     .Kind = TReplyKind::Failed,
     .Errors = {QStringLiteral("Conversion from JSON object to string is not supported")}},
    {.Name = "PostArrayValue",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":["S"]})",
     .Kind = TReplyKind::Failed,
     .Errors = {QStringLiteral("Conversion from JSON array to string is not supported")}},
    {.Name = "PostDuplicateMembers",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","command":"stop","resturl":"http://first","token":"t",)"
             R"("resturl":"http://second","session":"S","session":{}})",
     .ScanCalls = 1,
     .Handed = {"http://first | t | S | "}},
    {.Name = "PostNonAsciiBytes",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = "{\"command\":\"scan\",\"resturl\":\"http://a\",\"token\":\"t\","
             "\"session\":\"S\xC3\xA9\"}",
     .ScanCalls = 1,
     .Handed = {"http://a | t | S\xEF\xBF\xBD\xEF\xBF\xBD | "}},
    // Replacement characters make no host name.
    {.Name = "PostNonAsciiBytesInTheAddress",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = "{\"command\":\"scan\",\"resturl\":\"http://h\xC3\xA9r.is\",\"token\":\"t\","
             "\"session\":\"S\"}"},
    {.Name = "PostEscapedUnicode",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://h\u00e9r.is","token":"t","session":"S"})",
     .ScanCalls = 1,
     .Handed = {"http://h\xC3\xA9r.is | t | S | "}},
    {.Name = "PostFormUrlEncoded",
     .Method = "POST",
     .Headers = {"Content-Type: application/x-www-form-urlencoded"},
     .Body = ValidCommand},
    {.Name = "PostFormUrlEncodedWithCharset",
     .Method = "POST",
     .Headers = {"Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8"},
     .Body = ValidCommand},
    {.Name = "PostMultipart",
     .Method = "POST",
     .Headers = {"Content-Type: multipart/form-data; boundary=XyZ"},
     .Body = Multipart,
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostValid",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = ValidCommand,
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    {.Name = "PostValidWithOrigin",
     .Method = "POST",
     .Headers = {JsonType, "Origin: https://vefur.example"},
     .Body = ValidCommand,
     .ScanCalls = 1,
     .Handed = {ValidHanded + "https://vefur.example"}},
    {.Name = "PostValidExpectingContinue",
     .Method = "POST",
     .Headers = {JsonType, "Expect: 100-continue"},
     .Body = ValidCommand,
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    {.Name = "PostValidChunked",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = PaddedTo(ValidCommand, 20000),
     .Chunked = true,
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    {.Name = "PostExactly64KiB",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = PaddedTo(ValidCommand, 64 * 1024),
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    {.Name = "PostOver64KiB",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = PaddedTo(ValidCommand, 64 * 1024 + 1),
     .Kind = TReplyKind::Refused,
     .Status = 413,
     .TotalCalls = 0},
    {.Name = "PostOver64KiBExpectingContinue",
     .Method = "POST",
     .Headers = {JsonType, "Expect: 100-continue"},
     .Body = PaddedTo(ValidCommand, 1024 * 1024),
     .Kind = TReplyKind::Refused,
     .Status = 413,
     .TotalCalls = 0},
    {.Name = "PostOver64KiBChunked",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = PaddedTo(ValidCommand, 64 * 1024 + 1),
     .Chunked = true,
     .Kind = TReplyKind::Refused,
     .Status = 413,
     .TotalCalls = 0},
    {.Name = "GetWithBearerAuthorization",
     .Method = "GET",
     .Headers = {"Authorization: Bearer abcdef123456"},
     .Kind = TReplyKind::Refused,
     .Status = 401,
     .TotalCalls = 0},
    {.Name = "PostWithBearerAuthorization",
     .Method = "POST",
     .Headers = {JsonType, "Authorization: Bearer abcdef123456"},
     .Body = ValidCommand,
     .Kind = TReplyKind::Refused,
     .Status = 401,
     .TotalCalls = 0},
    {.Name = "OptionsWithBearerAuthorization",
     .Method = "OPTIONS",
     .Headers = {"Authorization: Bearer abcdef123456"},
     .Kind = TReplyKind::Refused,
     .Status = 401,
     .TotalCalls = 0},
    {.Name = "PostWithBasicAuthorization",
     .Method = "POST",
     .Headers = {JsonType, "Authorization: Basic dXNlcjpseWtpbG9yZA=="},
     .Body = ValidCommand,
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    // A plain-text POST needs no preflight: any page can send it.
    {.Name = "PostDeeplyNested",
     .Method = "POST",
     .Headers = {"Content-Type: text/plain"},
     .Body = std::string(60000, '['),
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand}},
    {.Name = "PostNotJsonFromAPage",
     .Method = "POST",
     .Headers = {"Content-Type: text/plain", "Origin: https://vefur.example"},
     .Body = "{'command':'scan'}",
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand},
     .ErrorOrigins = {QStringLiteral("https://vefur.example")}},
    // What the upload would refuse after the scan is refused when the command arrives: the
    // answer of a command that makes no job, and the user is never asked for paper.
    {.Name = "PostTokenWithAControlCharacter",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"ab\u0001cd","session":"S"})"},
    {.Name = "PostSessionWithALineBreak",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"S\r\nX: y"})"},
    {.Name = "PostAddressWithANul",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a/b\u0000c","token":"t","session":"S"})"},
    {.Name = "PostAddressOfAnotherScheme",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"file:///etc/passwd","token":"t","session":"S"})"},
    {.Name = "PostAddressWithAFragment",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a/api#x","token":"t","session":"S"})"},
    {.Name = "PostAddressWithoutScheme",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"vefur.example/api","token":"t","session":"S"})",
     .ScanCalls = 1,
     .Handed = {"vefur.example/api | t | S | "}},
    // Members a page may add: read into the command's options, or the command is refused
    // with the member's name before any job exists.
    {.Name = "PostWithOptions",
     .Method = "POST",
     .Headers = {JsonType, "Origin: https://vefur.example"},
     .Body = CommandWith(R"("resolution":150,"mode":"gray","source":"feeder","duplex":true,)"
                         R"("review":false,"blankPages":"remove","unknown":"x")"),
     .ScanCalls = 1,
     .Handed = {ValidHanded + "https://vefur.example | resolution 150, mode gray, source "
                              "feeder, duplex true, review false, blankPages remove"}},
    {.Name = "PostWithNullOptions",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("resolution":null,"mode":null,"duplex":null)"),
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    {.Name = "PostResolutionAsText",
     .Method = "POST",
     .Headers = {JsonType, "Origin: https://vefur.example"},
     .Body = CommandWith(R"("resolution":"300")"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "resolution"},
    {.Name = "PostResolutionOutOfRange",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("resolution":4800)"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "resolution"},
    {.Name = "PostModeInCapitals",
     .Method = "POST",
     .Headers = {"Content-Type: text/plain", "Origin: https://vefur.example"},
     .Body = CommandWith(R"("mode":"COLOR")"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "mode"},
    // The page's bytes come back neither in a header nor in the body.
    {.Name = "PostHostileOptionValue",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("blankPages":"x\r\nX-Injected: 1\r\n\r\n<b>")"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "blankPages"},
    // A command the old rules make no job of is answered as before, whatever it adds.
    {.Name = "PostEmptySessionWithABadOption",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"","mode":"x"})"},
    {.Name = "PostValidQueueFull",
     .Method = "POST",
     .Headers = {JsonType, "Origin: https://vefur.example"},
     .Body = ValidCommand,
     .Status = 429,
     .Handed = {ValidHanded + "https://vefur.example"},
     .QueueFull = true},
    // A browser's request without Origin still carries its Sec-Fetch-* headers: a page whose
    // origin nobody knows, never a local program.
    {.Name = "PostValidFromABrowserWithoutOrigin",
     .Method = "POST",
     .Headers = {"Content-Type: text/plain", "Sec-Fetch-Site: cross-site",
                 "Sec-Fetch-Mode: no-cors"},
     .Body = ValidCommand,
     .ScanCalls = 1,
     .Handed = {ValidHanded + "null"}},
    {.Name = "PostValidFromTheSameSiteWithoutOrigin",
     .Method = "POST",
     .Headers = {JsonType, "Sec-Fetch-Site: same-origin"},
     .Body = ValidCommand,
     .ScanCalls = 1,
     .Handed = {ValidHanded + "null"}},
    {.Name = "PostNotJsonFromABrowserWithoutOrigin",
     .Method = "POST",
     .Headers = {"Content-Type: text/plain", "Sec-Fetch-Site: none"},
     .Body = "x",
     .Kind = TReplyKind::Failed,
     .Errors = {NoCommand},
     .ErrorOrigins = {QStringLiteral("null")}},
    // Every valid JSON number and string has its answer, also numbers beyond a double's range
    // and lone surrogates: a member read as text takes a number as written and a lone
    // surrogate as the replacement character; an option refuses what it cannot hold.
    {.Name = "PostSessionBeyondADouble",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":1e400})",
     .ScanCalls = 1,
     .Handed = {"http://a | t | 1e400 | "}},
    {.Name = "PostTokenOf60000Digits",
     .Method = "POST",
     .Headers = {JsonType},
     .Body =
         R"({"command":"scan","resturl":"http://a","token":)" + Digits60000 + R"(,"session":"S"})",
     .ScanCalls = 1,
     .Handed = {"http://a | " + Digits60000 + " | S | "}},
    {.Name = "PostSessionALoneSurrogate",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"\ud800"})",
     .ScanCalls = 1,
     .Handed = {"http://a | t | \xEF\xBF\xBD | "}},
    {.Name = "PostTokenALoneLowSurrogate",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"a\uDC00b","session":"S"})",
     .ScanCalls = 1,
     .Handed = {"http://a | a\xEF\xBF\xBD"
                "b | S | "}},
    {.Name = "PostSessionASurrogatePair",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":"http://a","token":"t","session":"\ud83d\ude00"})",
     .ScanCalls = 1,
     .Handed = {"http://a | t | \xF0\x9F\x98\x80 | "}},
    {.Name = "PostCommandWordBeyondADouble",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":1e400})"},
    {.Name = "PostAddressBeyondADouble",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = R"({"command":"scan","resturl":1e400,"token":"t","session":"S"})",
     .ScanCalls = 1,
     .Handed = {"1e400 | t | S | "}},
    {.Name = "PostOtherMembersBeyondWhatTheReaderTakes",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("x":1e400,"y":[-1E+999,"\udbff"],"z":)" + Digits60000.substr(0, 1000)),
     .ScanCalls = 1,
     .Handed = {ValidHanded}},
    {.Name = "PostResolutionBeyondADouble",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("resolution":1e400)"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "resolution"},
    {.Name = "PostResolutionOf60000Digits",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("resolution":)" + Digits60000),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "resolution"},
    {.Name = "PostResolutionBelowADouble",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("resolution":1e-400)"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "resolution"},
    {.Name = "PostResolutionWholeWithAThousandZeros",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("resolution":300.)" + std::string(1000, '0')),
     .ScanCalls = 1,
     .Handed = {ValidHanded + " | resolution 300"}},
    {.Name = "PostModeALoneSurrogate",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("mode":"\ud800")"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "mode"},
    {.Name = "PostSourceWithALoneSurrogate",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("source":"fe\udc00eder")"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "source"},
    {.Name = "PostDuplexBeyondADouble",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("duplex":1e400)"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "duplex"},
    {.Name = "PostReviewALoneSurrogate",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("review":"\ud800")"),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "review"},
    {.Name = "PostBlankPagesOf60000Digits",
     .Method = "POST",
     .Headers = {JsonType},
     .Body = CommandWith(R"("blankPages":)" + Digits60000),
     .Kind = TReplyKind::BadOption,
     .Status = 400,
     .Member = "blankPages"},
    // The Host header names this program ({P} is the port), or the request came through
    // another name (DNS rebinding).
    {.Name = "HostLoopbackWithPort", .Method = "GET", .Headers = {"Host: 127.0.0.1:{P}"}},
    {.Name = "HostLoopbackWithoutPort", .Method = "GET", .Headers = {"Host: 127.0.0.1"}},
    {.Name = "HostIPv6LoopbackWithPort", .Method = "GET", .Headers = {"Host: [::1]:{P}"}},
    {.Name = "HostIPv6LoopbackWithoutPort", .Method = "GET", .Headers = {"Host: [::1]"}},
    {.Name = "HostLocalhostWithPort", .Method = "GET", .Headers = {"Host: localhost:{P}"}},
    {.Name = "HostLocalhostInCapitals", .Method = "GET", .Headers = {"Host: LocalHost"}},
    {.Name = "NoHostHeader", .Method = "GET", .Headers = {"Host:"}},
    {.Name = "HostOfAnotherName",
     .Method = "GET",
     .Headers = {"Host: attacker.example:{P}"},
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    {.Name = "HostWithAnotherPort",
     .Method = "GET",
     .Headers = {"Host: 127.0.0.1:1{P}"},
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    {.Name = "HostEndingLikeOurs",
     .Method = "GET",
     .Headers = {"Host: evil-localhost:{P}"},
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    {.Name = "HostStartingLikeOurs",
     .Method = "GET",
     .Headers = {"Host: 127.0.0.1.nip.io:{P}"},
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    {.Name = "PostValidThroughAnotherName",
     .Method = "POST",
     .Headers = {JsonType, "Host: rebind.attacker.example:{P}",
                 "Origin: http://rebind.attacker.example:{P}"},
     .Body = ValidCommand,
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    {.Name = "PreflightThroughAnotherName",
     .Method = "OPTIONS",
     .Headers = {"Host: attacker.example"},
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    {.Name = "PostValidExpectingContinueThroughAnotherName",
     .Method = "POST",
     .Headers = {JsonType, "Expect: 100-continue", "Host: attacker.example"},
     .Body = ValidCommand,
     .Kind = TReplyKind::Refused,
     .Status = 403,
     .TotalCalls = 0},
    // Header lines and bytes are bounded like the body.
    {.Name = "NinetyHeaderLines", .Method = "GET", .Headers = ManyHeaders(90)},
    {.Name = "HundredAndTwentyHeaderLines",
     .Method = "GET",
     .Headers = ManyHeaders(120),
     .Kind = TReplyKind::Refused,
     .Status = 431,
     .TotalCalls = 0},
    {.Name = "HeaderOver16KiB",
     .Method = "GET",
     .Headers = {"X-Big: " + std::string(20000, 'a')},
     .Kind = TReplyKind::Refused,
     .Status = 431,
     .TotalCalls = 0},
    {.Name = "PostValidWithManyHeaderLines",
     .Method = "POST",
     .Headers =
         [] {
             auto Lines = ManyHeaders(200);
             Lines.push_back(JsonType);
             return Lines;
         }(),
     .Body = ValidCommand,
     .Kind = TReplyKind::Refused,
     .Status = 431,
     .TotalCalls = 0},
};

class TReplyTest : public TServerFixture, public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(TReplyTest, AnswersCountsAndHandsOver) {
    const TReplyCase& Case = GetParam();
    std::vector<std::string> Headers = Case.Headers;
    for (std::string& Line : Headers) {
        for (std::string::size_type At; (At = Line.find("{P}")) != std::string::npos;) {
            Line.replace(At, 3, std::to_string(Port));
        }
    }
    QueueAccepts = !Case.QueueFull;
    const THttpReply Reply =
        Send({Case.Method, LoopbackUrl(Port, false, Case.Path), Headers, Case.Body, Case.Chunked});
    ASSERT_TRUE(Reply.Answered) << Reply.Error;

    using Lines = std::vector<std::string>;
    const bool CrossOrigin = Case.Kind == TReplyKind::Command || Case.Kind == TReplyKind::Other ||
                             Case.Kind == TReplyKind::BadOption;
    EXPECT_EQ(Reply.Status, Case.Status);
    EXPECT_EQ(Reply.Values("Access-Control-Allow-Origin"), CrossOrigin ? Lines{"*"} : Lines{});
    EXPECT_EQ(Reply.Values("Access-Control-Allow-Headers"), CrossOrigin ? Lines{"*"} : Lines{});
    EXPECT_EQ(Reply.Values("Access-Control-Allow-Methods"), CrossOrigin ? Lines{"*"} : Lines{});
    EXPECT_EQ(Reply.Values("Access-Control-Allow-Private-Network"),
              Case.PrivateNetwork ? Lines{"true"} : Lines{});
    EXPECT_EQ(Reply.Value("Connection"), "close");
    switch (Case.Kind) {
    case TReplyKind::Command:
        EXPECT_EQ(Reply.Value("Content-Type"), "text/json; charset=utf-8");
        EXPECT_EQ(Reply.Body, Case.Method == "HEAD" ? "" : "{}");
        break;
    case TReplyKind::Other:
        EXPECT_EQ(Reply.Value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(Reply.Body, "");
        break;
    case TReplyKind::Failed:
        EXPECT_EQ(Reply.Value("Content-Type"), std::nullopt);
        EXPECT_EQ(Reply.Body, "");
        break;
    case TReplyKind::Refused:
        break;
    case TReplyKind::BadOption: {
        EXPECT_EQ(Reply.Value("Content-Type"), "application/json; charset=utf-8");
        const QJsonObject Answer =
            QJsonDocument::fromJson(QByteArray::fromStdString(Reply.Body)).object();
        EXPECT_EQ(Answer.value(u"error").toString(), QStringLiteral("bad-option"));
        EXPECT_EQ(Answer.value(u"member").toString(), QString::fromLatin1(Case.Member));
        EXPECT_TRUE(Answer.value(u"message")
                        .toString()
                        .startsWith(QStringLiteral("Skönnunarskipun vefsíðunnar var hafnað")))
            << Reply.Body;
        EXPECT_EQ(Reply.Value("X-Injected"), std::nullopt);
        EXPECT_EQ(Reply.Body.find("Injected"), std::string::npos) << Reply.Body;
        EXPECT_EQ(Reply.Value("X-Vestla-Job"), std::nullopt);
        break;
    }
    }

    // The job queue was told before the reply; errors reach the main thread's queue, which
    // this thread was not serving.
    EXPECT_EQ(HandedSoFar(), Case.Handed);
    EXPECT_TRUE(Errors.empty());
    RunQueuedCalls();
    EXPECT_EQ(Errors, Case.Errors);
    if (!Case.Errors.empty()) {
        const std::vector<QString> Origins = Case.ErrorOrigins.empty()
                                                 ? std::vector<QString>(Case.Errors.size())
                                                 : Case.ErrorOrigins;
        EXPECT_EQ(ErrorOrigins, Origins);
    }
    EXPECT_EQ(Server->Statistics().TotalCalls(), Case.TotalCalls);
    EXPECT_EQ(Server->Statistics().ScanCalls(), Case.ScanCalls);
    EXPECT_EQ(Server->Statistics().LastCallTime().isValid(), Case.TotalCalls > 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, TReplyTest, ::testing::ValuesIn(ReplyCases),
                         [](const ::testing::TestParamInfo<TReplyCase>& Info) {
                             return std::string(Info.param.Name);
                         });

// ---------------------------------------------------------------------------------------
// Framing only a client other than a browser sends: refused before anything reads the
// command, or, where it is well formed, served like its plain form.

struct TFramingCase {
    const char* Name;
    // Request line and header lines, each with its CR LF; {P} stands for the port, {L} for
    // the body's length.
    std::string Head;
    int Status;
    bool Job = false;
    std::string Body = ValidCommand;
};

std::string ChunkedBody(const std::string& Data) {
    char Size[32];
    std::snprintf(Size, sizeof(Size), "%zx\r\n", Data.size());
    return Size + Data + "\r\n0\r\n\r\n";
}

std::string Filled(std::string Text, const std::string& Body, quint16 Port) {
    for (const auto& [Mark, Value] :
         {std::pair<std::string, std::string>{"{P}", std::to_string(Port)},
          {"{L}", std::to_string(Body.size())}}) {
        for (std::string::size_type At; (At = Text.find(Mark)) != std::string::npos;) {
            Text.replace(At, Mark.size(), Value);
        }
    }
    return Text;
}

// The status of a reply read from the connection; 0 when none came.
int StatusOf(const std::string& Reply) {
    if (!Reply.starts_with("HTTP/1.1 ") || Reply.size() < 12) {
        return 0;
    }
    return std::stoi(Reply.substr(9, 3));
}

using TFramingTest = TServerFixture;

TEST_F(TFramingTest, RequestsFramedAgainstTheRulesMakeNoJob) {
    const std::string Post = "POST / HTTP/1.1\r\n";
    const std::string Json = "Content-Type: application/json\r\n";
    const std::string Length = "Content-Length: {L}\r\n";
    const std::string Host = "Host: 127.0.0.1:{P}\r\n";
    const std::string Chunked = "Transfer-Encoding: chunked\r\n";
    const TFramingCase Cases[] = {
        {"a plain command", Post + Host + Json + Length, 200, true},
        {"a NUL in Host",
         Post + "Host: 127.0.0.1" + std::string(1, '\0') + ".evil.test\r\n" + Json + Length, 400},
        {"an encoded NUL in Host", Post + "Host: 127.0.0.1%00.evil.test\r\n" + Json + Length, 400},
        {"a control byte in Host", Post + "Host: localhost\x01:{P}\r\n" + Json + Length, 400},
        {"a space before the colon of Host", Post + "Host : evil.test\r\n" + Json + Length, 400},
        {"a tab before the colon of another header",
         Post + Host + "Content-Type\t: application/json\r\n" + Length, 400},
        {"a folded header line", Post + "Host: 127.0.0.1\r\n evil.test\r\n" + Json + Length, 400},
        {"a target naming another server",
         "POST http://evil.test/ HTTP/1.1\r\n" + Host + Json + Length, 403},
        {"a target naming another port",
         "POST http://127.0.0.1:1{P}/ HTTP/1.1\r\n" + Host + Json + Length, 403},
        {"a target with user information",
         "POST http://user@127.0.0.1:{P}/ HTTP/1.1\r\n" + Host + Json + Length, 403},
        {"a target of another scheme",
         "POST https://127.0.0.1:{P}/ HTTP/1.1\r\n" + Host + Json + Length, 400},
        {"a target that is neither a path nor an address",
         "POST scan HTTP/1.1\r\n" + Host + Json + Length, 400},
        {"a target naming this program",
         "POST http://LocalHost:{P}/skanna HTTP/1.1\r\n" + Host + Json + Length, 200, true},
        {"two different lengths", Post + Host + Json + Length + "Content-Length: 2\r\n", 400},
        {"the same length twice", Post + Host + Json + Length + Length, 200, true},
        {"chunks and a length", Post + Host + Json + Chunked + Length, 400, false,
         ChunkedBody(ValidCommand)},
        {"a length and chunks", Post + Host + Json + Length + Chunked, 400, false,
         ChunkedBody(ValidCommand)},
        {"a signed length", Post + Host + Json + "Content-Length: +{L}\r\n", 400},
        {"a negative length", Post + Host + Json + "Content-Length: -{L}\r\n", 400},
        {"a list of lengths", Post + Host + Json + "Content-Length: {L}, {L}\r\n", 400},
        {"a length with a letter", Post + Host + Json + "Content-Length: {L}x\r\n", 400},
        {"an empty length", Post + Host + Json + "Content-Length: \r\n", 400, false, ""},
        {"a header line of 8 KiB",
         Post + Host + Json + Length + "X-Big: " + std::string(8 * 1024 - 9, 'a') + "\r\n", 200,
         true},
        {"a header line over 8 KiB",
         Post + Host + Json + Length + "X-Big: " + std::string(8 * 1024 - 8, 'a') + "\r\n", 431},
        {"a target over 8 KiB",
         "POST /" + std::string(8 * 1024, 'a') + " HTTP/1.1\r\n" + Host + Json + Length, 414},
        {"headers over 16 KiB in lines under 8 KiB",
         Post + Host + Json + Length + "X-1: " + std::string(6000, 'a') +
             "\r\nX-2: " + std::string(6000, 'a') + "\r\nX-3: " + std::string(6000, 'a') + "\r\n",
         431},
    };
    for (const TFramingCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::size_t HandedBefore = HandedSoFar().size();
        test::TRawConnection Client(Port);
        ASSERT_TRUE(Client.Connected());
        ASSERT_TRUE(Client.Send(Filled(Case.Head, Case.Body, Port) + "\r\n" + Case.Body));
        // Longer than the server gives a request to arrive: a reply that does not come shows.
        const std::string Reply = Client.ReadUntilClosed(std::chrono::seconds(15));
        EXPECT_EQ(StatusOf(Reply), Case.Status) << Reply.substr(0, 200);
        EXPECT_EQ(HandedSoFar().size(), HandedBefore + (Case.Job ? 1 : 0));
    }
}

// ---------------------------------------------------------------------------------------
// Order and concurrency of hand-overs.

using THandOverTest = TServerFixture;

std::string CommandWithSession(int Number) {
    return R"({"command":"scan","resturl":"http://a","token":"t","session":"S)" +
           std::to_string(Number) + R"("})";
}

TEST_F(THandOverTest, CommandsAreHandedOverInArrivalOrder) {
    for (int Number = 0; Number < 5; ++Number) {
        ASSERT_EQ(Post(CommandWithSession(Number)).Status, 200);
    }
    EXPECT_EQ(HandedSoFar(),
              (std::vector<std::string>{"http://a | t | S0 | ", "http://a | t | S1 | ",
                                        "http://a | t | S2 | ", "http://a | t | S3 | ",
                                        "http://a | t | S4 | "}));
}

TEST_F(THandOverTest, CommandsSentAtOnceAreEachHandedOverOnce) {
    constexpr int Clients = 8;
    std::vector<long> Statuses(Clients);
    std::vector<std::thread> Threads;
    for (int Number = 0; Number < Clients; ++Number) {
        Threads.emplace_back(
            [&, Number] { Statuses[Number] = Post(CommandWithSession(Number)).Status; });
    }
    for (auto& Thread : Threads) {
        Thread.join();
    }
    EXPECT_EQ(Statuses, std::vector<long>(Clients, 200));
    EXPECT_EQ(Server->Statistics().ScanCalls(), Clients);
    EXPECT_EQ(Server->Statistics().TotalCalls(), Clients);

    std::set<std::string> Expected;
    for (int Number = 0; Number < Clients; ++Number) {
        Expected.insert("http://a | t | S" + std::to_string(Number) + " | ");
    }
    const std::vector<std::string> Handed = HandedSoFar();
    EXPECT_EQ(Handed.size(), static_cast<std::size_t>(Clients));
    EXPECT_EQ(std::set<std::string>(Handed.begin(), Handed.end()), Expected);
}

TEST_F(THandOverTest, WithoutCallbacksFailuresAreOnlyLogged) {
    Server->SetOnError(nullptr);
    Server->SetOnScanCommand(nullptr);
    EXPECT_EQ(Post("ekki json").Status, 200);
    EXPECT_EQ(Post(ValidCommand).Status, 200);
    RunQueuedCalls();
    EXPECT_EQ(Server->Statistics().TotalCalls(), 2);
    EXPECT_EQ(Server->Statistics().ScanCalls(), 1);
}

TEST_F(THandOverTest, ErrorsQueuedByADestroyedServerAreDropped) {
    EXPECT_EQ(Post("ekki json").Status, 200);
    Server->StopServer();
    Server.reset();
    RunQueuedCalls();
    EXPECT_TRUE(Errors.empty());
}

// ---------------------------------------------------------------------------------------
// Clients that are slow, idle, or stop sending early.

using TConnectionTest = TServerFixture;

TEST_F(TConnectionTest, AClientThatHalfClosesAfterItsRequestGetsTheReply) {
    struct TCase {
        const char* Name;
        bool IPv6;
        std::string Request;
        std::string Handed;
    };
    const std::string Command = ValidCommand;
    const TCase Cases[] = {
        {"GET", false, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
        {"GET over IPv6", true, "GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", ""},
        {"HTTP/1.0 GET", false, "GET / HTTP/1.0\r\n\r\n", ""},
        {"scan POST", false,
         "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
             std::to_string(Command.size()) + "\r\n\r\n" + Command,
         ValidHanded},
    };
    for (const TCase& Case : Cases) {
        test::TRawConnection Client(Port, Case.IPv6);
        ASSERT_TRUE(Client.Connected()) << Case.Name;
        ASSERT_TRUE(Client.Send(Case.Request)) << Case.Name;
        Client.ShutdownWrite();
        const std::string Reply = Client.ReadUntilClosed(std::chrono::seconds(10));
        EXPECT_TRUE(Client.Closed()) << Case.Name;
        EXPECT_EQ(Reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Case.Name << ":\n" << Reply;
        EXPECT_TRUE(Reply.ends_with("\r\n\r\n{}")) << Case.Name << ":\n" << Reply;
    }
    std::lock_guard Guard(HandedLock);
    EXPECT_EQ(Handed, std::vector<std::string>{ValidHanded});
}

// Dozens of connections that never bring a whole request must not hold up a real one. The
// client's time limit is far above a normal reply and far below the seconds a pool of
// threads waiting on such connections would take.
TEST_F(TConnectionTest, IdleAndSlowConnectionsDoNotHoldUpARealRequest) {
    std::vector<std::unique_ptr<test::TRawConnection>> Hostile;
    for (const bool IPv6 : {false, true}) {
        for (int Number = 0; Number < 40; ++Number) {
            Hostile.push_back(std::make_unique<test::TRawConnection>(Port, IPv6));
            ASSERT_TRUE(Hostile.back()->Connected());
            // Every other one sends the start of a head, as a slow-loris client does.
            if (Number % 2 == 1) {
                ASSERT_TRUE(Hostile.back()->Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: "));
            }
        }
    }
    struct TCase {
        const char* Name;
        bool IPv6;
        std::string Method;
        std::optional<std::string> Body;
    };
    const TCase Cases[] = {
        {"GET", false, "GET", std::nullopt},
        {"GET over IPv6", true, "GET", std::nullopt},
        {"scan POST", false, "POST", ValidCommand},
        {"scan POST over IPv6", true, "POST", ValidCommand},
    };
    for (const TCase& Case : Cases) {
        for (int Repeat = 0; Repeat < 5; ++Repeat) {
            const THttpReply Reply = Send({.Method = Case.Method,
                                           .Url = LoopbackUrl(Port, Case.IPv6),
                                           .Headers = {JsonType},
                                           .Body = Case.Body,
                                           .TimeoutSeconds = 2});
            ASSERT_TRUE(Reply.Answered) << Case.Name << ": " << Reply.Error;
            EXPECT_EQ(Reply.Body, "{}") << Case.Name;
        }
    }
    // The hostile connections are still open: nothing made room by closing them.
    for (const auto& Connection : Hostile) {
        Connection->ReadUntilClosed(std::chrono::milliseconds(1));
        EXPECT_FALSE(Connection->Closed());
    }
}

// ---------------------------------------------------------------------------------------
// Addresses and ports.

// Holds a port the way another program would.
class TPortHolder final {
public:
    TPortHolder(int Family, quint16 Port) : FSocket(socket(Family, SOCK_STREAM, 0)) {
        if (FSocket < 0) {
            return;
        }
        int Yes = 1;
        setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof(Yes));
        sockaddr_storage Address{};
        socklen_t Length = 0;
        if (Family == AF_INET) {
            auto* In = reinterpret_cast<sockaddr_in*>(&Address);
            In->sin_family = AF_INET;
            In->sin_port = htons(Port);
            In->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            Length = sizeof(sockaddr_in);
        } else {
            auto* In6 = reinterpret_cast<sockaddr_in6*>(&Address);
            In6->sin6_family = AF_INET6;
            In6->sin6_port = htons(Port);
            In6->sin6_addr = in6addr_loopback;
            Length = sizeof(sockaddr_in6);
        }
        FHeld = bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) == 0 &&
                listen(FSocket, 4) == 0;
        if (FHeld && Port == 0) {
            getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length);
            FPort = ntohs(Family == AF_INET ? reinterpret_cast<sockaddr_in*>(&Address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&Address)->sin6_port);
        } else {
            FPort = Port;
        }
    }
    ~TPortHolder() {
        if (FSocket >= 0) {
            close(FSocket);
        }
    }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;

    bool Held() const { return FHeld; }
    quint16 Port() const { return FPort; }

private:
    int FSocket;
    bool FHeld = false;
    quint16 FPort = 0;
};

// A port free on both loopback addresses at this moment.
quint16 FreePort() {
    for (int Attempt = 0; Attempt < 20; ++Attempt) {
        const TPortHolder IPv4(AF_INET, 0);
        if (IPv4.Held() && TPortHolder(AF_INET6, IPv4.Port()).Held()) {
            return IPv4.Port();
        }
    }
    return 0;
}

bool PortIsFree(quint16 Port) {
    return TPortHolder(AF_INET, Port).Held() && TPortHolder(AF_INET6, Port).Held();
}

// Addresses of this machine other than loopback, as URL hosts; link-local ones need a
// scope and are left out.
std::vector<std::string> OtherAddresses() {
    std::vector<std::string> Hosts;
    ifaddrs* List = nullptr;
    if (getifaddrs(&List) != 0) {
        return Hosts;
    }
    for (const ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next) {
        if (!Entry->ifa_addr) {
            continue;
        }
        char Text[INET6_ADDRSTRLEN] = {};
        if (Entry->ifa_addr->sa_family == AF_INET) {
            const auto* In = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
            if ((ntohl(In->sin_addr.s_addr) >> 24) != 127) {
                inet_ntop(AF_INET, &In->sin_addr, Text, sizeof(Text));
                Hosts.emplace_back(Text);
            }
        } else if (Entry->ifa_addr->sa_family == AF_INET6) {
            const auto* In6 = reinterpret_cast<const sockaddr_in6*>(Entry->ifa_addr);
            if (!IN6_IS_ADDR_LOOPBACK(&In6->sin6_addr) && !IN6_IS_ADDR_LINKLOCAL(&In6->sin6_addr)) {
                inet_ntop(AF_INET6, &In6->sin6_addr, Text, sizeof(Text));
                Hosts.push_back(std::string("[") + Text + "]");
            }
        }
    }
    freeifaddrs(List);
    return Hosts;
}

using TAddressTest = TServerFixture;

TEST_F(TAddressTest, AnswersOnBothLoopbackAddresses) {
    for (const bool IPv6 : {false, true}) {
        const THttpReply Reply = Send({"GET", LoopbackUrl(Port, IPv6)});
        ASSERT_TRUE(Reply.Answered) << (IPv6 ? "::1: " : "127.0.0.1: ") << Reply.Error;
        EXPECT_EQ(Reply.Body, "{}") << (IPv6 ? "::1" : "127.0.0.1");
    }
    EXPECT_EQ(Server->Statistics().TotalCalls(), 2);
}

TEST_F(TAddressTest, DoesNotAnswerOnOtherAddressesOfTheMachine) {
    const std::vector<std::string> Hosts = OtherAddresses();
    if (Hosts.empty()) {
        GTEST_SKIP() << "this machine has no address other than loopback";
    }
    for (const std::string& Host : Hosts) {
        const THttpReply Reply = Send({"GET", "http://" + Host + ":" + std::to_string(Port) + "/"});
        EXPECT_FALSE(Reply.Answered) << Host << " answered with status " << Reply.Status;
    }
    EXPECT_EQ(Server->Statistics().TotalCalls(), 0);
}

class TPortTest : public TServerFixture {
protected:
    void SetUp() override {}
};

TEST_F(TPortTest, ListensOnTheGivenPortAndStartsAfresh) {
    const quint16 Wanted = FreePort();
    ASSERT_NE(Wanted, 0);
    Server = MakeServer(Wanted);
    Server->StartServer();
    Server->StartServer();
    EXPECT_EQ(Server->ListeningPort(), Wanted);
    EXPECT_FALSE(TPortHolder(AF_INET, Wanted).Held());
    EXPECT_FALSE(TPortHolder(AF_INET6, Wanted).Held());
    for (const bool IPv6 : {false, true}) {
        EXPECT_EQ(Send({"GET", LoopbackUrl(Wanted, IPv6)}).Status, 200);
    }

    Server->StopServer();
    EXPECT_FALSE(Server->IsListening());
    EXPECT_TRUE(PortIsFree(Wanted));
    EXPECT_FALSE(Send({"GET", LoopbackUrl(Wanted)}).Answered);
    // The figures belong to the server object, not to one listening period.
    EXPECT_EQ(Server->Statistics().TotalCalls(), 2);
    Server->StopServer();
}

TEST_F(TPortTest, PortLowSixteenBitsAreUsed) {
    const quint16 Wanted = FreePort();
    ASSERT_NE(Wanted, 0);
    Server = MakeServer(0x10000 + Wanted);
    Server->StartServer();
    EXPECT_EQ(Server->ListeningPort(), Wanted);
    EXPECT_EQ(Send({"GET", LoopbackUrl(Wanted)}).Status, 200);
}

TEST_F(TPortTest, StopBeforeStartDoesNothing) {
    Server = MakeServer(0);
    EXPECT_NO_THROW(Server->StopServer());
    EXPECT_FALSE(Server->IsListening());
}

TEST_F(TPortTest, ASecondServerCannotShareThePort) {
    Server = MakeServer(0);
    Server->StartServer();
    TScanServer Second(GetLog(), Server->ListeningPort());
    EXPECT_THROW(Second.StartServer(), EVestlaError);
    EXPECT_FALSE(Second.IsListening());
}

struct TTakenCase {
    const char* Name;
    int Family;
    const char* Address;
};

void PrintTo(const TTakenCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class TPortInUseTest : public TPortTest, public ::testing::WithParamInterface<TTakenCase> {};

TEST_P(TPortInUseTest, StartFailsWithAClearMessageAndLeavesThePortAlone) {
    const TTakenCase& Case = GetParam();
    const quint16 Wanted = FreePort();
    ASSERT_NE(Wanted, 0);
    {
        const TPortHolder Other(Case.Family, Wanted);
        ASSERT_TRUE(Other.Held());
        Server = MakeServer(Wanted);
        try {
            Server->StartServer();
            FAIL() << "StartServer did not fail";
        } catch (const EVestlaError& Failure) {
            EXPECT_EQ(Failure.Message(),
                      QStringLiteral("Ekki tókst að ræsa skannaþjóninn: port %1 á %2 er þegar í "
                                     "notkun hjá öðru forriti.")
                          .arg(QString::number(Wanted), QLatin1String(Case.Address)));
        }
        EXPECT_FALSE(Server->IsListening());
        EXPECT_NO_THROW(Server->StopServer());
    }
    // Nothing of the failed start keeps the port, and a later start succeeds.
    EXPECT_TRUE(PortIsFree(Wanted));
    Server->StartServer();
    EXPECT_EQ(Send({"GET", LoopbackUrl(Wanted, Case.Family == AF_INET6)}).Status, 200);
}

INSTANTIATE_TEST_SUITE_P(Taken, TPortInUseTest,
                         ::testing::Values(TTakenCase{"IPv4", AF_INET, "127.0.0.1"},
                                           TTakenCase{"IPv6", AF_INET6, "::1"}),
                         [](const ::testing::TestParamInfo<TTakenCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
} // namespace vestla
