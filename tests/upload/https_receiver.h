#pragma once

#include "http_receiver.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestla::test {

// A web service over TLS on a free port of 127.0.0.1, serving every method and path from a
// thread of its own with a self-signed certificate for 127.0.0.1 and localhost, made anew for
// each receiver. A client trusts it only through CertificateFile(); any other client refuses
// the handshake, as it would a web service with a bad certificate.
class THttpsReceiver final {
public:
    // Writes the certificate into Folder.
    explicit THttpsReceiver(const std::string& Folder);

    // "https://127.0.0.1:<port>" followed by Path.
    std::string Url(std::string_view Path = "") const { return FReceiver->Url(Path); }
    // The certificate as a PEM file, to trust (CURLOPT_CAINFO).
    const std::string& CertificateFile() const { return FCertificateFile; }

    // The answer to requests for Path, or for every path without an answer of its own.
    void Answer(TAnswer Answer) { FReceiver->Answer(std::move(Answer)); }
    void Answer(const std::string& Path, TAnswer Answer) {
        FReceiver->Answer(Path, std::move(Answer));
    }
    // The requests read whole so far (a refused handshake reads none).
    std::vector<TReceivedRequest> Requests() const { return FReceiver->Requests(); }

private:
    std::string FCertificateFile;
    std::unique_ptr<THttpReceiver> FReceiver;
};

} // namespace vestla::test
