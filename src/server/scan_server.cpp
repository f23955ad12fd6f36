#include "server/scan_server.h"

#include "common/errors.h"
#include "common/main_thread_queue.h"
#include "common/os_error.h"
#include "common/requester.h"
#include "common/secret_text.h"
#include "common/version.h"
#include "server/command_reader.h"
#include "server/connection_reactor.h"
#include "server/job_report.h"
#include "server/peer_user.h"
#include "server/request_probe.h"
#include "server/scan_options_reader.h"
#include "upload/rest_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vestla {

namespace {

// A page following its job asks with ?wait=seconds: at most this long, and at most this many
// such requests wait at once.
constexpr int MaxStatusWaitSeconds = 25;
constexpr int MaxWaitingPolls = 2;

// The reply header that names the job a scan command started.
constexpr const char* JobIdHeader = "X-Vestla-Job";

// One of the places of the requests that wait; counted while it lives.
class TWaitSlot final {
public:
    TWaitSlot(std::atomic<int>& Waiting, int Places)
        : FWaiting(Waiting), FTaken(++FWaiting <= Places) {}
    ~TWaitSlot() { --FWaiting; }
    TWaitSlot(const TWaitSlot&) = delete;
    TWaitSlot& operator=(const TWaitSlot&) = delete;
    bool Taken() const { return FTaken; }

private:
    std::atomic<int>& FWaiting;
    const bool FTaken;
};

// Larger request bodies are refused with 413: a local process could otherwise exhaust memory.
constexpr std::size_t MaxBodySize = 64 * 1024;
// The kernel's queue of connections not yet accepted; httplib's own is 5.
constexpr int ListenBacklog = 1024;
// Open connections. SANE backends and other libraries still use select(), which cannot take
// a descriptor of 1024 or more: 768 connections leave the program's own descriptors below
// that. Fewer when the process may open fewer files; 256 are left to the rest of it.
constexpr std::size_t MostConnections = 768;
constexpr std::size_t ReservedDescriptors = 256;

const QString IPv4Loopback = QStringLiteral("127.0.0.1");
const QString IPv6Loopback = QStringLiteral("::1");
// httplib adds these to the request's headers; they were not sent by the client.
const char* const LayerHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

QString FromStd(const std::string& Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

QString ConnectionText(const httplib::Request& Request) {
    return FromStd(ConnectionText(TConnectionAddresses{Request.local_addr, Request.local_port,
                                                       Request.remote_addr, Request.remote_port}));
}

// A DNS-rebinding page reaches 127.0.0.1 under a name of its own, and its browser sends that
// name; only our loopback addresses and "localhost" are ours, with the port the client
// connected to or with none.
bool NamesThisProgram(const QString& HostAndPort, int LocalPort) {
    const QString Host = HostAndPort.toLower();
    const qsizetype Colon = Host.lastIndexOf(QLatin1Char(':'));
    const bool HasPort = Colon >= 0 && !Host.endsWith(QLatin1Char(']'));
    const QString Name = HasPort ? Host.left(Colon) : Host;
    if (HasPort && Host.mid(Colon + 1) != QString::number(LocalPort)) {
        return false;
    }
    return Name == QLatin1String("127.0.0.1") || Name == QLatin1String("[::1]") ||
           Name == QLatin1String("localhost");
}

// C0 controls and DEL.
bool HasControlCharacter(std::string_view Text) {
    return std::any_of(Text.begin(), Text.end(),
                       [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7F; });
}

bool StartsWithNoCase(std::string_view Text, std::string_view Start) {
    return Text.size() >= Start.size() &&
           std::equal(Start.begin(), Start.end(), Text.begin(), [](char A, char B) {
               return std::tolower(static_cast<unsigned char>(A)) ==
                      std::tolower(static_cast<unsigned char>(B));
           });
}

constexpr std::string_view HttpScheme = "http://";

// A request the pre-routing handler answers itself, and why; no status when it goes on.
struct TRefusal {
    int Status = 0;
    QString Reason;
};

// The server a request names must be this program: its Host header (without one, as in
// HTTP/1.0, it names nothing else) and a target in absolute form (RFC 9112: a path, "*" for
// OPTIONS, or an http address, whose authority is held to the rule of Host). A name the
// layer would cut short at a control character is not read at all.
TRefusal NamedServerRefusal(const httplib::Request& Request) {
    const std::size_t Hosts = Request.get_header_value_count("Host");
    if (Hosts > 1) {
        return {400, QStringLiteral("more than one Host header")};
    }
    if (Hosts == 1) {
        // The whole value: get_header_value would end it at a NUL, also one sent as %00.
        const std::string& Host = Request.headers.find("Host")->second;
        if (HasControlCharacter(Host)) {
            return {400, QStringLiteral("a control character in the Host header")};
        }
        if (!NamesThisProgram(FromStd(Host), Request.local_port)) {
            return {403, QStringLiteral("the Host header names another server: ") + FromStd(Host)};
        }
    }
    const std::string& Target = Request.target;
    if (Target.starts_with('/') || (Target == "*" && Request.method == "OPTIONS")) {
        return {};
    }
    const QString Shown = MaskSecretsInText(FromStd(Target));
    if (!StartsWithNoCase(Target, HttpScheme)) {
        return {400,
                QStringLiteral("a request target that is neither a path nor an http address: ") +
                    Shown};
    }
    const std::size_t AuthorityEnd = Target.find_first_of("/?", HttpScheme.size());
    const std::string Authority = Target.substr(
        HttpScheme.size(),
        AuthorityEnd == std::string::npos ? std::string::npos : AuthorityEnd - HttpScheme.size());
    if (!NamesThisProgram(FromStd(Authority), Request.local_port)) {
        return {403, QStringLiteral("the request target names another server: ") + Shown};
    }
    return {};
}

// The path the request asks for; of an http address (absolute form), the part after the
// authority, which NamedServerRefusal has checked.
std::string TargetPath(const httplib::Request& Request) {
    if (Request.path.starts_with('/')) {
        return Request.path;
    }
    const std::size_t Slash = Request.path.find('/', HttpScheme.size());
    return Slash == std::string::npos ? "/" : Request.path.substr(Slash);
}

// Who sent the request (see RequesterOrigin): the page's origin, or empty for a local program.
QString RequestOrigin(const httplib::Request& Request) {
    const bool FetchMetadata =
        std::any_of(Request.headers.begin(), Request.headers.end(), [](const auto& Header) {
            return StartsWithNoCase(Header.first, "Sec-Fetch-");
        });
    return RequesterOrigin(Request.has_header("Origin")
                               ? std::optional(FromStd(Request.get_header_value("Origin")))
                               : std::nullopt,
                           FetchMetadata);
}

// The one answer a client of another user of this computer gets, whatever it asks. Without
// the cross-origin lines: a page in that user's browser cannot read it, and learns no more
// than that something holds the port.
std::string OtherUserReply() {
    const std::string Body = R"({"error":"another user"})";
    return "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
}

bool HeaderIs(const httplib::Request& Request, const char* Name, const char* Value) {
    return FromStd(Request.get_header_value(Name))
               .trimmed()
               .compare(QLatin1String(Value), Qt::CaseInsensitive) == 0;
}

// The header's media type without parameters, in lower case.
QString MediaType(const httplib::Request& Request) {
    return FromStd(Request.get_header_value("Content-Type"))
        .section(QLatin1Char(';'), 0, 0)
        .trimmed()
        .toLower();
}

// The layer accepts no authentication other than Basic.
bool HasNonBasicAuthorization(const httplib::Request& Request) {
    const QString Value = FromStd(Request.get_header_value("Authorization")).trimmed();
    if (Value.isEmpty()) {
        return false;
    }
    const QString Scheme = Value.section(QLatin1Char(' '), 0, 0);
    return Scheme.compare(QLatin1String("Basic"), Qt::CaseInsensitive) != 0;
}

bool DeclaresLargeBody(const httplib::Request& Request) {
    if (!Request.has_header("Content-Length")) {
        return false;
    }
    bool Ok = false;
    const qulonglong Length = QByteArray::fromStdString(Request.get_header_value("Content-Length"))
                                  .trimmed()
                                  .toULongLong(&Ok);
    // An unreadable length is the layer's to refuse.
    return Ok && Length > MaxBodySize;
}

const TRefusal BodyTooLarge{413, QStringLiteral("body over %1 bytes").arg(MaxBodySize)};

// Every refusal of a request's head, in one place: the server it names, its authorization
// and, before the body is sent (Expect: 100-continue), the body's declared length.
TRefusal HeadRefusal(const httplib::Request& Request, bool BodyDeclaredOnly = false) {
    if (TRefusal Refusal = NamedServerRefusal(Request); Refusal.Status != 0) {
        return Refusal;
    }
    if (HasNonBasicAuthorization(Request)) {
        return {401, QStringLiteral("authorization other than Basic")};
    }
    if (BodyDeclaredOnly && DeclaresLargeBody(Request)) {
        return BodyTooLarge;
    }
    return {};
}

constexpr std::string_view JobsPath = "/jobs/";

// The job a request's path names ("/jobs/<id>"); none for any other path.
std::optional<QString> NamedJob(const httplib::Request& Request) {
    const std::string Path = TargetPath(Request);
    if (!Path.starts_with(JobsPath)) {
        return std::nullopt;
    }
    return FromStd(Path.substr(JobsPath.size()));
}

constexpr std::string_view ScannersPath = "/scanners";

// The same answer for a job nobody knows and for another page's job.
void AnswerUnknownJob(httplib::Response& Response) {
    Response.status = 404;
    Response.set_content(R"({"error":"unknown job"})", "application/json; charset=utf-8");
}

// HTTP/1.1: a request without a length and without chunks has no body.
bool HasBody(const httplib::Request& Request) {
    return Request.has_header("Content-Length") ||
           HeaderIs(Request, "Transfer-Encoding", "chunked");
}

// httplib would split a multipart body into its parts before anyone sees it; the command
// reader reads every body as the bytes sent. The Request object httplib hands out is its
// own non-const local, so the content type can be hidden from its body reader while it
// reads; it is put back at once.
class TRawBodyScope final {
public:
    explicit TRawBodyScope(const httplib::Request& Request) {
        if (!Request.is_multipart_form_data()) {
            return;
        }
        auto& Headers = const_cast<httplib::Headers&>(Request.headers);
        FEntry = Headers.equal_range("Content-Type").first;
        FSaved = FEntry->second;
        FEntry->second = "application/octet-stream";
        FHidden = true;
    }
    ~TRawBodyScope() {
        if (FHidden) {
            FEntry->second = std::move(FSaved);
        }
    }
    TRawBodyScope(const TRawBodyScope&) = delete;
    TRawBodyScope& operator=(const TRawBodyScope&) = delete;

private:
    httplib::Headers::iterator FEntry;
    std::string FSaved;
    bool FHidden = false;
};

enum class TBodyRead { Read, TooLarge, Failed };

TBodyRead ReadBody(const httplib::Request& Request, const httplib::ContentReader& Reader,
                   std::string& Bytes) {
    TRawBodyScope Raw(Request);
    bool TooLarge = false;
    const bool Read = Reader([&](const char* Data, size_t Length) {
        if (Bytes.size() + Length > MaxBodySize) {
            TooLarge = true;
            return false;
        }
        Bytes.append(Data, Length);
        return true;
    });
    if (Read) {
        return TBodyRead::Read;
    }
    return TooLarge ? TBodyRead::TooLarge : TBodyRead::Failed;
}

void AddCrossOriginLines(httplib::Response& Response) {
    Response.set_header("Access-Control-Allow-Origin", "*");
    Response.set_header("Access-Control-Allow-Headers", "*");
    Response.set_header("Access-Control-Allow-Methods", "*");
}

// As many connections as the process can hold, up to MostConnections.
std::size_t ConnectionLimit() {
    rlimit Limit{};
    std::size_t Descriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY) {
        Descriptors = static_cast<std::size_t>(Limit.rlim_cur);
    }
    constexpr std::size_t Fewest = 16;
    return std::clamp(Descriptors > ReservedDescriptors ? Descriptors - ReservedDescriptors : 0,
                      Fewest, MostConnections);
}

TReactorLimits ReactorLimits() {
    TReactorLimits Limits;
    Limits.Framing.MaxBodyBytes = MaxBodySize;
    Limits.MaxConnections = ConnectionLimit();
    return Limits;
}

// Only the SO_REUSEADDR of the defaults: httplib's SO_REUSEPORT would let a second process
// share the port and receive part of the commands.
void ListenSocketOptions(int Socket) {
    int Yes = 1;
    setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof(Yes));
}

EVestlaError BindFailure(int Code, const QString& Address, int Port) {
    if (Code == EADDRINUSE) {
        return EVestlaError(
            QStringLiteral("Ekki tókst að ræsa skannaþjóninn: port %1 á %2 er þegar í notkun "
                           "hjá öðru forriti.")
                .arg(QString::number(Port), Address));
    }
    return EVestlaError(QStringLiteral("Ekki tókst að ræsa skannaþjóninn á %1, port %2: %3")
                            .arg(Address, QString::number(Port), SysErrorMessage(Code)));
}

// The machine has no IPv6 loopback (IPv6 off, or ::1 not configured).
bool IsMissingAddress(int Code) {
    return Code == EADDRNOTAVAIL || Code == EAFNOSUPPORT || Code == EPROTONOSUPPORT;
}

} // namespace

// What an HTTP thread knows about the connection it serves. httplib names the addresses
// only with a parsed request, so the connection is announced at its first request.
struct TConnectionState final {
    bool Announced = false;
    // "ip: <local>, port: <local>, peerip: <peer>, peer port: <peer>"
    QString Text;
};

namespace {

thread_local TConnectionState* ServedConnection = nullptr;

// The connection the calling thread serves, for as long as the scope lives.
class TServedScope final {
public:
    explicit TServedScope(TConnectionState& State) { ServedConnection = &State; }
    ~TServedScope() { ServedConnection = nullptr; }
    TServedScope(const TServedScope&) = delete;
    TServedScope& operator=(const TServedScope&) = delete;
};

// httplib's listener runs each accepted connection as a task; this queue runs it at once,
// on the listener thread, where the task only hands the socket to the reactor.
class TInlineTaskQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> Task) override { Task(); }
    void shutdown() override {}
};

// httplib's Server for one address, with the connections handed to the reactor, which runs
// the layer's request parsing, routing and handlers through Serve once a request is whole.
class TLayerServer final : public httplib::Server, public IRequestServer {
public:
    using TServed = std::function<void(const TConnectionState&)>;

    TLayerServer(TConnectionReactor* Reactor, TServed OnServed)
        : FReactor(Reactor), FOnServed(std::move(OnServed)) {
        new_task_queue = [] {
            return new TInlineTaskQueue;
        };
    }
    // httplib keeps a socket that was bound but never listened on open when it is destroyed;
    // the port would stay taken until the program ends.
    ~TLayerServer() override {
        const int Socket = svr_sock_.exchange(INVALID_SOCKET);
        if (Socket != INVALID_SOCKET) {
            ::close(Socket);
        }
    }

    void RaiseBacklog() {
        // Linux takes a new backlog for a socket that listens already.
        if (svr_sock_ != INVALID_SOCKET) {
            ::listen(svr_sock_, ListenBacklog);
        }
    }

    void Serve(httplib::Stream& Stream) override {
        TConnectionState State;
        {
            const TServedScope Scope(State);
            bool Closed = false;
            process_request(Stream, /*close_connection=*/true, Closed, {});
        }
        FOnServed(State);
    }

private:
    bool process_and_close_socket(socket_t Socket) override {
        FReactor->Adopt(Socket, *this);
        return true;
    }

    TConnectionReactor* FReactor;
    TServed FOnServed;
};

TConnectionState* CurrentConnection() {
    return ServedConnection;
}

} // namespace

struct TScanServer::TListener {
    TListener(QString AnAddress, TConnectionReactor* Reactor, TLayerServer::TServed OnServed)
        : Address(std::move(AnAddress)), Server(Reactor, std::move(OnServed)) {}

    const QString Address;
    TLayerServer Server;
    std::thread Thread;
    std::atomic<bool> Ended{false};
    std::atomic<bool> Stopping{false};
};

struct TScanServer::TCommandRequest {
    const httplib::Request& Http;
    // The body as received; none when the request had no body or a form-urlencoded one.
    std::optional<std::string> PostStream;
};

TScanServer::TScanServer(PLogWriter ALog, int Port)
    : FLog(std::move(ALog)), FPort(Port),
      FMainThread(std::make_unique<TMainThreadQueue>([Log = FLog](const QString& What) {
          Log->Error(QStringLiteral("The error report on the GUI thread failed: ") + What,
                     LogTag::Server);
      })) {
    FLog->Debug("HTTP Server instance created", LogTag::Server);
    FLog->Debug(QStringLiteral("Server version: ") + GetFileVersionStr(), LogTag::Server);
}

TScanServer::~TScanServer() {
    ShutdownListeners();
}

void TScanServer::SetOnScanCommand(TOnScanCommand Handler) {
    std::lock_guard Guard(FOnScanCommandLock);
    FOnScanCommand = std::move(Handler);
}

std::unique_ptr<TScanServer::TListener> TScanServer::CreateListener(const QString& Address) {
    auto Listener = std::make_unique<TListener>(
        Address, FReactor.get(),
        [this](const TConnectionState& Connection) { OnHTTPServerDisconnect(Connection); });
    httplib::Server& Server = Listener->Server;
    Server.set_socket_options(ListenSocketOptions);
    Server.set_payload_max_length(MaxBodySize);
    Server.set_expect_100_continue_handler(
        [this](const httplib::Request& Request, httplib::Response& Response) {
            return OnHTTPServerHeaderExpectations(Request, Response);
        });
    Server.set_pre_routing_handler(
        [this](const httplib::Request& Request, httplib::Response& Response) {
            return OnHTTPServerPreRouting(Request, Response)
                       ? httplib::Server::HandlerResponse::Handled
                       : httplib::Server::HandlerResponse::Unhandled;
        });
    Server.set_exception_handler([this](const httplib::Request& Request,
                                        httplib::Response& Response, std::exception_ptr Failure) {
        OnHTTPServerCommandError(Request, Response, Failure);
    });
    Server.set_logger([this](const httplib::Request& Request, const httplib::Response& Response) {
        OnHTTPServerResponse(Request, Response);
    });
    // Any target; a decoded path may hold a line break, which "." would not match.
    const std::string AnyPath = R"([\s\S]*)";
    Server.Get(AnyPath, [this](const httplib::Request& Request, httplib::Response& Response) {
        OnHTTPServerCommandGet(Request, Response, std::nullopt);
    });
    Server.Post(AnyPath, [this](const httplib::Request& Request, httplib::Response& Response,
                                const httplib::ContentReader& Reader) {
        OnHTTPServerPost(Request, Response, Reader);
    });
    return Listener;
}

void TScanServer::RunListener(TListener& Listener) {
    Listener.Thread = std::thread([this, &Listener] {
        const bool Clean = Listener.Server.listen_after_bind();
        Listener.Ended = true;
        if (!Clean && !Listener.Stopping) {
            OnHTTPServerListenException(
                QStringLiteral("listening on %1, port %2 ended")
                    .arg(Listener.Address, QString::number(FListeningPort)));
        }
    });
    // httplib's stop() only works once the listener runs.
    while (!Listener.Server.is_running() && !Listener.Ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool TScanServer::ShutdownListeners() {
    bool StillActive = false;
    for (auto& Listener : FHTTPServer) {
        Listener->Stopping = true;
        // Closes the listening socket and ends the listener thread.
        Listener->Server.stop();
        if (Listener->Thread.joinable()) {
            Listener->Thread.join();
        }
        StillActive = StillActive || Listener->Server.is_running();
    }
    // Waits for the requests being served and closes every other connection; they refer to
    // the listeners, which go after.
    FReactor.reset();
    FHTTPServer.clear();
    FListeningPort = 0;
    return StillActive;
}

void TScanServer::StartServer() {
    FLog->Debug("Starting HTTP Server", LogTag::Server);
    try {
        StopServer();
        FReactor = std::make_unique<TConnectionReactor>(
            ReactorLimits(),
            TReactorEvents{
                .OnRefused =
                    [this](const TConnectionAddresses& Addresses, TFramingState State,
                           std::string_view Fault) { OnRequestRefused(Addresses, State, Fault); },
                .OnDropped =
                    [this](const TConnectionAddresses& Addresses, std::string_view Reason) {
                        OnConnectionDropped(Addresses, Reason);
                    },
                .OnOverloaded = [this](std::size_t Count) { OnOverloaded(Count); },
                .Refusal =
                    [this](const TConnectionAddresses& Addresses) {
                        return OtherUserRefusal(Addresses);
                    },
            });
        std::vector<std::unique_ptr<TListener>> Listeners;

        auto IPv4 = CreateListener(IPv4Loopback);
        const int Wanted = FPort & 0xFFFF;
        errno = 0;
        const int Port =
            Wanted == 0
                ? IPv4->Server.bind_to_any_port(IPv4Loopback.toStdString())
                : (IPv4->Server.bind_to_port(IPv4Loopback.toStdString(), Wanted) ? Wanted : -1);
        if (Port < 0) {
            throw BindFailure(errno, IPv4Loopback, Wanted);
        }
        Listeners.push_back(std::move(IPv4));

        auto IPv6 = CreateListener(IPv6Loopback);
        errno = 0;
        if (IPv6->Server.bind_to_port(IPv6Loopback.toStdString(), Port)) {
            Listeners.push_back(std::move(IPv6));
        } else if (IsMissingAddress(errno)) {
            FLog->Warn(QStringLiteral("No IPv6 loopback address (::1) on this machine; "
                                      "listening on 127.0.0.1 only"),
                       LogTag::Server);
        } else {
            // Another program on [::1]:port would receive what browsers send to "localhost".
            throw BindFailure(errno, IPv6Loopback, Port);
        }

        FHTTPServer = std::move(Listeners);
        FListeningPort = static_cast<quint16>(Port);
        for (auto& Listener : FHTTPServer) {
            Listener->Server.RaiseBacklog();
            RunListener(*Listener);
        }
        FLog->Debug(QStringLiteral("HTTP Server started, port: ") + QString::number(Port),
                    LogTag::Server);
    } catch (const std::exception& Failure) {
        ShutdownListeners();
        FLog->Error(QString::fromUtf8(Failure.what()), LogTag::Server);
        FLog->Debug("Error starting HTTP Server", LogTag::Server);
        throw;
    }
}

void TScanServer::StopServer() {
    try {
        if (IsListening()) {
            FLog->Debug("Stopping HTTP Server", LogTag::Server);
            if (ShutdownListeners()) {
                FLog->Error("Unable to stop HTTP Server", LogTag::Server);
            } else {
                FLog->Debug("HTTP Server stopped", LogTag::Server);
            }
        }
        ShutdownListeners();
    } catch (const std::exception& Failure) {
        FLog->Error("Error stopping HTTP Server", LogTag::Server);
        FLog->Error(QString::fromUtf8(Failure.what()), LogTag::Server);
        throw;
    }
}

void TScanServer::OnHTTPServerConnect(const httplib::Request& Request) {
    TConnectionState* Connection = CurrentConnection();
    if (!Connection || Connection->Announced) {
        return;
    }
    Connection->Announced = true;
    Connection->Text = ConnectionText(Request);
    FLog->Debug(QStringLiteral("New Connection, ") + Connection->Text, LogTag::Server);
}

void TScanServer::OnHTTPServerDisconnect(const TConnectionState& Connection) {
    if (Connection.Announced) {
        FLog->Debug(QStringLiteral("disconnect, ") + Connection.Text, LogTag::Server);
    }
}

void TScanServer::OnRequestRefused(const TConnectionAddresses& Addresses, TFramingState State,
                                   std::string_view Fault) {
    FLog->Warn(QStringLiteral("Request refused with status %1, ").arg(RefusalStatus(State)) +
                   FromStd(ConnectionText(Addresses)) + QStringLiteral(" : ") +
                   QString::fromUtf8(Fault.data(), static_cast<qsizetype>(Fault.size())),
               LogTag::Server);
}

void TScanServer::OnConnectionDropped(const TConnectionAddresses& Addresses,
                                      std::string_view Reason) {
    FLog->Debug(QStringLiteral("Connection dropped, ") + FromStd(ConnectionText(Addresses)) +
                    QStringLiteral(" : ") + QString::fromUtf8(Reason.data(), Reason.size()),
                LogTag::Server);
}

std::optional<std::string> TScanServer::OtherUserRefusal(const TConnectionAddresses& Addresses) {
    const std::optional<uid_t> User = PeerUser({Addresses.LocalAddr, Addresses.LocalPort},
                                               {Addresses.RemoteAddr, Addresses.RemotePort});
    if (User == ::geteuid())
        return std::nullopt;
    // Fail safe: a client nobody can vouch for is not this user's.
    FLog->Warn(QStringLiteral("Connection refused, ") + FromStd(ConnectionText(Addresses)) +
                   (User ? QStringLiteral(" : the client runs as another user (uid %1)").arg(*User)
                         : QStringLiteral(" : the client's user could not be found")),
               LogTag::Server);
    return OtherUserReply();
}

void TScanServer::OnOverloaded(std::size_t Count) {
    FLog->Warn(QStringLiteral("Too many open connections: %1 of the oldest closed before their "
                              "request was whole")
                   .arg(Count),
               LogTag::Server);
}

void TScanServer::OnHTTPServerListenException(const QString& Message) {
    FLog->Error(QStringLiteral("listen exception, ip: ") + Message, LogTag::Server);
}

int TScanServer::OnHTTPServerHeaderExpectations(const httplib::Request& Request,
                                                httplib::Response& Response) {
    OnHTTPServerConnect(Request);
    FLog->Debug(QStringLiteral("Header Expectations, ") + ConnectionText(Request) +
                    QStringLiteral(" : ") + FromStd(Request.get_header_value("Expect")),
                LogTag::Server);
    // Refused before the client sends the body.
    const TRefusal Refusal = HeadRefusal(Request, /*BodyDeclaredOnly=*/true);
    if (Refusal.Status == 0) {
        return 100;
    }
    Response.status = Refusal.Status;
    return Response.status;
}

bool TScanServer::OnHTTPServerPreRouting(const httplib::Request& Request,
                                         httplib::Response& Response) {
    OnHTTPServerConnect(Request);
    if (const TRefusal Refusal = HeadRefusal(Request); Refusal.Status != 0) {
        Response.status = Refusal.Status;
        return true;
    }
    if (Request.method == "GET" || Request.method == "HEAD" || Request.method == "POST") {
        return false;
    }
    // Every other method is answered here, before the layer would read a body.
    OnHTTPServerCommandOther(Request, Response);
    return true;
}

void TScanServer::OnHTTPServerPost(const httplib::Request& Request, httplib::Response& Response,
                                   const httplib::ContentReader& Reader) {
    std::optional<std::string> PostStream;
    if (HasBody(Request)) {
        std::string Bytes;
        switch (ReadBody(Request, Reader, Bytes)) {
        case TBodyRead::Read:
            break;
        case TBodyRead::TooLarge:
            Response.status = BodyTooLarge.Status;
            return;
        case TBodyRead::Failed:
            // The layer has set 413 for a declared length over the limit, else 400.
            if (Response.status == -1) {
                Response.status = 400;
            }
            return;
        }
        // A form-urlencoded body is taken as form fields, never as a command.
        if (MediaType(Request) != QLatin1String("application/x-www-form-urlencoded")) {
            PostStream = std::move(Bytes);
        }
    }
    OnHTTPServerCommandGet(Request, Response, std::move(PostStream));
}

void TScanServer::OnHTTPServerCommandGet(const httplib::Request& Request,
                                         httplib::Response& Response,
                                         std::optional<std::string> PostStream) {
    try {
        FLog->Debug(QStringLiteral("Command get, ") + ConnectionText(Request), LogTag::Server);
        LogRequestInfo(Request);
        FStatistics.AddCall();
        if (Request.method != "POST" &&
            (ServeJobRequest(Request, Response) || ServeScannersRequest(Request, Response)))
            return;
        TEnqueueResult Result{.Queued = true, .JobId = {}};
        if (Request.method == "POST")
            Result = ProcessPostRequest(TCommandRequest{Request, std::move(PostStream)});
        AddCrossOriginLines(Response);
        // The job's id lets the page follow it; the body stays what pages have always read.
        if (Result.Queued && !Result.JobId.isEmpty()) {
            Response.set_header(JobIdHeader, Result.JobId.toStdString());
            Response.set_header("Access-Control-Expose-Headers", JobIdHeader);
        }
        Response.set_content("{}", "text/json; charset=utf-8");
        if (!Result.Queued) {
            // The page learns that nothing will happen, and may try again later.
            Response.status = 429;
        }
    } catch (const EBadOption& Bad) {
        // The page reads why; the member is one of ours, never the page's bytes.
        FLog->Warn(QStringLiteral("Scan command refused: bad-option ") + Bad.Member(),
                   LogTag::Server);
        Response.status = 400;
        AddCrossOriginLines(Response);
        Response.set_content(BadOptionReport(Bad.Member(), Bad.Message()).toStdString(),
                             "application/json; charset=utf-8");
    } catch (const std::exception& Failure) {
        // The reply goes out as it stands: 200 without the cross-origin lines, so a page's
        // cross-origin request fails there; the user learns of it through OnError.
        const QString ErrorMsg = QString::fromUtf8(Failure.what());
        FLog->Error(ErrorMsg, LogTag::Server);
        QueueOnError(ErrorMsg, RequestOrigin(Request));
    }
}

void TScanServer::OnHTTPServerCommandOther(const httplib::Request& Request,
                                           httplib::Response& Response) {
    FLog->Debug(QStringLiteral("Command other, ") + ConnectionText(Request), LogTag::Server);
    LogRequestInfo(Request);
    FStatistics.AddCall();
    if (CancelJobRequest(Request, Response))
        return;
    AddCrossOriginLines(Response);
    // Lets pages served from public sites reach the local port.
    if (Request.method == "OPTIONS" &&
        HeaderIs(Request, "Access-Control-Request-Private-Network", "true")) {
        Response.set_header("Access-Control-Allow-Private-Network", "true");
    }
    Response.set_content("", "text/html; charset=utf-8");
}

void TScanServer::OnHTTPServerCommandError(const httplib::Request& Request,
                                           httplib::Response& Response,
                                           std::exception_ptr Failure) {
    FLog->Error(QStringLiteral("Command error, ") + ConnectionText(Request), LogTag::Server);
    LogRequestInfo(Request);
    std::string Message = "Unknown failure";
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& Caught) {
        Message = Caught.what();
    } catch (...) {
    }
    Response.status = 500;
    Response.set_content(Message, "text/plain; charset=utf-8");
}

void TScanServer::OnHTTPServerResponse(const httplib::Request& Request,
                                       const httplib::Response& Response) {
    // A full queue was logged where it was found.
    if (Response.status < 400 || Response.status == 429) {
        return;
    }
    // A request the layer could not parse names no addresses.
    if (!Request.remote_addr.empty()) {
        OnHTTPServerConnect(Request);
    }
    // Refused by the layer or before any handler: malformed request, another server named,
    // non-Basic authorization, a body over the limit.
    QString Line =
        QStringLiteral("Request refused with status ") + QString::number(Response.status);
    if (const TConnectionState* Connection = CurrentConnection();
        Connection && Connection->Announced) {
        Line += QStringLiteral(", ") + Connection->Text;
    }
    if (Response.status == BodyTooLarge.Status) {
        Line += QStringLiteral(" : ") + BodyTooLarge.Reason;
    } else if (const TRefusal Refusal = HeadRefusal(Request); Refusal.Status == Response.status) {
        Line += QStringLiteral(" : ") + Refusal.Reason;
    }
    FLog->Warn(Line, LogTag::Server);
}

// Credentials stay out of the log, which is mailed to support: the scheme is kept, the
// secret masked like the bearer token.
static QString HeaderValueForLog(const std::string& Name, const QString& Value) {
    const QString Header = QString::fromStdString(Name);
    if (Header.compare(QStringLiteral("Authorization"), Qt::CaseInsensitive) != 0 &&
        Header.compare(QStringLiteral("Proxy-Authorization"), Qt::CaseInsensitive) != 0)
        return Value;
    const qsizetype Blank = Value.indexOf(QLatin1Char(' '));
    return Blank < 0 ? MaskSecret(Value)
                     : Value.left(Blank + 1) + MaskSecret(Value.mid(Blank + 1).trimmed());
}

void TScanServer::LogRequestInfo(const httplib::Request& Request) {
    FLog->Debug(QStringLiteral("Command: ") + FromStd(Request.method), LogTag::Server);
    // A query may carry a token too.
    FLog->Debug(QStringLiteral("Document: ") + MaskSecretsInText(FromStd(Request.path)),
                LogTag::Server);
    FLog->Debug(QStringLiteral("RawHTTPCommand: ") + FromStd(Request.method) + QLatin1Char(' ') +
                    MaskSecretsInText(FromStd(Request.target)) + QLatin1Char(' ') +
                    FromStd(Request.version),
                LogTag::Server);
    for (const auto& [Name, Value] : Request.headers) {
        const bool Added = std::find(std::begin(LayerHeaders), std::end(LayerHeaders), Name) !=
                           std::end(LayerHeaders);
        if (!Added) {
            FLog->Debug(QStringLiteral("RawHeaders: ") + FromStd(Name) + QStringLiteral(": ") +
                            HeaderValueForLog(Name, FromStd(Value)),
                        LogTag::Server);
        }
    }
}

TEnqueueResult TScanServer::ProcessPostRequest(const TCommandRequest& Request) {
    const TEnqueueResult NoJob{.Queued = true, .JobId = {}};
    if (!Request.PostStream) {
        return NoJob;
    }
    const QString Body = DecodeCommandBody(*Request.PostStream);
    const TCommandJson Json(Body);
    // Logs are mailed to support: the bearer token never appears in them.
    FLog->Debug(QStringLiteral("Body: ") + Json.MaskedText(), LogTag::Server);
    if (Body.isEmpty()) {
        return NoJob;
    }

    const QString Command = Json.ReadMember(QStringLiteral("command"));
    FLog->Debug(QStringLiteral("Command: ") + Command, LogTag::Server);
    if (Command != QLatin1String("scan")) {
        FLog->Warn(QStringLiteral("Unknown Command: ") + Command, LogTag::Server);
        return NoJob;
    }

    TScanCommand Scan;
    Scan.Url = Json.ReadMember(QStringLiteral("resturl"));
    Scan.Token = Json.ReadMember(QStringLiteral("token"));
    Scan.SessionId = Json.ReadMember(QStringLiteral("session"));
    FLog->Debug(QStringLiteral("Url: ") + MaskUrlPassword(Scan.Url), LogTag::Server);
    FLog->Debug(QStringLiteral("Token: ") + MaskSecret(Scan.Token), LogTag::Server);
    FLog->Debug(QStringLiteral("SessionId: ") + MaskSecret(Scan.SessionId), LogTag::Server);
    if (Scan.Url.isEmpty() || Scan.Token.isEmpty() || Scan.SessionId.isEmpty()) {
        FLog->Warn("Url, token or session id is empty", LogTag::Server);
        return NoJob;
    }
    // What the upload would refuse is refused now, before the user puts paper in.
    if (const QString Problem = UploadInputProblem(Scan.Url, Scan.Token, Scan.SessionId);
        !Problem.isEmpty()) {
        FLog->Warn(QStringLiteral("Scan command refused: ") + Problem, LogTag::Server);
        return NoJob;
    }
    // What the page asks beyond the four members is checked before any job exists.
    Scan.Options = ReadScanOptions(Json);
    if (Scan.Options.Any())
        FLog->Debug(QStringLiteral("Options: ") + DescribeScanOptions(Scan.Options),
                    LogTag::Server);

    Scan.Origin = RequestOrigin(Request.Http);
    const TEnqueueResult Result = HandOver(Scan);
    if (!Result.Queued) {
        FLog->Warn("Scan command refused: the queue is full", LogTag::Server);
        return Result;
    }
    FStatistics.AddScanCall();
    if (!Result.JobId.isEmpty())
        FLog->Debug(QStringLiteral("Job: ") + Result.JobId, LogTag::Server);
    return Result;
}

std::optional<TJobStatus> TScanServer::VisibleJob(const httplib::Request& Request,
                                                  const QString& Id) {
    if (!FJobs)
        return std::nullopt;
    std::optional<TJobStatus> Status = FJobs->Status(Id, 0, {});
    // Another page gets the answer of an unknown job: it learns nothing of this one.
    if (Status && Status->Origin != RequestOrigin(Request))
        return std::nullopt;
    return Status;
}

bool TScanServer::IsTrustedRequester(const httplib::Request& Request) const {
    const QString Origin = RequestOrigin(Request);
    return IsLocalProgram(Origin) || (FJobs && FJobs->IsTrusted(Origin));
}

bool TScanServer::ServeJobRequest(const httplib::Request& Request, httplib::Response& Response) {
    if (TargetPath(Request) == "/version") {
        AddCrossOriginLines(Response);
        const std::optional<bool> Busy =
            IsTrustedRequester(Request) ? std::optional(FJobs && FJobs->Busy()) : std::nullopt;
        Response.set_content(VersionReport(Busy).toStdString(), "application/json; charset=utf-8");
        return true;
    }
    const std::optional<QString> Job = NamedJob(Request);
    if (!Job)
        return false;
    const QString& Id = *Job;
    // Whose job it is is settled before any wait: another origin is answered at once, as for
    // an id nobody knows.
    std::optional<TJobStatus> Status = VisibleJob(Request, Id);
    // Waiting for a change holds a worker: a few may wait at once, the rest are answered at
    // once, so plain requests always find a free worker.
    bool Ok = false;
    const qlonglong After = FromStd(Request.get_param_value("after")).toLongLong(&Ok);
    const int Seconds =
        std::clamp(FromStd(Request.get_param_value("wait")).toInt(), 0, MaxStatusWaitSeconds);
    if (Status && Ok && After >= 0 && Seconds > 0) {
        const TWaitSlot Slot(FWaitingPolls, MaxWaitingPolls);
        if (Slot.Taken())
            Status = FJobs->Status(Id, quint64(After), std::chrono::seconds(Seconds));
    }
    AddCrossOriginLines(Response);
    if (!Status) {
        AnswerUnknownJob(Response);
        return true;
    }
    Response.set_content(JobReport(*Status).toStdString(), "application/json; charset=utf-8");
    return true;
}

bool TScanServer::ServeScannersRequest(const httplib::Request& Request,
                                       httplib::Response& Response) {
    // Any other page gets the answer of a path the program does not serve: it learns neither
    // the scanners nor that they can be listed, and cannot make the program search for them.
    if (TargetPath(Request) != ScannersPath || !FScanners || !IsTrustedRequester(Request))
        return false;
    bool Searched = false;
    const std::vector<TScannerCapabilities> Scanners = FScanners->KnownScanners(Searched);
    AddCrossOriginLines(Response);
    Response.set_content(ScannersReport(Scanners, Searched).toStdString(),
                         "application/json; charset=utf-8");
    return true;
}

bool TScanServer::CancelJobRequest(const httplib::Request& Request, httplib::Response& Response) {
    const std::optional<QString> Job = NamedJob(Request);
    if (Request.method != "DELETE" || !Job)
        return false;
    const QString& Id = *Job;
    AddCrossOriginLines(Response);
    const IJobDirectory::TCancel Cancelled =
        VisibleJob(Request, Id) ? FJobs->Cancel(Id) : IJobDirectory::TCancel::Unknown;
    if (Cancelled == IJobDirectory::TCancel::Unknown) {
        AnswerUnknownJob(Response);
        return true;
    }
    if (Cancelled == IJobDirectory::TCancel::Delivered) {
        // Too late: the web service has the document, and the page must not think otherwise.
        FLog->Debug(QStringLiteral("Job not cancelled, its document was delivered: ") + Id,
                    LogTag::Server);
        Response.status = 409;
        Response.set_content(R"({"error":"delivered"})", "application/json; charset=utf-8");
        return true;
    }
    FLog->Debug(QStringLiteral("Job cancelled by the page: ") + Id, LogTag::Server);
    Response.status = 202;
    Response.set_content("{}", "application/json; charset=utf-8");
    return true;
}

TEnqueueResult TScanServer::HandOver(const TScanCommand& Command) {
    TOnScanCommand Handler;
    {
        std::lock_guard Guard(FOnScanCommandLock);
        Handler = FOnScanCommand;
    }
    return Handler ? Handler(Command) : TEnqueueResult{.Queued = true, .JobId = {}};
}

void TScanServer::QueueOnError(const QString& ErrorMessage, const QString& Origin) {
    FMainThread->Post([this, ErrorMessage, Origin] {
        if (FOnError) {
            FOnError(ErrorMessage, Origin);
        }
    });
}

TRequestProbe::TRequestProbe(TScanServer& Server, int LocalPort)
    : FServer(Server), FAddresses{std::make_unique<TConnectionAddresses>(
                           TConnectionAddresses{"127.0.0.1", LocalPort, "127.0.0.1", 54321})},
      FListener(Server.CreateListener(IPv4Loopback)) {
}

TRequestProbe::~TRequestProbe() = default;

std::string TRequestProbe::Answer(std::string_view Bytes) {
    TRequestFraming Framing(ReactorLimits().Framing);
    const TFramingState State = Framing.Add(Bytes);
    switch (State) {
    case TFramingState::NeedMore:
        return {};
    case TFramingState::HeadTooLarge:
    case TFramingState::TooManyHeaders:
    case TFramingState::TargetTooLong:
    case TFramingState::Malformed:
        FServer.OnRequestRefused(*FAddresses, State, Framing.Fault());
        return RefusalReply(State);
    case TFramingState::Complete:
        break;
    }
    TRequestStream Stream(Framing.Bytes(), *FAddresses, -1, false);
    FListener->Server.Serve(Stream);
    return Stream.Reply();
}

} // namespace vestla
