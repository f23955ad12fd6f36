// Whose program is at the other end of a loopback connection, as the kernel tells it: both
// ways of asking, over IPv4, IPv6 and IPv4 from an IPv6 socket, for this user and another;
// and the reading of /proc/net/tcp's text.
#include "server/peer_user.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vestla {
namespace {

// The uid that the another-user cases create the client socket as, and expect back from each
// lookup.
constexpr uid_t Nobody = 65534;
// The time bound handed to every lookup call in these tests.
constexpr std::chrono::milliseconds Limit{500};

// Owns one descriptor and closes it on destruction; -1 means it holds none, so nothing is closed.
class TSocket final {
public:
    explicit TSocket(int Descriptor = -1) : FDescriptor(Descriptor) {}
    ~TSocket() {
        if (FDescriptor >= 0)
            ::close(FDescriptor);
    }
    // The moved-from object is left at -1, so only one of the two ever closes the descriptor.
    TSocket(TSocket&& Other) noexcept : FDescriptor(std::exchange(Other.FDescriptor, -1)) {}
    // Swapping hands this object's old descriptor to Other, which closes it when destroyed. For
    // example, in Made.Listener = TSocket(...), the temporary takes the -1 and is destroyed at the
    // end of the statement.
    TSocket& operator=(TSocket&& Other) noexcept {
        std::swap(FDescriptor, Other.FDescriptor);
        return *this;
    }
    int Get() const { return FDescriptor; }

private:
    int FDescriptor;
};

// Address text and host-order port of both ends. Local() and Remote() turn them into the TTcpEnd
// pairs the lookups take.
struct TEnds {
    std::string LocalAddr;
    int LocalPort = 0;
    std::string RemoteAddr;
    int RemotePort = 0;
    TTcpEnd Local() const { return {LocalAddr, LocalPort}; }
    TTcpEnd Remote() const { return {RemoteAddr, RemotePort}; }
};

// Fills Address and Port from getpeername when Peer is set, otherwise from getsockname. Any family
// other than AF_INET is read as IPv6.
void NameOf(int Socket, bool Peer, std::string& Address, int& Port) {
    sockaddr_storage Storage{};
    socklen_t Length = sizeof(Storage);
    (Peer ? ::getpeername : ::getsockname)(Socket, reinterpret_cast<sockaddr*>(&Storage), &Length);
    // INET6_ADDRSTRLEN is large enough for both the dotted IPv4 form and the IPv6 form.
    char Text[INET6_ADDRSTRLEN] = {};
    if (Storage.ss_family == AF_INET) {
        const auto* Four = reinterpret_cast<const sockaddr_in*>(&Storage);
        ::inet_ntop(AF_INET, &Four->sin_addr, Text, sizeof(Text));
        Port = ntohs(Four->sin_port);
    } else {
        const auto* Six = reinterpret_cast<const sockaddr_in6*>(&Storage);
        ::inet_ntop(AF_INET6, &Six->sin6_addr, Text, sizeof(Text));
        Port = ntohs(Six->sin6_port);
    }
    Address = Text;
}

// A listener on ListenOn and a client socket of Family made as User (only this thread takes
// the user's identity, with the raw system call, and gives it back), connected to it; the
// server's side accepted. Ends as the server names them.
struct TConnection {
    TSocket Listener;
    TSocket Client;
    TSocket Accepted;
    TEnds Ends;
};

// The listener is set up here, before the client thread starts. The client only connects inside
// the thread, and accept runs after join. The backlog of 4 holds the finished connection until
// then.
TConnection Connect(bool ListenIPv6, int ClientFamily, std::optional<uid_t> User) {
    TConnection Made;
    sockaddr_storage Where{};
    socklen_t Length = 0;
    if (ListenIPv6) {
        auto& Six = reinterpret_cast<sockaddr_in6&>(Where);
        Six.sin6_family = AF_INET6;
        Six.sin6_addr = in6addr_loopback;
        Length = sizeof(Six);
    } else {
        auto& Four = reinterpret_cast<sockaddr_in&>(Where);
        Four.sin_family = AF_INET;
        Four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length = sizeof(Four);
    }
    // Where's port is still zero, so bind takes a port the kernel picks. The getsockname after
    // listen writes that port back into Where, which is then used as the target.
    Made.Listener = TSocket(::socket(Where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(Made.Listener.Get(), reinterpret_cast<sockaddr*>(&Where), Length), 0);
    EXPECT_EQ(::listen(Made.Listener.Get(), 4), 0);
    ::getsockname(Made.Listener.Get(), reinterpret_cast<sockaddr*>(&Where), &Length);

    // An IPv6 socket reaches 127.0.0.1 as ::ffff:127.0.0.1.
    sockaddr_storage Target = Where;
    socklen_t TargetLength = Length;
    if (ClientFamily == AF_INET6 && !ListenIPv6) {
        const auto& Four = reinterpret_cast<const sockaddr_in&>(Where);
        sockaddr_in6 Mapped{};
        Mapped.sin6_family = AF_INET6;
        Mapped.sin6_port = Four.sin_port;
        Mapped.sin6_addr.s6_addr[10] = Mapped.sin6_addr.s6_addr[11] = 0xFF;
        std::memcpy(&Mapped.sin6_addr.s6_addr[12], &Four.sin_addr, 4);
        std::memcpy(&Target, &Mapped, sizeof(Mapped));
        TargetLength = sizeof(Mapped);
    }
    // The raw SYS_setresuid changes the effective uid of this thread alone. The socket is created
    // while that uid is in force, so the kernel records User as its owner. Root's identity is
    // restored before connect. join() ensures the connect has finished before accept4 runs.
    std::thread([&] {
        if (User)
            EXPECT_EQ(::syscall(SYS_setresuid, -1, *User, -1), 0);
        Made.Client = TSocket(::socket(ClientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (User)
            EXPECT_EQ(::syscall(SYS_setresuid, -1, 0, -1), 0);
        EXPECT_EQ(::connect(Made.Client.Get(), reinterpret_cast<sockaddr*>(&Target), TargetLength),
                  0);
    }).join();
    // The ends are named from the accepted socket. Local is the listener's address and port, and
    // Remote is the client's own end, so Remote is the socket whose owner is expected.
    Made.Accepted = TSocket(::accept4(Made.Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    NameOf(Made.Accepted.Get(), false, Made.Ends.LocalAddr, Made.Ends.LocalPort);
    NameOf(Made.Accepted.Get(), true, Made.Ends.RemoteAddr, Made.Ends.RemotePort);
    return Made;
}

using TLookup = std::function<std::optional<uid_t>(const TTcpEnd&, const TTcpEnd&)>;

// Every way of asking is run against every case. Each case uses a fresh connection, made before
// the inner loop.
TEST(PeerUser, TheKernelNamesTheUserOfTheClientsSocket) {
    const TLookup Ways[] = {
        [](const TTcpEnd& L, const TTcpEnd& R) { return PeerUserByNetlink(L, R, Limit); },
        [](const TTcpEnd& L, const TTcpEnd& R) { return PeerUserByProcTables(L, R, Limit); },
        [](const TTcpEnd& L, const TTcpEnd& R) { return PeerUser(L, R, Limit); },
    };
    const char* const WayNames[] = {"netlink", "/proc/net/tcp", "both"};
    struct Case {
        const char* Name;
        bool ListenIPv6;
        int ClientFamily;
        bool OtherUser;
    };
    const Case Cases[] = {
        {"IPv4, this user", false, AF_INET, false},
        {"IPv6, this user", true, AF_INET6, false},
        {"IPv4 from an IPv6 socket, this user", false, AF_INET6, false},
        {"IPv4, another user", false, AF_INET, true},
        {"IPv6, another user", true, AF_INET6, true},
        {"IPv4 from an IPv6 socket, another user", false, AF_INET6, true},
    };
    bool Skipped = false;
    for (const Case& C : Cases) {
        // Switching to Nobody needs an effective uid of 0. Without it, those rows are skipped but
        // the rest still run, and the skip is only reported after the loop.
        if (C.OtherUser && ::geteuid() != 0) {
            Skipped = true;
            continue;
        }
        const TConnection Made = Connect(C.ListenIPv6, C.ClientFamily,
                                         C.OtherUser ? std::optional<uid_t>(Nobody) : std::nullopt);
        for (std::size_t Way = 0; Way < std::size(Ways); ++Way) {
            SCOPED_TRACE(std::string(C.Name) + ", " + WayNames[Way] + ", " + Made.Ends.LocalAddr +
                         " <- " + Made.Ends.RemoteAddr);
            // Asked with the real ends, each way must name the client socket's creator: Nobody in
            // the other-user rows, otherwise this process's euid.
            EXPECT_EQ(Ways[Way](Made.Ends.Local(), Made.Ends.Remote()),
                      C.OtherUser ? Nobody : ::geteuid());
            // Our own socket is not the peer's: the ends the other way round name the server.
            EXPECT_EQ(Ways[Way](Made.Ends.Remote(), Made.Ends.Local()), ::geteuid());
        }
    }
    if (Skipped)
        GTEST_SKIP() << "the rows of another user's socket need root, to make one";
}

// One real connection is made, and each case changes one detail so that no socket matches. Using
// port 1, or 2 if the real port is 1, always gives a port different from the real one.
TEST(PeerUser, NothingIsFoundForASocketThatIsNotThere) {
    const TConnection Made = Connect(false, AF_INET, std::nullopt);
    const TEnds& Ends = Made.Ends;
    struct Case {
        const char* Name;
        TTcpEnd Local;
        TTcpEnd Remote;
    };
    // Malformed ends, such as a host name instead of an address, port 0, or a port above 65535,
    // must give nullopt from all three ways rather than a match.
    const Case Cases[] = {
        {"another client port", Ends.Local(), {Ends.RemoteAddr, Ends.RemotePort == 1 ? 2 : 1}},
        {"another local port", {Ends.LocalAddr, Ends.LocalPort == 1 ? 2 : 1}, Ends.Remote()},
        {"another address", Ends.Local(), {"127.0.0.2", Ends.RemotePort}},
        {"the listener's own port as the client's", Ends.Local(), {Ends.LocalAddr, Ends.LocalPort}},
        {"not an address", Ends.Local(), {"localhost", Ends.RemotePort}},
        {"no port", Ends.Local(), {Ends.RemoteAddr, 0}},
        {"a port out of range", Ends.Local(), {Ends.RemoteAddr, 70000}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PeerUserByNetlink(C.Local, C.Remote, Limit), std::nullopt);
        EXPECT_EQ(PeerUserByProcTables(C.Local, C.Remote, Limit), std::nullopt);
        EXPECT_EQ(PeerUser(C.Local, C.Remote, Limit), std::nullopt);
    }
}

// Lines as the kernel writes them; the peer of 127.0.0.1:19966 <- 127.0.0.1:40000 (hex 4DFE
// and 9C40) is the socket whose own end is :40000.
TEST(PeerUser, TheTablesAreReadLineByLine) {
    // A copy of the header line, which the parser has to pass over without taking it as a row.
    const std::string Head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                             "retrnsmt   uid  timeout inode\n";
    // Builds one table row. Own is the socket's own end, Other its remote end, State the state
    // column and User the uid column; the remaining columns are fixed filler.
    const auto Line = [](const std::string& Own, const std::string& Other, const char* State,
                         const char* User) {
        return "   0: " + Own + " " + Other + " " + State +
               " 00000000:00000000 00:00000000 00000000  " + User +
               "        0 12345 1 0 20 4 "
               "30 10 -1\n";
    };
    // Four and Six are the loopback address as the test writes it in the tcp and tcp6 tables, and
    // SixLoopback is the row form used with "::1". Port fields are hex, so :9C40 is 40000 and
    // :4DFE is 19966.
    const std::string Four = "0100007F";
    const std::string Six = "0000000000000000FFFF00000100007F";
    const std::string SixLoopback = "00000000000000000000000001000000";
    struct Case {
        const char* Name;
        std::string Table;
        bool Table6;
        TTcpEnd Local;
        std::optional<uid_t> User;
    };
    // The server's end. The client end passed below is the same address with port 40000, so the
    // matching row has own end :9C40 and remote end :4DFE.
    const TTcpEnd Ours{"127.0.0.1", 19966};
    // States 01 and 05 yield the row's uid, while 06 and 0A yield nothing. In "after the server's
    // own socket", the first row has its ends reversed and must be passed over in favour of the
    // second.
    const Case Cases[] = {
        {"established", Head + Line(Four + ":9C40", Four + ":4DFE", "01", "1001"), false, Ours,
         1001},
        {"after the server's own socket",
         Head + Line(Four + ":4DFE", Four + ":9C40", "01", "0") +
             Line(Four + ":9C40", Four + ":4DFE", "01", "1001"),
         false, Ours, 1001},
        {"half closed by the client", Head + Line(Four + ":9C40", Four + ":4DFE", "05", "1001"),
         false, Ours, 1001},
        {"time-wait has no owner", Head + Line(Four + ":9C40", Four + ":4DFE", "06", "0"), false,
         Ours, std::nullopt},
        {"a listener has no connection", Head + Line(Four + ":9C40", "00000000:0000", "0A", "0"),
         false, Ours, std::nullopt},
        {"IPv4-mapped in tcp6", Head + Line(Six + ":9C40", Six + ":4DFE", "01", "1002"), true, Ours,
         1002},
        {"IPv6",
         Head + Line(SixLoopback + ":9C40", SixLoopback + ":4DFE", "01", "1003"),
         true,
         {"::1", 19966},
         1003},
        {"another server port", Head + Line(Four + ":9C40", Four + ":4E1F", "01", "1001"), false,
         Ours, std::nullopt},
        {"a cut line", Head + "   0: " + Four + ":9C40 " + Four + ":4DFE 01", false, Ours,
         std::nullopt},
        {"garbage", "\n\n 0: x:y z:w 01 a b c 1001\n", false, Ours, std::nullopt},
        {"empty", "", false, Ours, std::nullopt},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each row's table text and tcp6 flag go in, with the server end as local and port 40000
        // as the client. The result must be the case's expected uid, or nullopt.
        EXPECT_EQ(FindPeerInTcpTable(C.Table, C.Table6, C.Local, {C.Local.Address, 40000}), C.User);
    }
}

} // namespace
} // namespace vestla
