#pragma once

// Internal to the server library: includes httplib.h, whose build flags stay private.

#include "server/request_framing.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vestla {

// The two ends of a connection, named as the HTTP layer names them.
struct TConnectionAddresses {
    std::string LocalAddr;
    int LocalPort = -1;
    std::string RemoteAddr;
    int RemotePort = -1;
};

// One whole request for the HTTP layer to read, and the reply it writes, gathered so it goes
// out in one piece once the layer is done.
class TRequestStream final : public httplib::Stream {
public:
    // ContinueSent: the "100 Continue" the client waited for has gone out already.
    TRequestStream(std::string_view Request, const TConnectionAddresses& Addresses, int Socket,
                   bool ContinueSent);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* Buffer, size_t Size) override;
    ssize_t write(const char* Data, size_t Size) override;
    void get_remote_ip_and_port(std::string& Ip, int& Port) const override;
    void get_local_ip_and_port(std::string& Ip, int& Port) const override;
    socket_t socket() const override;

    const std::string& Reply() const { return FReply; }

private:
    std::string_view FRequest;
    std::size_t FPosition = 0;
    const TConnectionAddresses& FAddresses;
    int FSocket;
    bool FContinueSent;
    std::string FReply;
};

// The HTTP layer of one listening address.
class IRequestServer {
public:
    virtual ~IRequestServer() = default;
    // Reads one request from Stream and writes its reply there; on a worker thread.
    virtual void Serve(httplib::Stream& Stream) = 0;
};

struct TReactorLimits {
    TFramingLimits Framing;
    // A connection must bring the first byte of its request within IdleTimeout and the whole
    // request within RequestTimeout of being accepted; the reply must be taken within
    // WriteTimeout.
    std::chrono::milliseconds IdleTimeout{5000};
    std::chrono::milliseconds RequestTimeout{10000};
    std::chrono::milliseconds WriteTimeout{5000};
    // After the reply: what the client still sends is read and dropped for this long (or
    // this much), so that closing does not reset the connection before it has read the reply.
    std::chrono::milliseconds LingerTimeout{2000};
    std::size_t MaxLingerBytes = 256 * 1024;
    // Open connections; beyond it the oldest one not being served goes.
    std::size_t MaxConnections = 768;
    // Bytes kept for requests still coming in, all connections together; beyond it the
    // oldest of them go.
    std::size_t MaxBufferedBytes = 16 * 1024 * 1024;
    std::size_t Workers = 4;
};

// What the reactor reports, on its own thread.
struct TReactorEvents {
    // A head refused (RefusalReply), and why.
    std::function<void(const TConnectionAddresses&, TFramingState, std::string_view Fault)>
        OnRefused;
    // A connection closed after part of a request: nothing more came in time, or it ended.
    std::function<void(const TConnectionAddresses&, std::string_view Reason)> OnDropped;
    // Connections closed early to stay within MaxConnections or MaxBufferedBytes, counted
    // since the last report; reported at most every ten seconds.
    std::function<void(std::size_t Count)> OnOverloaded;
    // Asked once for each accepted connection, on the thread that accepted it (not the
    // reactor's): the reply that answers its request instead of the layer, for a client that
    // may not use the program; none lets the layer serve it. Unset, every connection is served.
    std::function<std::optional<std::string>(const TConnectionAddresses&)> Refusal;
};

// Owns every accepted connection until it is closed. One thread waits on all of them (epoll)
// and reads each request, bounded in time and bytes, with TRequestFraming; only whole
// requests go to a small pool of workers, which run the HTTP layer and send the reply. So
// idle, slow and oversized connections cost a descriptor and a few bytes each, never a
// worker, and a real request is served as soon as it has arrived.
class TConnectionReactor final {
public:
    TConnectionReactor(TReactorLimits Limits, TReactorEvents Events);
    // Stops.
    ~TConnectionReactor();
    TConnectionReactor(const TConnectionReactor&) = delete;
    TConnectionReactor& operator=(const TConnectionReactor&) = delete;

    // Takes an accepted socket whose requests Server answers (or TReactorEvents::Refusal,
    // asked here on the calling thread); any thread. Server must outlive the reactor's Stop.
    void Adopt(int Socket, IRequestServer& Server);
    // Requests being served finish; every other connection is closed. Any thread but the
    // reactor's and the workers'; a second call does nothing.
    void Stop();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// "ip: <local>, port: <local>, peerip: <peer>, peer port: <peer>", as the server's log names a
// connection.
std::string ConnectionText(const TConnectionAddresses& Addresses);

} // namespace vestla
