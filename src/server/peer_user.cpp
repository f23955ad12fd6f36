/*
 * Finds the user id that owns the peer's end of a TCP connection whose both ends are on this
 * machine. PeerUser first asks the kernel over NETLINK_SOCK_DIAG for the single socket whose
 * source is the remote end and whose destination is the local end. Only when that brings no
 * definite answer does it read /proc/net/tcp or /proc/net/tcp6 and search them with
 * FindPeerInTcpTable. Both paths parse the textual ends into TAddress, which treats IPv4 and
 * IPv4-mapped IPv6 forms as equal, and they skip sockets in states that have no owner. Each lookup
 * is bounded by a time limit, and a failure or mismatch gives no user.
 */
#include "server/peer_user.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vestla {

namespace {

using TClock = std::chrono::steady_clock;

// An address as the kernel keeps it: four bytes, or sixteen; an IPv4 address and its
// IPv4-mapped IPv6 form are the same address.
struct TAddress {
    // V6 tells how much of Bytes holds the address: the first four bytes when false, all sixteen
    // when true.
    bool V6 = false;
    std::array<unsigned char, 16> Bytes{};

    // The IPv4 address of an IPv4 or IPv4-mapped address.
    std::optional<std::array<unsigned char, 4>> V4() const {
        // The first twelve bytes of an IPv4-mapped IPv6 address; its last four are the IPv4
        // address itself.
        static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (!V6)
            return std::array<unsigned char, 4>{Bytes[0], Bytes[1], Bytes[2], Bytes[3]};
        if (std::equal(std::begin(Mapped), std::end(Mapped), Bytes.begin()))
            return std::array<unsigned char, 4>{Bytes[12], Bytes[13], Bytes[14], Bytes[15]};
        return std::nullopt;
    }
    // If either side has an IPv4 form, both must have the same one, so ::ffff:a.b.c.d equals
    // a.b.c.d, while an IPv4 address never equals a plain IPv6 one; two plain IPv6 addresses
    // compare all sixteen bytes.
    bool operator==(const TAddress& Other) const {
        const auto Four = V4();
        const auto OtherFour = Other.V4();
        if (Four || OtherFour)
            return Four == OtherFour;
        return Bytes == Other.Bytes;
    }
};

std::optional<TAddress> ParseAddress(std::string_view Text) {
    // inet_pton needs a terminated string; an address is short.
    if (Text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // The buffer starts zeroed and the text is at most INET6_ADDRSTRLEN - 1 bytes, so a terminator
    // always follows the copy.
    char Terminated[INET6_ADDRSTRLEN] = {};
    std::copy(Text.begin(), Text.end(), Terminated);
    TAddress Address;
    // IPv4 is tried first, leaving V6 false and the address in the first four bytes; only text
    // that is not an IPv4 address is parsed as IPv6.
    if (::inet_pton(AF_INET, Terminated, Address.Bytes.data()) == 1)
        return Address;
    Address.V6 = true;
    if (::inet_pton(AF_INET6, Terminated, Address.Bytes.data()) == 1)
        return Address;
    return std::nullopt;
}

// Port 0 and anything above 65535 are refused; both lookups then give no user.
bool ValidPort(int Port) {
    return Port > 0 && Port <= 0xFFFF;
}

// A socket in these states has no owner the kernel could tell: a TIME_WAIT socket reports
// uid 0, and a listener answers only for a connection that is gone.
bool HasOwner(unsigned State) {
    return State != TCP_TIME_WAIT && State != TCP_LISTEN && State != TCP_CLOSE;
}

// Owns one socket-diagnostics netlink descriptor and closes it on destruction. A failed socket
// call leaves a negative descriptor, which callers check through Get; copying is deleted, so the
// descriptor is closed exactly once.
class TNetlinkSocket final {
public:
    TNetlinkSocket()
        : FDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~TNetlinkSocket() {
        if (FDescriptor >= 0)
            ::close(FDescriptor);
    }
    TNetlinkSocket(const TNetlinkSocket&) = delete;
    TNetlinkSocket& operator=(const TNetlinkSocket&) = delete;

    int Get() const { return FDescriptor; }

private:
    const int FDescriptor;
};

// A zero or negative limit is raised to one millisecond, because a zero timeval would mean no
// timeout at all. For example, 1500 ms gives tv_sec 1 and tv_usec 500000.
void SetTimeout(int Socket, int Option, std::chrono::milliseconds Time) {
    const auto Micro = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(Time, std::chrono::milliseconds(1)));
    timeval Value{};
    Value.tv_sec = static_cast<time_t>(Micro.count() / 1000000);
    Value.tv_usec = static_cast<suseconds_t>(Micro.count() % 1000000);
    ::setsockopt(Socket, SOL_SOCKET, Option, &Value, sizeof(Value));
}

// The kernel's words of an address (network order), as inet_diag_sockid holds them.
void PutAddress(const TAddress& Address, bool Family6, __be32 (&Words)[4]) {
    // In an IPv6 request every address goes out in sixteen bytes, with a plain IPv4 one in its
    // mapped form. In an IPv4 request only the first word is written, and V4() surely holds there,
    // because AskNetlink picks IPv4 only when both ends have an IPv4 form.
    if (Family6) {
        TAddress Six = Address;
        if (!Address.V6) {
            // The IPv4-mapped form.
            Six.Bytes = {};
            Six.Bytes[10] = Six.Bytes[11] = 0xFF;
            std::copy_n(Address.Bytes.begin(), 4, Six.Bytes.begin() + 12);
        }
        std::memcpy(Words, Six.Bytes.data(), 16);
    } else {
        const auto Four = *Address.V4();
        std::memcpy(Words, Four.data(), 4);
    }
}

// Takes sixteen bytes for AF_INET6 and four otherwise, leaving the rest zero, so the result
// compares correctly through TAddress's equality.
TAddress AddressOf(const __be32 (&Words)[4], unsigned char Family) {
    TAddress Address;
    Address.V6 = Family == AF_INET6;
    std::memcpy(Address.Bytes.data(), Words, Address.V6 ? 16 : 4);
    return Address;
}

// Only the whole text counts: an empty string, a sign, trailing characters or a value too large
// for unsigned give none. DecimalNumber below follows the same rule in base ten.
std::optional<unsigned> HexNumber(std::string_view Text) {
    unsigned Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
    if (Error != std::errc() || End != Text.data() + Text.size())
        return std::nullopt;
    return Value;
}

std::optional<unsigned> DecimalNumber(std::string_view Text) {
    unsigned Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 10);
    if (Error != std::errc() || End != Text.data() + Text.size())
        return std::nullopt;
    return Value;
}

// "0100007F:1F90": the address as the kernel printed its 32-bit words in the machine's order,
// and the port.
std::optional<std::pair<TAddress, int>> TableEnd(std::string_view Text, bool Table6) {
    // Eight hex digits for the tcp table and thirty-two for tcp6, then ':' and at least one digit
    // of port.
    const std::size_t HexLength = Table6 ? 32 : 8;
    if (Text.size() < HexLength + 2 || Text[HexLength] != ':')
        return std::nullopt;
    TAddress Address;
    Address.V6 = Table6;
    // Each group of eight digits is parsed as a number and copied in host order, which gives back
    // the word's bytes as the kernel holds them in network order.
    for (std::size_t Word = 0; Word < HexLength / 8; ++Word) {
        const auto Value = HexNumber(Text.substr(Word * 8, 8));
        if (!Value)
            return std::nullopt;
        const std::uint32_t Host = *Value;
        std::memcpy(Address.Bytes.data() + Word * 4, &Host, 4);
    }
    // The rest after ':' is the port in hex; for example, "0050" gives 80.
    const auto Port = HexNumber(Text.substr(HexLength + 1));
    if (!Port)
        return std::nullopt;
    return std::pair{Address, int(*Port)};
}

// The whole file, read within Deadline and up to a size no real table reaches.
std::optional<std::string> ReadTable(const char* Path, TClock::time_point Deadline) {
    // Reading stops at the deadline or at the cap. The text counts only if a read reached end of
    // file, so a table cut short by time, size or a read error is never searched.
    constexpr std::size_t MostBytes = 64 * 1024 * 1024;
    const int File = ::open(Path, O_RDONLY | O_CLOEXEC);
    if (File < 0)
        return std::nullopt;
    std::string Text;
    char Buffer[64 * 1024];
    bool Whole = false;
    while (TClock::now() < Deadline && Text.size() < MostBytes) {
        const ssize_t Read = ::read(File, Buffer, sizeof(Buffer));
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read <= 0) {
            Whole = Read == 0;
            break;
        }
        Text.append(Buffer, std::size_t(Read));
    }
    ::close(File);
    if (!Whole)
        return std::nullopt;
    return Text;
}

} // namespace

// Walks the table one line at a time and splits each line on spaces into its first eight fields;
// the header and any short or malformed line are passed over. A line matches when its local end is
// the connection's remote end and its remote end is the connection's local end, which makes it the
// peer's own socket. The first such line gives its uid.
std::optional<uid_t> FindPeerInTcpTable(std::string_view Table, bool Table6, const TTcpEnd& Local,
                                        const TTcpEnd& Remote) {
    const auto Ours = ParseAddress(Local.Address);
    const auto Theirs = ParseAddress(Remote.Address);
    if (!Ours || !Theirs || !ValidPort(Local.Port) || !ValidPort(Remote.Port))
        return std::nullopt;
    while (!Table.empty()) {
        const std::size_t LineEnd = Table.find('\n');
        std::string_view Line = Table.substr(0, LineEnd);
        // The last line may lack a newline; then the whole rest is taken and Table becomes empty,
        // which ends the loop.
        Table.remove_prefix(LineEnd == std::string_view::npos ? Table.size() : LineEnd + 1);
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::string_view Fields[8];
        std::size_t Count = 0;
        while (Count < std::size(Fields)) {
            const std::size_t Start = Line.find_first_not_of(' ');
            if (Start == std::string_view::npos)
                break;
            Line.remove_prefix(Start);
            const std::size_t End = std::min(Line.find(' '), Line.size());
            Fields[Count++] = Line.substr(0, End);
            Line.remove_prefix(End);
        }
        // The uid is the eighth field, so a line with fewer fields cannot be used.
        if (Count < std::size(Fields))
            continue;
        const auto Own = TableEnd(Fields[1], Table6);
        const auto Other = TableEnd(Fields[2], Table6);
        const auto State = HexNumber(Fields[3]);
        const auto User = DecimalNumber(Fields[7]);
        // Field 3 is the state in hex and field 7 the uid in decimal; a TIME_WAIT, listening or
        // closed entry is skipped even when its ends match.
        if (!Own || !Other || !State || !User || !HasOwner(*State))
            continue;
        if (Own->second == Remote.Port && Other->second == Local.Port && Own->first == *Theirs &&
            Other->first == *Ours)
            return uid_t(*User);
    }
    return std::nullopt;
}

namespace {

// What the kernel said through NETLINK_SOCK_DIAG.
struct TNetlinkAnswer {
    // It answered: User is the owner, or none when there is no such socket.
    bool Answered = false;
    std::optional<uid_t> User;
};

// Unparsable ends or bad ports count as answered with no user, so PeerUser does not fall back to
// the tables for them. A failed socket, send or receive, a timeout, or an unexpected reply leaves
// Answered false.
TNetlinkAnswer AskNetlink(const TTcpEnd& Local, const TTcpEnd& Remote,
                          std::chrono::milliseconds Limit) {
    const auto Ours = ParseAddress(Local.Address);
    const auto Theirs = ParseAddress(Remote.Address);
    if (!Ours || !Theirs || !ValidPort(Local.Port) || !ValidPort(Remote.Port))
        return {.Answered = true, .User = std::nullopt};
    const auto Deadline = TClock::now() + Limit;
    const TNetlinkSocket Diag;
    if (Diag.Get() < 0)
        return {};
    SetTimeout(Diag.Get(), SO_SNDTIMEO, Limit);
    SetTimeout(Diag.Get(), SO_RCVTIMEO, Limit);

    // The peer's own socket: its source is their end, its destination ours. Exact, not a
    // dump: the kernel looks up one socket by its four addresses.
    const bool Family6 = !(Ours->V4() && Theirs->V4());
    constexpr __u32 Sequence = 1;
    struct {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } Message{};
    Message.Header.nlmsg_len = sizeof(Message);
    Message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    Message.Header.nlmsg_flags = NLM_F_REQUEST;
    Message.Header.nlmsg_seq = Sequence;
    Message.Request.sdiag_family = Family6 ? AF_INET6 : AF_INET;
    Message.Request.sdiag_protocol = IPPROTO_TCP;
    // Every state is asked for, so the socket is found in any state, and HasOwner decides
    // afterwards.
    Message.Request.idiag_states = ~0u;
    Message.Request.id.idiag_sport = htons(std::uint16_t(Remote.Port));
    Message.Request.id.idiag_dport = htons(std::uint16_t(Local.Port));
    PutAddress(*Theirs, Family6, Message.Request.id.idiag_src);
    PutAddress(*Ours, Family6, Message.Request.id.idiag_dst);
    // With no cookie, the kernel finds the socket by its four ends alone.
    Message.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    Message.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl Kernel{};
    Kernel.nl_family = AF_NETLINK;
    if (::sendto(Diag.Get(), &Message, sizeof(Message), 0, reinterpret_cast<sockaddr*>(&Kernel),
                 sizeof(Kernel)) != ssize_t(sizeof(Message)))
        return {};

    alignas(nlmsghdr) char Buffer[8192];
    // Besides this deadline, each recv times out after Limit through SO_RCVTIMEO; a timed-out recv
    // returns a negative value and ends with no answer.
    while (TClock::now() < Deadline) {
        const ssize_t Read = ::recv(Diag.Get(), Buffer, sizeof(Buffer), 0);
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read <= 0)
            return {};
        int Left = int(Read);
        for (auto* Header = reinterpret_cast<nlmsghdr*>(Buffer); NLMSG_OK(Header, Left);
             Header = NLMSG_NEXT(Header, Left)) {
            if (Header->nlmsg_seq != Sequence)
                continue;
            if (Header->nlmsg_type == NLMSG_ERROR &&
                Header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // No such socket; any other error (the diag module missing, say) is no answer.
                const auto* Error = static_cast<const nlmsgerr*>(NLMSG_DATA(Header));
                // Only ENOENT is a definite "no such socket"; any other error leaves the question
                // open, so PeerUser tries the tables.
                return {.Answered = Error->error == -ENOENT, .User = std::nullopt};
            }
            if (Header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                Header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return {};
            const auto* Found = static_cast<const inet_diag_msg*>(NLMSG_DATA(Header));
            // The reply must name exactly the ends asked for; a different or ownerless socket
            // counts as answered with no user.
            const bool Same = ntohs(Found->id.idiag_sport) == Remote.Port &&
                              ntohs(Found->id.idiag_dport) == Local.Port &&
                              AddressOf(Found->id.idiag_src, Found->idiag_family) == *Theirs &&
                              AddressOf(Found->id.idiag_dst, Found->idiag_family) == *Ours;
            if (!Same || !HasOwner(Found->idiag_state))
                return {.Answered = true, .User = std::nullopt};
            return {.Answered = true, .User = uid_t(Found->idiag_uid)};
        }
    }
    return {};
}

} // namespace

std::optional<uid_t> PeerUserByNetlink(const TTcpEnd& Local, const TTcpEnd& Remote,
                                       std::chrono::milliseconds Limit) {
    // Netlink alone, with no fallback: no answer and no such socket both give none.
    return AskNetlink(Local, Remote, Limit).User;
}

std::optional<uid_t> PeerUserByProcTables(const TTcpEnd& Local, const TTcpEnd& Remote,
                                          std::chrono::milliseconds Limit) {
    // Ports are not checked here, because FindPeerInTcpTable rejects bad ones itself.
    const auto Ours = ParseAddress(Local.Address);
    const auto Theirs = ParseAddress(Remote.Address);
    if (!Ours || !Theirs)
        return std::nullopt;
    // Both table reads share one deadline, so the two together stay within Limit.
    const auto Deadline = TClock::now() + Limit;
    // An IPv4 connection may come from an IPv6 socket (IPv4-mapped), listed in tcp6.
    if (Ours->V4() && Theirs->V4()) {
        if (const auto Table = ReadTable("/proc/net/tcp", Deadline))
            if (const auto User = FindPeerInTcpTable(*Table, false, Local, Remote))
                return User;
    }
    if (const auto Table = ReadTable("/proc/net/tcp6", Deadline))
        return FindPeerInTcpTable(*Table, true, Local, Remote);
    return std::nullopt;
}

// The tables are read only when netlink gave no definite answer; a definite "no such socket" stays
// none. Each path starts its own Limit, so a call can take up to about twice Limit.
std::optional<uid_t> PeerUser(const TTcpEnd& Local, const TTcpEnd& Remote,
                              std::chrono::milliseconds Limit) {
    // The tables only when the kernel could not be asked: they list every socket.
    if (const TNetlinkAnswer Answer = AskNetlink(Local, Remote, Limit); Answer.Answered)
        return Answer.User;
    return PeerUserByProcTables(Local, Remote, Limit);
}

} // namespace vestla
