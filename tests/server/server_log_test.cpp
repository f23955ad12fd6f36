// What the command server writes to its log file ("ss"), read back from the real file.
#include "server/scan_server.h"

#include "common/errors.h"
#include "http_client.h"
#include "raw_connection.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vestla {
namespace {

using test::LoopbackUrl;
using test::Send;

const std::string Json = "Content-Type: application/json";
const std::string Secret = "SECRET";

struct TLine {
    std::string Level;
    std::string Message;
};

// Level and message of a line "<time>  [TID <n>][<LEVEL>   ] <message> [ss]".
TLine ParseLine(std::string Line) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) {
        Line.pop_back();
    }
    const auto LevelStart = Line.find("][");
    const auto LevelEnd = Line.find("] ", LevelStart + 2);
    const auto TagStart = Line.rfind(" [ss]");
    if (LevelStart == std::string::npos || LevelEnd == std::string::npos ||
        TagStart == std::string::npos || TagStart < LevelEnd) {
        return {"?", Line};
    }
    std::string Level = Line.substr(LevelStart + 2, LevelEnd - LevelStart - 2);
    Level.erase(Level.find_last_not_of(' ') + 1);
    return {Level, Line.substr(LevelEnd + 2, TagStart - LevelEnd - 2)};
}

// One run of the server with a variety of requests; the log is read after the logger has
// been released (which writes everything still queued).
class TServerLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", Home->path().toUtf8());
        SetupLogger();
        SetupPreferences();
        RunRequests();
        ReleaseLoggingAndPrefs();
        ReadLog();
    }
    static void TearDownTestSuite() { Home.reset(); }

    static void RunRequests() {
        TScanServer Server(GetLog(), 0);
        Server.SetOnScanCommand([](const TScanCommand& Command) {
            return TEnqueueResult{.Queued = Command.SessionId != QStringLiteral("FULL"),
                                  .JobId = {}};
        });
        Server.StartServer();
        Port = Server.ListeningPort();
        const std::string Url = LoopbackUrl(Port, false, "/skanna?a=1");
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"http://vefur.example/api","token":"tok-SECRET-9876",)"
              R"("session":"S-1"})"});
        Send({"POST",
              Url,
              {Json},
              R"({"token":"tok-SECRET-9876","token":"second-SECRET-5555","command":"Scan"})"});
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"http://a","token":98765432,"session":""})"});
        Send({"POST", Url, {Json}, R"({"token":"tok-SECRET-9876", bad)"});
        Send({"POST", Url, {Json}, R"({"command":"scan","token":"tok-SECRET-9876)"});
        Send({"POST", Url, {Json}, std::string(64 * 1024 + 1, ' ')});
        Send({"GET", Url, {"Authorization: Bearer tok-SECRET-9876"}});
        Send({"GET", Url, {"Authorization: Basic dXNlcjpSECRET1234"}});
        Send({"OPTIONS", LoopbackUrl(Port, true, "/")});
        // Bodies that are not JSON still keep their token out of the log.
        const std::string Text = "Content-Type: text/plain";
        Send({"POST", Url, {Text}, "{'command':'scan','token':'tok-SECRET-9876'}"});
        Send({"POST", Url, {Text}, R"({"command":"scan" "token":"tok-SECRET-9876"})"});
        Send({"POST",
              Url,
              {Text},
              "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n"
              "tok-SECRET-9876\r\n--XyZ--\r\n"});
        Send({"POST", Url, {Text}, "command=scan&token=tok-SECRET-9876"});
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"https://anna:pw-SECRET@vefur.example/api",)"
              R"("token":"tok-SECRET-9876","session":"FULL"})"});
        // A page on localhost that sets cookies sends them with every form POST.
        Send({"POST",
              LoopbackUrl(Port, false, "/skanna?a=1&password=pw-SECRET-pw42"),
              {Json, "Cookie: sid=SECRET-c00k; theme=SECRET-dark",
               "Set-Cookie: sid=SECRET-5e7c; Path=/", "X-Api-Key: SECRET-k3y5"},
              R"({"command":"scan","resturl":"https://vefur.example/api?key=SECRET-k3y6",)"
              R"("token":"tok-SECRET-9876","session":"S-SECRET-5566"})"});
        Send({"GET", LoopbackUrl(Port, false, "/?token=tok-SECRET-9876")});
        // A line break in the target cannot start a line of its own.
        Send({"GET", LoopbackUrl(Port, false, "/a%0D%0Aforged-line")});
        Send({"GET", Url, {"Host: attacker.example"}});
        std::vector<std::string> Many;
        for (int Number = 0; Number < 120; ++Number) {
            Many.push_back("X-" + std::to_string(Number) + ": v");
        }
        Send({"GET", Url, Many});
        // What the upload would refuse is refused, and logged, when the command arrives.
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"http://vefur.example/api","token":"tok-SECRET-9876",)"
              R"("session":"S\u0001"})"});
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"ftp://anna:pw-SECRET@vefur.example/api",)"
              R"("token":"tok-SECRET-9876","session":"S-2"})"});
        // What a page asks beyond the four members, and a member refused: its name is
        // logged, and its value only where the body is, escaped.
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"http://vefur.example/api","token":"tok-SECRET-9876",)"
              R"("session":"S-3","resolution":150,"mode":"gray","duplex":true})"});
        Send({"POST",
              Url,
              {Json},
              R"({"command":"scan","resturl":"http://vefur.example/api","token":"tok-SECRET-9876",)"
              R"("session":"S-4","mode":"x\r\n2026-01-01 forged-line"})"});
        // Framing a browser never sends; each is refused with its reason.
        for (const std::string Request :
             {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
              "Content-Length: 3\r\n\r\nab",
              "GET http://attacker.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
              "GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n"}) {
            test::TRawConnection Client(Port);
            Client.Send(Request);
            Client.ReadUntilClosed(std::chrono::seconds(5));
        }
        TScanServer Second(GetLog(), Port);
        EXPECT_THROW(Second.StartServer(), EVestlaError);
        Server.StopServer();
    }

    static void ReadLog() {
        const QDir Folder(GetAppFolder());
        const QStringList Files = Folder.entryList({QStringLiteral("*.00.ss.log")}, QDir::Files);
        ASSERT_EQ(Files.size(), 1) << Folder.path().toStdString();
        QFile File(Folder.filePath(Files.front()));
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        Raw = File.readAll().toStdString();
        std::string::size_type Start = 0;
        while (Start < Raw.size()) {
            auto End = Raw.find('\n', Start);
            if (End == std::string::npos) {
                End = Raw.size();
            }
            Lines.push_back(ParseLine(Raw.substr(Start, End - Start)));
            Start = End + 1;
        }
    }

    static std::string P() { return std::to_string(Port); }

    static inline std::unique_ptr<QTemporaryDir> Home;
    static inline quint16 Port = 0;
    static inline std::string Raw;
    static inline std::vector<TLine> Lines;
};

TEST_F(TServerLogTest, NoLineHoldsAToken) {
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Raw.find(Secret), std::string::npos) << Raw;
}

TEST_F(TServerLogTest, EveryLineIsAWholeLineOfTheServer) {
    for (const TLine& Line : Lines) {
        EXPECT_NE(Line.Level, "?") << Line.Message;
    }
}

// Lines expected in this order (others may come between). A "…" in a message stands for
// any text.
struct TSequenceCase {
    const char* Name;
    std::vector<TLine> Expected;
};

void PrintTo(const TSequenceCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

bool Matches(const TLine& Actual, const TLine& Wanted) {
    if (Actual.Level != Wanted.Level) {
        return false;
    }
    const std::string Ellipsis = "…";
    const std::string& Text = Wanted.Message;
    const auto At = Text.find(Ellipsis);
    if (At == std::string::npos) {
        return Actual.Message == Text;
    }
    const std::string Start = Text.substr(0, At);
    const std::string End = Text.substr(At + Ellipsis.size());
    return Actual.Message.size() >= Start.size() + End.size() &&
           Actual.Message.starts_with(Start) && Actual.Message.ends_with(End);
}

class TServerLogSequenceTest : public TServerLogTest,
                               public ::testing::WithParamInterface<TSequenceCase> {};

TEST_P(TServerLogSequenceTest, LinesAppearInOrder) {
    auto Next = Lines.begin();
    for (const TLine& Wanted : GetParam().Expected) {
        // Placeholders for the port that the system picked.
        TLine Resolved = Wanted;
        for (std::string::size_type At; (At = Resolved.Message.find("{P}")) != std::string::npos;) {
            Resolved.Message.replace(At, 3, P());
        }
        Next = std::find_if(Next, Lines.end(),
                            [&](const TLine& Line) { return Matches(Line, Resolved); });
        ASSERT_NE(Next, Lines.end())
            << "missing, or out of order: [" << Resolved.Level << "] " << Resolved.Message << "\n"
            << Raw;
        ++Next;
    }
}

const std::string Local = "ip: 127.0.0.1, port: {P}, peerip: 127.0.0.1, peer port: ";

const TSequenceCase SequenceCases[] = {
    {"Start",
     {{"DEBUG", "HTTP Server instance created"},
      {"DEBUG", "Server version: 1.0.0.33"},
      {"DEBUG", "Starting HTTP Server"},
      {"DEBUG", "HTTP Server started, port: {P}"}}},
    {"AcceptedCommand",
     {{"DEBUG", "New Connection, " + Local + "…"},
      {"DEBUG", "Command get, " + Local + "…"},
      {"DEBUG", "Command: POST"},
      {"DEBUG", "Document: /skanna"},
      {"DEBUG", "RawHTTPCommand: POST /skanna?a=1 HTTP/1.1"},
      {"DEBUG", "RawHeaders: Content-Type: application/json"},
      {"DEBUG",
       R"(Body: {"command":"scan","resturl":"http://vefur.example/api","token":"****9876",)"
       R"("session":"****"})"},
      {"DEBUG", "Command: scan"},
      {"DEBUG", "Url: http://vefur.example/api"},
      {"DEBUG", "Token: ****9876"},
      {"DEBUG", "SessionId: ****"},
      {"DEBUG", "disconnect, " + Local + "…"}}},
    {"UnknownCommandWithTwoTokens",
     {{"DEBUG", R"(Body: {"token":"****9876","token":"****5555","command":"Scan"})"},
      {"DEBUG", "Command: Scan"},
      {"WARNING", "Unknown Command: Scan"}}},
    {"EmptyValueAndNumberToken",
     {{"DEBUG", R"(Body: {"command":"scan","resturl":"http://a","token":****5432,"session":""})"},
      {"DEBUG", "Token: ****5432"},
      {"DEBUG", "SessionId: "},
      {"WARNING", "Url, token or session id is empty"}}},
    {"BrokenBodies",
     {{"DEBUG", R"(Body: {"token":"****9876", bad)"},
      {"ERROR", "Value 'command' not found"},
      {"DEBUG", R"(Body: {"command":"scan","token":****)"},
      {"ERROR", "Value 'command' not found"}}},
    {"Refusals",
     {{"WARNING", "Request refused with status 413, " + Local + "…"},
      {"WARNING", "Request refused with status 401, " + Local + "…"}}},
    {"BasicCredentials", {{"DEBUG", "RawHeaders: Authorization: Basic ****1234"}}},
    {"BodiesThatAreNotJson",
     {{"DEBUG", "Body: {'command':'scan','token':'****9876'}"},
      {"ERROR", "Value 'command' not found"},
      {"DEBUG", R"(Body: {"command":"scan" "token":"****9876"})"},
      {"ERROR", "Value 'command' not found"},
      {"DEBUG", R"(Body: --XyZ\r\nContent-Disposition: form-data; name="token"\r\n\r\n)"
                R"(****9876\r\n--XyZ--\r\n)"},
      {"ERROR", "Value 'command' not found"},
      {"DEBUG", "Body: command=scan&token=****9876"},
      {"ERROR", "Value 'command' not found"}}},
    {"QueueFullAndAddressPassword",
     {{"DEBUG", R"(Body: {"command":"scan","resturl":"https://anna:****@vefur.example/api",)"
                R"("token":"****9876","session":"****"})"},
      {"DEBUG", "Url: https://anna:****@vefur.example/api"},
      {"DEBUG", "Token: ****9876"},
      {"DEBUG", "SessionId: ****"},
      {"WARNING", "Scan command refused: the queue is full"}}},
    {"CookiesSessionAndQuerySecrets",
     {{"DEBUG", "RawHTTPCommand: POST /skanna?a=1&password=****pw42 HTTP/1.1"},
      {"DEBUG", "RawHeaders: Cookie: sid=****c00k; theme=****dark"},
      {"DEBUG", "RawHeaders: Set-Cookie: sid=****5e7c; Path=/"},
      {"DEBUG", "RawHeaders: X-Api-Key: ****k3y5"},
      {"DEBUG", R"(Body: {"command":"scan","resturl":"https://vefur.example/api?key=****k3y6",)"
                R"("token":"****9876","session":"****5566"})"},
      {"DEBUG", "Url: https://vefur.example/api?key=****k3y6"},
      {"DEBUG", "Token: ****9876"},
      {"DEBUG", "SessionId: ****5566"}}},
    {"TokenInTheQuery", {{"DEBUG", "RawHTTPCommand: GET /?token=****9876 HTTP/1.1"}}},
    {"LineBreakInTheTarget",
     {{"DEBUG", R"(Document: /a\r\nforged-line)"},
      {"DEBUG", "RawHTTPCommand: GET /a%0D%0Aforged-line HTTP/1.1"}}},
    {"HostOfAnotherServer",
     {{"WARNING", "Request refused with status 403, " + Local +
                      "… : the Host header names another server: attacker.example"}}},
    {"CommandsTheUploadWouldRefuse",
     {{"WARNING", "Scan command refused: Ógilt lotuauðkenni (session): það inniheldur "
                  "stýritákn. Ekkert var sent."},
      {"WARNING", "Scan command refused: Ógild slóð fyrir vefþjónustu, aðeins http og https "
                  "eru leyfð: ftp://anna:****@vefur.example/api"}}},
    {"PageOptions",
     {{"DEBUG", "SessionId: ****"},
      {"DEBUG", "Options: resolution 150, mode gray, duplex true"},
      {"DEBUG", R"(Body: {"command":"scan","resturl":"http://vefur.example/api",)"
                R"("token":"****9876","session":"****","mode":"x\r\n2026-01-01 forged-line"})"},
      {"WARNING", "Scan command refused: bad-option mode"}}},
    {"FramingRefusals",
     {{"WARNING",
       "Request refused with status 400, " + Local + "… : two different Content-Length values"},
      {"WARNING", "Request refused with status 403, " + Local +
                      "… : the request target names another server: http://attacker.example/"},
      {"WARNING",
       "Request refused with status 400, " + Local + "… : whitespace in a header name"}}},
    {"TooManyHeaderLines", {{"WARNING", "Request refused with status 431, " + Local + "…"}}},
    {"IPv6Connection",
     {{"DEBUG", "New Connection, ip: ::1, port: {P}, peerip: ::1, peer port: …"},
      {"DEBUG", "Command other, ip: ::1, port: {P}, peerip: ::1, peer port: …"},
      {"DEBUG", "Command: OPTIONS"},
      {"DEBUG", "disconnect, ip: ::1, port: {P}, peerip: ::1, peer port: …"}}},
    {"PortInUse",
     {{"DEBUG", "Starting HTTP Server"},
      {"ERROR", "Ekki tókst að ræsa skannaþjóninn: port {P} á 127.0.0.1 er þegar í notkun hjá "
                "öðru forriti."},
      {"DEBUG", "Error starting HTTP Server"}}},
    {"Stop", {{"DEBUG", "Stopping HTTP Server"}, {"DEBUG", "HTTP Server stopped"}}},
};

INSTANTIATE_TEST_SUITE_P(Log, TServerLogSequenceTest, ::testing::ValuesIn(SequenceCases),
                         [](const ::testing::TestParamInfo<TSequenceCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
} // namespace vestla
