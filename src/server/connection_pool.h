#pragma once

// Internal to the server library: includes httplib.h, whose build flags stay private.

#include <httplib.h>

#include <QString>
#include <cstddef>
#include <functional>

namespace vestla {

// What an HTTP thread knows about the connection it serves. httplib names the addresses
// only with a parsed request, so the connection is announced at its first request.
struct TConnectionState final {
    bool Announced = false;
    // "ip: <local>, port: <local>, peerip: <peer>, peer port: <peer>"
    QString Text;
};

// The connection served on the calling thread; null outside a connection task.
TConnectionState* CurrentConnection();

// httplib's thread pool with a hook after each connection: httplib queues one task per
// accepted connection and closes the socket at its end.
class TConnectionPool final : public httplib::TaskQueue {
public:
    using TClosed = std::function<void(const TConnectionState&)>;

    TConnectionPool(std::size_t Threads, TClosed OnClosed);
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    void enqueue(std::function<void()> Task) override;
    void shutdown() override;

private:
    httplib::ThreadPool FInner;
    TClosed FOnClosed;
};

} // namespace vestla
