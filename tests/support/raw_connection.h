#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vestla::test {

// A TCP connection to a loopback port that sends exactly the bytes a test gives it, as a
// hostile or broken client would: nothing, part of a request, a request and then a
// half-close.
class TRawConnection final {
public:
    // Connects at once; Connected() says whether it worked.
    TRawConnection(unsigned short Port, bool IPv6 = false);
    // Takes an end of a connection made elsewhere (a socketpair).
    explicit TRawConnection(int Socket);
    ~TRawConnection();
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    bool Connected() const { return FSocket >= 0; }
    // False when the peer would not take all of it.
    bool Send(std::string_view Bytes);
    // No more bytes from this side; the peer reads the end of the stream.
    void ShutdownWrite();
    // What the peer sends until it closes, or until Timeout (0: what has come so far).
    // Closed() tells which.
    std::string ReadUntilClosed(std::chrono::milliseconds Timeout);
    bool Closed() const { return FClosed; }

private:
    int FSocket = -1;
    bool FClosed = false;
};

} // namespace vestla::test
