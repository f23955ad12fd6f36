#pragma once

// Internal to the server library, its tests and the benchmark.

#include <chrono>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace vestla {

// One end of a TCP connection as the HTTP layer names it: a numeric address ("127.0.0.1",
// "::1", "::ffff:127.0.0.1") and a port.
struct TTcpEnd {
    std::string_view Address;
    int Port = 0;
};

// The user who owns the socket at the other end of our connection Local <- Remote, asked of
// the kernel: NETLINK_SOCK_DIAG by the connection's four addresses, else the tables
// /proc/net/tcp and /proc/net/tcp6. None when neither finds that socket (it is gone, or the
// kernel would not say); a socket in TIME_WAIT or LISTEN, which has no owner, is not found.
// Only a peer on this machine can be found: the program listens on loopback alone. Any
// thread; each way ends within Limit, whatever the kernel does.
std::optional<uid_t> PeerUser(const TTcpEnd& Local, const TTcpEnd& Remote,
                              std::chrono::milliseconds Limit = std::chrono::milliseconds(200));

// The two ways on their own, for tests and the benchmark.
std::optional<uid_t> PeerUserByNetlink(const TTcpEnd& Local, const TTcpEnd& Remote,
                                       std::chrono::milliseconds Limit);
std::optional<uid_t> PeerUserByProcTables(const TTcpEnd& Local, const TTcpEnd& Remote,
                                          std::chrono::milliseconds Limit);

// The owner of the socket whose own end is Remote and whose other end is Local, in Table, the
// text of /proc/net/tcp (Table6 false) or /proc/net/tcp6 (true); none when it is not there.
std::optional<uid_t> FindPeerInTcpTable(std::string_view Table, bool Table6, const TTcpEnd& Local,
                                        const TTcpEnd& Remote);

} // namespace vestla
