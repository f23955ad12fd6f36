/*
 * Serves HTTP connections with one epoll thread and a pool of workers. Listeners hand accepted
 * sockets to Adopt. The reactor thread reads each request without blocking until TRequestFraming
 * calls it complete, and a worker then runs the server over a TRequestStream of those bytes and
 * sends the captured reply. The worker hands the connection back through Served and the eventfd,
 * and the reactor half-closes it and discards what the client still sends before closing. Adopted,
 * Served, Queue and the stop flags are shared under Lock, while the connection map and the byte
 * count belong to the reactor thread alone.
 */
#include "server/connection_reactor.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vestla {

namespace {

using TClock = std::chrono::steady_clock;

// Deadlines are checked this often; a connection may live this much past its own.
constexpr std::chrono::milliseconds SweepInterval{100};
// Evictions are summed and passed to OnOverloaded at most once per this interval, so a flood
// yields one report every ten seconds rather than one per evicted connection.
constexpr std::chrono::seconds OverloadReportInterval{10};
// The epoll key of the wake-up descriptor; connection keys start at 1.
constexpr std::uint64_t WakeKey = 0;
// A reply of the command server is a few hundred bytes.
constexpr std::size_t MaxReplyBytes = 1024 * 1024;
// Sent at most once per connection, when the framing reports that the client waits for it before
// sending its body; TRequestStream::write then swallows the layer's own copy.
constexpr std::string_view ContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// The numeric flags keep getnameinfo from any name lookup, so the host comes back as a numeric
// address and the service as digits for atoi. On failure Ip and Port stay as they were.
void AddressOf(const sockaddr_storage& Address, socklen_t Length, std::string& Ip, int& Port) {
    char Host[NI_MAXHOST] = {};
    char Service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&Address), Length, Host, sizeof(Host),
                    Service, sizeof(Service), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        Ip = Host;
        Port = std::atoi(Service);
    }
}

// Length is reset before getpeername because getsockname overwrote it with the size it filled. A
// side whose call fails keeps the defaults of TConnectionAddresses.
TConnectionAddresses AddressesOf(int Socket) {
    TConnectionAddresses Addresses;
    sockaddr_storage Address{};
    socklen_t Length = sizeof(Address);
    if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0) {
        AddressOf(Address, Length, Addresses.LocalAddr, Addresses.LocalPort);
    }
    Length = sizeof(Address);
    if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0) {
        AddressOf(Address, Length, Addresses.RemoteAddr, Addresses.RemotePort);
    }
    return Addresses;
}

// Sends all of Data before Deadline; false when the client does not take it.
bool SendAll(int Socket, std::string_view Data, TClock::time_point Deadline) {
    while (!Data.empty()) {
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; the failure comes
        // back as an error instead.
        const ssize_t Sent = ::send(Socket, Data.data(), Data.size(), MSG_NOSIGNAL);
        if (Sent > 0) {
            Data.remove_prefix(static_cast<std::size_t>(Sent));
            continue;
        }
        if (Sent < 0 && errno == EINTR) {
            continue;
        }
        // A full socket buffer is waited out only for the time left. With a deadline of now, as
        // the reactor passes for its small replies, Left is zero, so the call returns false
        // without polling.
        if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto Left =
                std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
            pollfd Wait{Socket, POLLOUT, 0};
            if (Left.count() > 0 && ::poll(&Wait, 1, static_cast<int>(Left.count())) > 0) {
                continue;
            }
        }
        // Reached after zero bytes sent, any other error, an elapsed deadline, or a poll that
        // timed out or failed.
        return false;
    }
    return true;
}

// What a socket without blocking has for Buffer now: the number of bytes read, 0 when the
// client ended the connection (or it failed), -1 when nothing more waits.
ssize_t ReceiveWaiting(int Socket, char* Buffer, std::size_t Size) {
    for (;;) {
        const ssize_t Read = ::recv(Socket, Buffer, Size, 0);
        if (Read >= 0) {
            return Read;
        }
        // EINTR retries. Any other error but "would block" is reported as 0, the same as an
        // orderly end, so callers close in both cases.
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
        }
    }
}

} // namespace

std::string ConnectionText(const TConnectionAddresses& Addresses) {
    return "ip: " + Addresses.LocalAddr + ", port: " + std::to_string(Addresses.LocalPort) +
           ", peerip: " + Addresses.RemoteAddr +
           ", peer port: " + std::to_string(Addresses.RemotePort);
}

// ContinueSent tells write whether the client has already had the reactor's own 100 Continue line.
TRequestStream::TRequestStream(std::string_view Request, const TConnectionAddresses& Addresses,
                               int Socket, bool ContinueSent)
    : FRequest(Request), FAddresses(Addresses), FSocket(Socket), FContinueSent(ContinueSent) {
}

// Readable only while kept bytes remain, so the layer reaches end of input instead of waiting on
// the socket.
bool TRequestStream::is_readable() const {
    return FPosition < FRequest.size();
}

// Turns false once the captured reply reaches MaxReplyBytes, which tells the layer to stop
// writing.
bool TRequestStream::is_writable() const {
    return FReply.size() < MaxReplyBytes;
}

// The request ends where its kept bytes end: the layer never waits on the client.
ssize_t TRequestStream::read(char* Buffer, size_t Size) {
    // Copies at most what remains. With 10 bytes left and a Size of 4096 the call returns 10 and
    // the next returns 0.
    const std::size_t Count = std::min(Size, FRequest.size() - FPosition);
    std::copy_n(FRequest.data() + FPosition, Count, Buffer);
    FPosition += Count;
    return static_cast<ssize_t>(Count);
}

ssize_t TRequestStream::write(const char* Data, size_t Size) {
    const std::string_view Text(Data, Size);
    // The layer's own "100 Continue" once the body has come already.
    if (FContinueSent && FReply.empty() && Text.starts_with("HTTP/1.1 100 ")) {
        return static_cast<ssize_t>(Size);
    }
    // A write that would pass the cap fails whole and leaves earlier bytes. With 1,048,000 bytes
    // captured, a 1,000-byte write gives 1,049,000, over 1,048,576, and returns -1.
    if (FReply.size() + Size > MaxReplyBytes) {
        return -1;
    }
    FReply.append(Text);
    return static_cast<ssize_t>(Size);
}

void TRequestStream::get_remote_ip_and_port(std::string& Ip, int& Port) const {
    Ip = FAddresses.RemoteAddr;
    Port = FAddresses.RemotePort;
}

void TRequestStream::get_local_ip_and_port(std::string& Ip, int& Port) const {
    Ip = FAddresses.LocalAddr;
    Port = FAddresses.LocalPort;
}

socket_t TRequestStream::socket() const {
    return FSocket;
}

struct TConnectionReactor::TImpl {
    // Reading is watched by epoll while framing; Serving is out of epoll and owned by a worker;
    // Draining means the reply is out and the write side shut, with incoming bytes discarded.
    enum class TStage { Reading, Serving, Draining };

    // An accepted socket on its way to the reactor thread.
    struct TAccepted {
        int Socket;
        IRequestServer* Server;
        TConnectionAddresses Addresses;
        // Filled by the Refusal event at adoption; when present, the request is answered with this
        // text and never served.
        std::optional<std::string> Refusal;
    };

    struct TConnection {
        // Takes ownership of the socket from TAccepted. Accepted stamps the time from which Sweep
        // measures the idle and request deadlines.
        TConnection(TAccepted&& Taken, std::uint64_t AKey, TFramingLimits Limits)
            : Socket(Taken.Socket), Key(AKey), Server(Taken.Server), Accepted(TClock::now()),
              Addresses(std::move(Taken.Addresses)), Refusal(std::move(Taken.Refusal)),
              Framing(Limits) {}
        // The destructor is the only close of the socket, so erasing a connection from the map
        // closes it. Deleting the copy operations keeps a second owner from closing it twice.
        ~TConnection() { ::close(Socket); }
        TConnection(const TConnection&) = delete;
        TConnection& operator=(const TConnection&) = delete;

        const int Socket;
        const std::uint64_t Key;
        IRequestServer* const Server;
        const TClock::time_point Accepted;
        const TConnectionAddresses Addresses;
        // The reply to the request instead of serving it.
        const std::optional<std::string> Refusal;
        TRequestFraming Framing;
        bool ContinueSent = false;
        TStage Stage = TStage::Reading;
        // Set by StartDraining: the linger deadline, and the count of bytes discarded since then,
        // which is checked against MaxLingerBytes.
        TClock::time_point DrainUntil;
        std::size_t Drained = 0;
    };

    TImpl(TReactorLimits ALimits, TReactorEvents AEvents);
    ~TImpl();

    void Adopt(int Socket, IRequestServer& Server);
    void Stop();

    // The reactor thread.
    void Run();
    void Wake();
    void TakeAdopted();
    void TakeServed();
    void ReadRequest(TConnection& Connection);
    void Refuse(TConnection& Connection);
    void Drain(TConnection& Connection);
    void StartDraining(TConnection& Connection);
    void Sweep(TClock::time_point Now);
    void Close(TConnection& Connection);
    void Drop(TConnection& Connection, std::string_view Reason);
    void EvictOldest(TStage Stage);
    void KeepWithinLimits();
    void ReportOverload(TClock::time_point Now);
    void Watch(TConnection& Connection);
    void Unwatch(TConnection& Connection);

    // The workers.
    void Work();
    void Serve(TConnection& Connection);

    const TReactorLimits Limits;
    const TReactorEvents Events;
    int Epoll = -1;
    // Registered under WakeKey, so a write to it ends epoll_wait and lets the reactor take the
    // hand-over lists.
    int WakeEvent = -1;

    // Handed over between the threads.
    std::mutex Lock;
    bool Stopping = false;
    std::vector<TAccepted> Adopted;
    // Connections a worker has finished with, waiting for the reactor to start draining them.
    std::vector<TConnection*> Served;
    std::condition_variable WorkArrived;
    // Complete requests waiting for a worker; a connection here is out of the epoll set and no
    // longer counted in BufferedBytes.
    std::deque<TConnection*> Queue;
    // Makes Stop run its body once; Stopping is the flag the threads check.
    bool Stopped = false;

    // The reactor thread's own; a connection being served belongs to its worker meanwhile.
    std::map<std::uint64_t, std::unique_ptr<TConnection>> Connections;
    std::uint64_t NextKey = WakeKey + 1;
    // The sum of framing buffer sizes of Reading connections. Each way out of Reading (Complete,
    // StartDraining, Close) subtracts that connection's share.
    std::size_t BufferedBytes = 0;
    std::size_t Overloaded = 0;
    TClock::time_point LastOverloadReport;

    std::thread Reactor;
    std::vector<std::thread> Workers;
};

TConnectionReactor::TImpl::TImpl(TReactorLimits ALimits, TReactorEvents AEvents)
    : Limits(ALimits), Events(std::move(AEvents)) {
    Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    WakeEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Whichever descriptor did open is closed before the throw; close of -1 only fails.
    if (Epoll < 0 || WakeEvent < 0) {
        const int Error = errno;
        ::close(Epoll);
        ::close(WakeEvent);
        throw std::system_error(Error, std::generic_category(), "epoll");
    }
    epoll_event Event{};
    Event.events = EPOLLIN;
    Event.data.u64 = WakeKey;
    ::epoll_ctl(Epoll, EPOLL_CTL_ADD, WakeEvent, &Event);
    // Backdated by one interval, so the first overload can be reported at once.
    LastOverloadReport = TClock::now() - OverloadReportInterval;
    // The threads start last, after every member they use is set.
    Reactor = std::thread([this] { Run(); });
    for (std::size_t Number = 0; Number < Limits.Workers; ++Number) {
        Workers.emplace_back([this] { Work(); });
    }
}

TConnectionReactor::TImpl::~TImpl() {
    Stop();
    ::close(Epoll);
    ::close(WakeEvent);
}

// Runs on listener threads. The socket is closed here instead of queued when stopping, or when
// Adopted already holds MaxConnections entries; only a queued socket wakes the reactor.
void TConnectionReactor::TImpl::Adopt(int Socket, IRequestServer& Server) {
    // Here, not on the reactor thread: whatever the question costs is spread over the
    // listeners and holds up no connection already open.
    TConnectionAddresses Addresses = AddressesOf(Socket);
    std::optional<std::string> Refusal = Events.Refusal ? Events.Refusal(Addresses) : std::nullopt;
    {
        std::lock_guard Guard(Lock);
        // A reactor that falls behind drops the newest rather than run out of descriptors.
        if (!Stopping && Adopted.size() < Limits.MaxConnections) {
            Adopted.push_back({Socket, &Server, std::move(Addresses), std::move(Refusal)});
            // Marks that ownership passed to the reactor, so the close below is skipped.
            Socket = -1;
        }
    }
    if (Socket >= 0) {
        ::close(Socket);
        return;
    }
    Wake();
}

// Wakes the reactor and every worker, joins them all, then frees what is left. Connections still
// queued or served live in the map, so clearing it closes their sockets.
void TConnectionReactor::TImpl::Stop() {
    {
        std::lock_guard Guard(Lock);
        if (Stopped) {
            return;
        }
        Stopped = true;
        Stopping = true;
    }
    Wake();
    WorkArrived.notify_all();
    if (Reactor.joinable()) {
        Reactor.join();
    }
    for (std::thread& Worker : Workers) {
        Worker.join();
    }
    // Only this thread is left.
    for (const TAccepted& Taken : Adopted) {
        ::close(Taken.Socket);
    }
    Adopted.clear();
    Served.clear();
    Queue.clear();
    Connections.clear();
}

// Adds 1 to the eventfd counter. Several wakes before the reactor reads count as one readiness,
// which is enough because each one takes all waiting entries.
void TConnectionReactor::TImpl::Wake() {
    const std::uint64_t One = 1;
    [[maybe_unused]] const ssize_t Written = ::write(WakeEvent, &One, sizeof(One));
}

void TConnectionReactor::TImpl::Run() {
    epoll_event Ready[64];
    auto LastSweep = TClock::now();
    for (;;) {
        // Blocks with no timeout while there are no connections to sweep; otherwise wakes at least
        // every SweepInterval. Stopping is checked after each wait, so the wake from Stop ends the
        // loop.
        const int Timeout = Connections.empty() ? -1 : static_cast<int>(SweepInterval.count());
        const int Count = ::epoll_wait(Epoll, Ready, std::size(Ready), Timeout);
        {
            std::lock_guard Guard(Lock);
            if (Stopping) {
                return;
            }
        }
        for (int Index = 0; Index < Count; ++Index) {
            const std::uint64_t Key = Ready[Index].data.u64;
            if (Key == WakeKey) {
                std::uint64_t Ignored = 0;
                [[maybe_unused]] const ssize_t Read = ::read(WakeEvent, &Ignored, sizeof(Ignored));
                TakeAdopted();
                TakeServed();
                continue;
            }
            // A key missing from the map belongs to a connection closed earlier in this batch, and
            // its event is skipped.
            const auto Found = Connections.find(Key);
            if (Found == Connections.end()) {
                continue;
            }
            TConnection& Connection = *Found->second;
            if (Connection.Stage == TStage::Reading) {
                ReadRequest(Connection);
            } else if (Connection.Stage == TStage::Draining) {
                Drain(Connection);
            }
        }
        const auto Now = TClock::now();
        // Sweeps at most once per interval even while events keep arriving, but the limits are
        // applied after every batch.
        if (Now - LastSweep >= SweepInterval) {
            LastSweep = Now;
            Sweep(Now);
        }
        KeepWithinLimits();
        ReportOverload(Now);
    }
}

void TConnectionReactor::TImpl::TakeAdopted() {
    // The list is swapped out under the lock so the socket setup runs without holding it.
    std::vector<TAccepted> Taken;
    {
        std::lock_guard Guard(Lock);
        Taken.swap(Adopted);
    }
    for (TAccepted& Accepted : Taken) {
        const int Socket = Accepted.Socket;
        ::fcntl(Socket, F_SETFL, ::fcntl(Socket, F_GETFL) | O_NONBLOCK);
        ::fcntl(Socket, F_SETFD, FD_CLOEXEC);
        // Keys only grow, so map order is adoption order, which EvictOldest relies on.
        const std::uint64_t Key = NextKey++;
        auto Made = std::make_unique<TConnection>(std::move(Accepted), Key, Limits.Framing);
        TConnection& Connection = *Made;
        Connections.emplace(Key, std::move(Made));
        Watch(Connection);
    }
}

void TConnectionReactor::TImpl::TakeServed() {
    std::vector<TConnection*> Taken;
    {
        std::lock_guard Guard(Lock);
        Taken.swap(Served);
    }
    // The worker has already sent each reply, so all that is left is draining.
    for (TConnection* Connection : Taken) {
        StartDraining(*Connection);
    }
}

void TConnectionReactor::TImpl::Watch(TConnection& Connection) {
    epoll_event Event{};
    Event.events = EPOLLIN | EPOLLRDHUP;
    Event.data.u64 = Connection.Key;
    // Level-triggered read and hang-up interest under the connection's key. A connection that
    // cannot be registered is closed at once.
    if (::epoll_ctl(Epoll, EPOLL_CTL_ADD, Connection.Socket, &Event) != 0) {
        Close(Connection);
    }
}

void TConnectionReactor::TImpl::Unwatch(TConnection& Connection) {
    ::epoll_ctl(Epoll, EPOLL_CTL_DEL, Connection.Socket, nullptr);
}

// Reads until the socket would block, feeding each chunk to the framing. A complete request leaves
// epoll for the worker queue; a framing fault is answered with RefusalReply and the connection
// starts draining.
void TConnectionReactor::TImpl::ReadRequest(TConnection& Connection) {
    char Buffer[16 * 1024];
    for (;;) {
        const ssize_t Read = ReceiveWaiting(Connection.Socket, Buffer, sizeof(Buffer));
        if (Read < 0) {
            return;
        }
        if (Read == 0) {
            // A half-close after a whole request was seen with its last bytes; here the
            // request is not whole, and never will be.
            Drop(Connection, "the client ended the connection before its request was whole");
            return;
        }
        const std::size_t Before = Connection.Framing.Bytes().size();
        const TFramingState State =
            Connection.Framing.Add(std::string_view(Buffer, static_cast<std::size_t>(Read)));
        // Counted as the change in the framing's buffer, so it matches what the later subtractions
        // remove.
        BufferedBytes += Connection.Framing.Bytes().size() - Before;
        switch (State) {
        case TFramingState::NeedMore:
            // A client refused is answered once its head is whole; its body is not wanted.
            if (Connection.Refusal && Connection.Framing.WaitsForContinue()) {
                Refuse(Connection);
                return;
            }
            // The deadline of now sends the line only if the socket takes it without waiting; if
            // it does not, the connection is closed.
            if (Connection.Framing.WaitsForContinue() && !Connection.ContinueSent) {
                Connection.ContinueSent = true;
                if (!SendAll(Connection.Socket, ContinueLine, TClock::now())) {
                    Close(Connection);
                    return;
                }
            }
            continue;
        case TFramingState::Complete: {
            if (Connection.Refusal) {
                Refuse(Connection);
                return;
            }
            Unwatch(Connection);
            // The bytes leave the count here; the worker reads them from the framing while the
            // reactor does not touch this connection.
            BufferedBytes -= Connection.Framing.Bytes().size();
            Connection.Stage = TStage::Serving;
            {
                std::lock_guard Guard(Lock);
                Queue.push_back(&Connection);
            }
            WorkArrived.notify_one();
            return;
        }
        case TFramingState::HeadTooLarge:
        case TFramingState::TooManyHeaders:
        case TFramingState::TargetTooLong:
        case TFramingState::Malformed:
            if (Events.OnRefused) {
                Events.OnRefused(Connection.Addresses, State, Connection.Framing.Fault());
            }
            // A few dozen bytes: they fit the socket's buffer.
            SendAll(Connection.Socket, RefusalReply(State), TClock::now());
            StartDraining(Connection);
            return;
        }
    }
}

void TConnectionReactor::TImpl::Refuse(TConnection& Connection) {
    // A few hundred bytes: they fit the socket's buffer.
    SendAll(Connection.Socket, *Connection.Refusal, TClock::now());
    StartDraining(Connection);
}

void TConnectionReactor::TImpl::StartDraining(TConnection& Connection) {
    // Only a Reading connection is still watched and counted. A served one came back already out
    // of both.
    if (Connection.Stage == TStage::Reading) {
        BufferedBytes -= Connection.Framing.Bytes().size();
        Unwatch(Connection);
    }
    // Resetting the framing frees the request buffer. Shutting the write side lets the client see
    // where the reply ends, and watching resumes for the discard phase.
    Connection.Framing = TRequestFraming(Limits.Framing);
    Connection.Stage = TStage::Draining;
    Connection.DrainUntil = TClock::now() + Limits.LingerTimeout;
    ::shutdown(Connection.Socket, SHUT_WR);
    Watch(Connection);
}

// Closes on the client's end, a read error, or once the discarded bytes pass MaxLingerBytes. With
// a limit of 65536, four full reads reach exactly 65536 and keep the connection open; a fifth
// closes it.
void TConnectionReactor::TImpl::Drain(TConnection& Connection) {
    char Buffer[16 * 1024];
    for (;;) {
        const ssize_t Read = ReceiveWaiting(Connection.Socket, Buffer, sizeof(Buffer));
        if (Read < 0) {
            return;
        }
        if (Read == 0) {
            Close(Connection);
            return;
        }
        Connection.Drained += static_cast<std::size_t>(Read);
        if (Connection.Drained > Limits.MaxLingerBytes) {
            Close(Connection);
            return;
        }
    }
}

void TConnectionReactor::TImpl::Sweep(TClock::time_point Now) {
    // Late connections are closed after the walk, because Close erases from the map being walked.
    std::vector<TConnection*> Late;
    for (const auto& [Key, Connection] : Connections) {
        switch (Connection->Stage) {
        case TStage::Reading:
            if (Now - Connection->Accepted >=
                (Connection->Framing.Empty() ? Limits.IdleTimeout : Limits.RequestTimeout)) {
                Late.push_back(Connection.get());
            }
            break;
        case TStage::Draining:
            if (Now >= Connection->DrainUntil) {
                Late.push_back(Connection.get());
            }
            break;
        case TStage::Serving:
            break;
        }
    }
    for (TConnection* Connection : Late) {
        if (Connection->Stage == TStage::Reading) {
            Drop(*Connection, "no complete request in time");
        } else {
            Close(*Connection);
        }
    }
}

// An idle connection (no byte yet) goes quietly: browsers open some ahead of need.
void TConnectionReactor::TImpl::Drop(TConnection& Connection, std::string_view Reason) {
    // Reports before Close, which destroys the connection and its addresses.
    if (!Connection.Framing.Empty() && Events.OnDropped) {
        Events.OnDropped(Connection.Addresses, Reason);
    }
    Close(Connection);
}

// Subtracts buffered bytes only for Reading, matching what ReadRequest added. Erasing destroys the
// TConnection, so the caller's reference is invalid afterwards.
void TConnectionReactor::TImpl::Close(TConnection& Connection) {
    if (Connection.Stage == TStage::Reading) {
        BufferedBytes -= Connection.Framing.Bytes().size();
    }
    // Closing the descriptor takes it out of the epoll set.
    Connections.erase(Connection.Key);
}

// The first match in key order is the oldest in that stage. Each eviction adds to Overloaded for
// the next report.
void TConnectionReactor::TImpl::EvictOldest(TStage Stage) {
    for (const auto& [Key, Connection] : Connections) {
        if (Connection->Stage == Stage) {
            ++Overloaded;
            Close(*Connection);
            return;
        }
    }
}

void TConnectionReactor::TImpl::KeepWithinLimits() {
    // The map can pass MaxConnections because Adopt caps only the queue, not the map. Reading
    // connections go first, then Draining ones; Serving ones are never evicted, because a worker
    // owns them.
    while (Connections.size() > Limits.MaxConnections) {
        const std::size_t Before = Connections.size();
        EvictOldest(TStage::Reading);
        if (Connections.size() == Before) {
            EvictOldest(TStage::Draining);
        }
        if (Connections.size() == Before) {
            break; // all are being served
        }
    }
    // Only Reading connections hold counted bytes, so only they are evicted for the byte limit.
    while (BufferedBytes > Limits.MaxBufferedBytes) {
        const std::size_t Before = Connections.size();
        EvictOldest(TStage::Reading);
        if (Connections.size() == Before) {
            break;
        }
    }
}

// The count is cleared only once it has been reported, so evictions made between reports are added
// to the next one.
void TConnectionReactor::TImpl::ReportOverload(TClock::time_point Now) {
    if (Overloaded == 0 || Now - LastOverloadReport < OverloadReportInterval) {
        return;
    }
    LastOverloadReport = Now;
    if (Events.OnOverloaded) {
        Events.OnOverloaded(Overloaded);
    }
    Overloaded = 0;
}

void TConnectionReactor::TImpl::Work() {
    for (;;) {
        TConnection* Connection = nullptr;
        {
            std::unique_lock Guard(Lock);
            // Stopping wins over queued work, and Stop closes whatever is still queued.
            WorkArrived.wait(Guard, [this] { return Stopping || !Queue.empty(); });
            if (Stopping) {
                return;
            }
            Connection = Queue.front();
            Queue.pop_front();
        }
        Serve(*Connection);
        {
            std::lock_guard Guard(Lock);
            // The worker does not touch the connection after handing it back; the reactor starts
            // draining it once woken.
            Served.push_back(Connection);
        }
        Wake();
    }
}

// The server writes its whole reply into the stream's buffer, which is sent only afterwards, with
// WriteTimeout as the budget for all of it. A failed send or a thrown exception still leaves the
// connection to the reactor, which drains and closes it.
void TConnectionReactor::TImpl::Serve(TConnection& Connection) {
    try {
        TRequestStream Stream(Connection.Framing.Bytes(), Connection.Addresses, Connection.Socket,
                              Connection.ContinueSent);
        Connection.Server->Serve(Stream);
        SendAll(Connection.Socket, Stream.Reply(), TClock::now() + Limits.WriteTimeout);
    } catch (const std::exception&) {
        // The layer answers its own failures; anything beyond them only ends the connection.
    }
}

// All threads start inside TImpl's constructor.
TConnectionReactor::TConnectionReactor(TReactorLimits Limits, TReactorEvents Events)
    : FImpl(std::make_unique<TImpl>(Limits, std::move(Events))) {
}

// Destroying TImpl calls Stop, which joins every thread before the descriptors are closed.
TConnectionReactor::~TConnectionReactor() = default;

void TConnectionReactor::Adopt(int Socket, IRequestServer& Server) {
    FImpl->Adopt(Socket, Server);
}

void TConnectionReactor::Stop() {
    FImpl->Stop();
}

} // namespace vestla
