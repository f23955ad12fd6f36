#include "http_receiver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <httplib.h>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vestla::test {

// Names must match in length before the case-blind compare, so asking for "Accept" does not pick
// up "Accept-Encoding"; values come back in stored order, and an absent header gives an empty
// vector.
std::vector<std::string> TReceivedRequest::HeaderValues(std::string_view Name) const {
    std::vector<std::string> Values;
    for (const auto& [Key, Value] : Headers) {
        if (Key.size() == Name.size() && ::strncasecmp(Key.data(), Name.data(), Key.size()) == 0)
            Values.push_back(Value);
    }
    return Values;
}

THttpReceiver::THttpReceiver() : THttpReceiver(std::make_unique<httplib::Server>(), "http") {
}

THttpReceiver::THttpReceiver(std::unique_ptr<httplib::Server> Server, std::string Scheme)
    : FServer(std::move(Server)), FScheme(std::move(Scheme)) {
    // Runs on httplib's worker threads, so several requests may be in it at once. The request is
    // stored before the hold wait, so Requests() already shows a held request, and the answer is
    // picked after the wait, so Answer() calls made during a hold decide its reply.
    const auto Handle = [this](const httplib::Request& Request, httplib::Response& Response) {
        TReceivedRequest Received;
        Received.Method = Request.method;
        // The target is split at its first '?': "/a?b=1" gives Path "/a" and Query "b=1"; with no
        // '?' substr takes the whole target and Query stays empty.
        const std::size_t QueryStart = Request.target.find('?');
        Received.Path = Request.target.substr(0, QueryStart);
        if (QueryStart != std::string::npos)
            Received.Query = Request.target.substr(QueryStart + 1);
        Received.Headers.assign(Request.headers.begin(), Request.headers.end());
        // emplace never overwrites, so for a repeated name such as "a=1&a=2" only the first value
        // httplib lists is kept.
        for (const auto& [Name, Value] : Request.params)
            Received.DecodedQuery.emplace(Name, Value);
        Received.Body = Request.body;

        std::unique_lock Lock(FMutex);
        FRequests.push_back(std::move(Received));
        // The predicate is rechecked on each wake, so a spurious wakeup does not end a hold early;
        // with no hold set it returns at once.
        FReleased.wait_for(Lock, std::chrono::minutes(1), [this] { return !FHolding; });
        // Looked up by httplib's own path, which has no query, with an exact, case-sensitive
        // match: an answer set for "/a" does not serve "/a/".
        const auto Own = FAnswers.find(Request.path);
        const TAnswer& Answer = Own != FAnswers.end() ? Own->second : FDefaultAnswer;
        Response.status = Answer.Status;
        for (const auto& [Name, Value] : Answer.Headers)
            Response.set_header(Name, Value);
        Response.set_content(Answer.Body, Answer.ContentType.c_str());
    };
    // The pattern is a regular expression matching any path; only GET, POST and PUT are routed to
    // the handler.
    const char* const Everything = ".*";
    FServer->Get(Everything, Handle);
    FServer->Post(Everything, Handle);
    FServer->Put(Everything, Handle);
    FPort = FServer->bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw std::runtime_error("no free port for the test receiver");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // stop() before the accept loop runs would leave the thread waiting forever.
    while (!FServer->is_running())
        std::this_thread::yield();
}

// Release comes first so no handler is left parked in a hold while stop ends the accept loop and
// join waits for listen_after_bind to return.
THttpReceiver::~THttpReceiver() {
    Release();
    FServer->stop();
    FThread.join();
}

std::string THttpReceiver::Url(std::string_view Path) const {
    return FScheme + "://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}

void THttpReceiver::Answer(TAnswer Answer) {
    std::lock_guard Lock(FMutex);
    FDefaultAnswer = std::move(Answer);
}

void THttpReceiver::Answer(const std::string& Path, TAnswer Answer) {
    std::lock_guard Lock(FMutex);
    FAnswers[Path] = std::move(Answer);
}

void THttpReceiver::Hold() {
    std::lock_guard Lock(FMutex);
    FHolding = true;
}

// The flag changes under the lock so a waiter cannot miss it between its check and its sleep;
// notify_all wakes every held request.
void THttpReceiver::Release() {
    {
        std::lock_guard Lock(FMutex);
        FHolding = false;
    }
    FReleased.notify_all();
}

// Returns a copy taken under the lock, so the caller can read it while handlers keep appending.
std::vector<TReceivedRequest> THttpReceiver::Requests() const {
    std::lock_guard Lock(FMutex);
    return FRequests;
}

namespace {

sockaddr_in Loopback(int Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(std::uint16_t(Port));
    return Address;
}

// send may write only part of the data, so the loop resends the rest; MSG_NOSIGNAL makes a closed
// peer yield an error instead of SIGPIPE. An error or a zero result gives false.
bool SendAll(int Socket, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t Sent = ::send(Socket, Data.data(), Data.size(), MSG_NOSIGNAL);
        if (Sent <= 0)
            return false;
        Data.remove_prefix(std::size_t(Sent));
    }
    return true;
}

std::string Lower(std::string Text) {
    for (char& Letter : Text)
        Letter = char(std::tolower(static_cast<unsigned char>(Letter)));
    return Text;
}

// Reads one request with a Content-Length body (or none) and drops the body; false when the
// connection ends first.
bool ReadRequest(int Connection, std::string& Head) {
    // Reads until the blank line that ends the head; body bytes that arrived in the same reads
    // stay in Data and count towards the body below.
    std::string Data;
    std::size_t HeadEnd = std::string::npos;
    char Buffer[65536];
    while ((HeadEnd = Data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t Read = ::recv(Connection, Buffer, sizeof(Buffer), 0);
        if (Read <= 0)
            return false;
        Data.append(Buffer, std::size_t(Read));
    }
    Head = Data.substr(0, HeadEnd + 4);
    const std::string LowerHead = Lower(Head);
    std::size_t BodyLength = 0;
    // The needle is 17 characters, so At + 17 is the first character after the colon, and stoul
    // skips the blank that follows: "Content-Length: 42" gives 42. The head was lowercased first,
    // so the header's case does not matter.
    if (const std::size_t At = LowerHead.find("\r\ncontent-length:"); At != std::string::npos)
        BodyLength = std::stoul(LowerHead.substr(At + 17));
    // A client that sent Expect: 100-continue may wait for this interim reply before sending its
    // body, so it must go out before the body is read.
    if (LowerHead.find("\r\nexpect: 100-continue") != std::string::npos &&
        !SendAll(Connection, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    // Body bytes are counted and discarded: a 100-byte body of which 30 came with the head needs
    // 70 more bytes read.
    std::size_t Received = Data.size() - Head.size();
    while (Received < BodyLength) {
        const ssize_t Read = ::recv(Connection, Buffer, sizeof(Buffer), 0);
        if (Read <= 0)
            return false;
        Received += std::size_t(Read);
    }
    return true;
}

} // namespace

// Binding to port 0 and then calling getsockname is how the chosen port is learnt.
TRawHeadReceiver::TRawHeadReceiver() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = Loopback(0);
    socklen_t Length = sizeof(Address);
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
        ::listen(FListener, 8) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
        throw std::runtime_error("no port for the raw test receiver");
    FPort = ntohs(Address.sin_port);
    // Connections are served one after another on this single thread, each closed once its request
    // is answered.
    FThread = std::thread([this] {
        for (;;) {
            const int Connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (Connection < 0)
                break; // shut down by the destructor
            Serve(Connection);
            ::close(Connection);
        }
    });
}

// The listener is closed only after the join, so its descriptor cannot be reused while the thread
// may still be in accept4 on it.
TRawHeadReceiver::~TRawHeadReceiver() {
    // Wakes the accept() of the thread.
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
}

std::string TRawHeadReceiver::Url(std::string_view Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}

std::vector<std::string> TRawHeadReceiver::Heads() const {
    std::lock_guard Lock(FMutex);
    return FHeads;
}

// A head is kept only when the whole request, body included, was read; a connection that ends
// early leaves no record and gets no reply.
void TRawHeadReceiver::Serve(int Connection) {
    std::string Head;
    if (!ReadRequest(Connection, Head))
        return;
    {
        std::lock_guard Lock(FMutex);
        FHeads.push_back(Head);
    }
    SendAll(Connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

THostileService::THostileService(THostileOptions Options) : FOptions(Options) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = Loopback(0);
    socklen_t Length = sizeof(Address);
    const bool FullQueue = FOptions.Behaviour == THostileBehaviour::FullQueue;
    // A backlog of 0 holds one connection; while it waits unaccepted, the system drops every
    // further SYN and a client's connect waits.
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
        ::listen(FListener, FullQueue ? 0 : 8) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
        throw std::runtime_error("no port for the hostile test service");
    FPort = ntohs(Address.sin_port);
    // The filler's connect completes into the backlog and is never accepted, so the queue stays
    // full. The early return leaves FThread empty, which is why the destructor checks joinable.
    if (FullQueue) {
        FQueueFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FQueueFiller < 0 ||
            ::connect(FQueueFiller, reinterpret_cast<sockaddr*>(&Address), Length) != 0)
            throw std::runtime_error("cannot fill the hostile test service's queue");
        return;
    }
    FThread = std::thread([this] {
        for (;;) {
            const int Connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (Connection < 0)
                break; // shut down by the destructor
            {
                std::lock_guard Lock(FMutex);
                // The destructor may set FStopping while accept4 returns; checking it under the
                // lock that also publishes FConnection means a connection is either dropped here
                // or visible to the destructor's shutdown.
                if (FStopping) {
                    ::close(Connection);
                    break;
                }
                FConnection = Connection;
                // The give-up deadline is per connection, counted from its accept.
                FGiveUp = std::chrono::steady_clock::now() + FOptions.GiveUpAfter;
            }
            Serve(Connection);
            // FConnection is cleared under the lock before the close, so the destructor never
            // shuts down a descriptor number that may already be reused.
            std::lock_guard Lock(FMutex);
            FConnection = -1;
            ::close(Connection);
        }
    });
}

// The flag and the connection shutdown wake a Serve blocked in I/O, notify_all wakes one sleeping
// in WaitFor, and the listener shutdown ends accept4, so the join cannot hang.
THostileService::~THostileService() {
    {
        std::lock_guard Lock(FMutex);
        FStopping = true;
        // Wakes a recv or send that blocks.
        if (FConnection >= 0)
            ::shutdown(FConnection, SHUT_RDWR);
    }
    FStopped.notify_all();
    // Wakes the accept() of the thread.
    ::shutdown(FListener, SHUT_RDWR);
    if (FThread.joinable())
        FThread.join();
    if (FQueueFiller >= 0)
        ::close(FQueueFiller);
    ::close(FListener);
}

std::string THostileService::Url(std::string_view Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + std::string(Path);
}

// Sleeps until the earlier of now plus Time and the give-up deadline, or until stopped. With
// GiveUpAfter 90 s and Interval 900 ms each wait lasts up to 900 ms until the deadline, then it
// returns false. A Time of zero only checks the state.
bool THostileService::WaitFor(std::chrono::milliseconds Time) {
    std::unique_lock Lock(FMutex);
    const auto Until = std::min(std::chrono::steady_clock::now() + Time, FGiveUp);
    FStopped.wait_until(Lock, Until, [this] { return FStopping; });
    return !FStopping && std::chrono::steady_clock::now() < FGiveUp;
}

// Bytes are counted only after the whole piece went out; the zero wait then turns a stop or a
// passed deadline into false, ending the caller's send loop.
bool THostileService::Send(int Connection, std::string_view Data) {
    if (!SendAll(Connection, Data))
        return false;
    FAnswerBytesSent += std::int64_t(Data.size());
    return WaitFor(std::chrono::milliseconds(0));
}

void THostileService::Serve(int Connection) {
    std::string Head;
    if (!ReadRequest(Connection, Head))
        return;
    // Counted only after the request was read whole.
    ++FRequestsRead;
    const std::string Status = "HTTP/1.1 " + std::to_string(FOptions.Status) + " Hostile\r\n";
    // SlowAnswer also announces HugeBytes, so its body looks long enough for the client to keep
    // reading the slow pieces.
    const std::string Length = "Content-Length: " + std::to_string(FOptions.HugeBytes) + "\r\n";
    const std::string Block(65536, 'x');
    switch (FOptions.Behaviour) {
    case THostileBehaviour::Silent:
        // Each wait ends at the deadline or on stop at the latest, so the loop leaves as soon as
        // either happens.
        while (WaitFor(std::chrono::hours(1))) {
        }
        break;
    case THostileBehaviour::SlowAnswer: {
        if (!Send(Connection, Status + Length + "Connection: close\r\n\r\n"))
            return;
        const std::string Piece(FOptions.PieceBytes, 'x');
        // Waits first, so the first piece leaves one Interval after the head.
        while (WaitFor(FOptions.Interval) && Send(Connection, Piece)) {
        }
        break;
    }
    case THostileBehaviour::HugeAnswer: {
        if (!Send(Connection, Status + Length + "Connection: close\r\n\r\n"))
            return;
        // Sends 64 KiB blocks and a short last one: HugeBytes 100000 gives 65536 then 34464 bytes.
        for (std::int64_t Left = FOptions.HugeBytes; Left > 0; Left -= std::int64_t(Block.size())) {
            const std::size_t Size = std::size_t(std::min<std::int64_t>(Left, Block.size()));
            if (!Send(Connection, std::string_view(Block).substr(0, Size)))
                return;
        }
        break;
    }
    case THostileBehaviour::EndlessChunked: {
        if (!Send(Connection, Status + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
            return;
        // Chunk sizes are hexadecimal: 10000 is 65536, the length of Block, so each chunk is well
        // formed and the stream only ends when Send fails.
        const std::string Chunk = "10000\r\n" + Block + "\r\n";
        while (Send(Connection, Chunk)) {
        }
        break;
    }
    case THostileBehaviour::FullQueue:
        break;
    }
}

// Binds port 0 without listening, reads the chosen port and closes the socket, so the port is free
// when returned but nothing keeps it free afterwards.
int UnusedPort() {
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = Loopback(0);
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (Socket >= 0 && ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) == 0 &&
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
        Port = ntohs(Address.sin_port);
    if (Socket >= 0)
        ::close(Socket);
    if (Port == 0)
        throw std::runtime_error("no loopback port");
    return Port;
}

} // namespace vestla::test
