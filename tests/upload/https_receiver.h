#pragma once

#include "http_receiver.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace vestla::test {

// A web service over TLS on a free port of 127.0.0.1, serving every method and path from a
// thread of its own with a self-signed certificate for 127.0.0.1 and localhost, made anew for
// each receiver. A client trusts it only through CertificateFile(); any other client refuses
// the handshake, as it would a web service with a bad certificate.
class THttpsReceiver final {
public:
    // Writes the certificate into Folder.
    explicit THttpsReceiver(const std::string& Folder);
    ~THttpsReceiver();
    THttpsReceiver(const THttpsReceiver&) = delete;
    THttpsReceiver& operator=(const THttpsReceiver&) = delete;

    // "https://127.0.0.1:<port>" followed by Path.
    std::string Url(std::string_view Path = "") const;
    // The certificate as a PEM file, to trust (CURLOPT_CAINFO).
    const std::string& CertificateFile() const { return FCertificateFile; }

    // The answer to requests for Path, or for every path without an answer of its own.
    void Answer(TAnswer Answer);
    void Answer(const std::string& Path, TAnswer Answer);
    // The requests read whole so far (a refused handshake reads none), without their query.
    std::vector<TReceivedRequest> Requests() const;

private:
    std::string FCertificateFile;
    std::unique_ptr<httplib::SSLServer> FServer;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FMutex;
    TAnswer FDefaultAnswer;
    std::map<std::string, TAnswer> FAnswers;
    std::vector<TReceivedRequest> FRequests;
};

} // namespace vestla::test
