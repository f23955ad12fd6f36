#pragma once

// Internal to the server library, its tests and its fuzzing harness.

#include "server/scan_server.h"

#include <memory>
#include <string>
#include <string_view>

namespace vestla {

struct TConnectionAddresses;

// The server's whole request path without sockets: bytes as one connection from 127.0.0.1
// brings them go through the request framing, the HTTP layer and the handlers, and the reply
// comes back as the bytes that would be sent. Runs on the calling thread; the server need
// not listen.
class TRequestProbe final {
public:
    explicit TRequestProbe(TScanServer& Server, int LocalPort = 19966);
    ~TRequestProbe();
    TRequestProbe(const TRequestProbe&) = delete;
    TRequestProbe& operator=(const TRequestProbe&) = delete;

    // The reply to Bytes; empty when they are not a whole request (the connection would be
    // dropped once its time is up).
    std::string Answer(std::string_view Bytes);

private:
    TScanServer& FServer;
    std::unique_ptr<TConnectionAddresses> FAddresses;
    std::unique_ptr<TScanServer::TListener> FListener;
};

} // namespace vestla
