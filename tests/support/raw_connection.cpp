/*
 * Wraps one blocking TCP socket descriptor that a test drives by hand. The port constructor
 * connects to the loopback address over IPv4 or IPv6, the other adopts a descriptor made
 * elsewhere, and the destructor closes whichever is held. Send and ReadUntilClosed loop over
 * partial transfers and interrupted calls. FClosed records that the peer ended the stream, so
 * later reads return at once.
 */
#include "raw_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vestla::test {

TRawConnection::TRawConnection(unsigned short Port, bool IPv6)
    : FSocket(::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A failed socket or connect leaves FSocket at -1, which Connected() reports; Send then
    // returns false and ReadUntilClosed returns an empty string.
    if (FSocket < 0) {
        return;
    }
    sockaddr_storage Address{};
    socklen_t Length = 0;
    if (IPv6) {
        auto* In6 = reinterpret_cast<sockaddr_in6*>(&Address);
        In6->sin6_family = AF_INET6;
        In6->sin6_port = htons(Port);
        In6->sin6_addr = in6addr_loopback;
        Length = sizeof(sockaddr_in6);
    } else {
        auto* In = reinterpret_cast<sockaddr_in*>(&Address);
        In->sin_family = AF_INET;
        In->sin_port = htons(Port);
        In->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length = sizeof(sockaddr_in);
    }
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
        ::close(FSocket);
        FSocket = -1;
    }
}

TRawConnection::TRawConnection(int Socket) : FSocket(Socket) {
}

TRawConnection::~TRawConnection() {
    if (FSocket >= 0) {
        ::close(FSocket);
    }
}

bool TRawConnection::Send(std::string_view Bytes) {
    while (!Bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a peer that has closed into an error return, where it
        // would otherwise raise a SIGPIPE that ends the test process.
        const ssize_t Sent = ::send(FSocket, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (Sent < 0 && errno == EINTR) {
            continue;
        }
        // A zero return counts as a failure, so the loop cannot spin without making progress.
        if (Sent <= 0) {
            return false;
        }
        Bytes.remove_prefix(static_cast<std::size_t>(Sent));
    }
    return true;
}

void TRawConnection::ShutdownWrite() {
    ::shutdown(FSocket, SHUT_WR);
}

std::string TRawConnection::ReadUntilClosed(std::chrono::milliseconds Timeout) {
    std::string Received;
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (!FClosed && FSocket >= 0) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        // Looks at least once, also with no time left.
        pollfd Wait{FSocket, POLLIN, 0};
        // A poll timeout or error ends the read with FClosed left false; that is how Closed()
        // tells a timeout from an end of stream.
        if (::poll(&Wait, 1, static_cast<int>(std::max<long>(0, Left.count()))) <= 0) {
            break;
        }
        char Buffer[4096];
        const ssize_t Read = ::recv(FSocket, Buffer, sizeof(Buffer), 0);
        if (Read < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes is the peer's orderly close. A real receive error is recorded as closed too.
        if (Read <= 0) {
            FClosed = true;
            break;
        }
        Received.append(Buffer, static_cast<std::size_t>(Read));
    }
    return Received;
}

} // namespace vestla::test
