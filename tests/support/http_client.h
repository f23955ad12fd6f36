#pragma once

#include <QtGlobal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestla::test {

// One request sent with libcurl, a real client that lets a test choose every header.
struct THttpRequest {
    std::string Method = "GET";
    std::string Url;
    // "Name: value" lines; "Name:" removes a header curl would add on its own.
    std::vector<std::string> Headers = {};
    // No body at all (no Content-Length either) when empty.
    std::optional<std::string> Body = {};
    bool Chunked = false;
    // How long the client waits for the whole exchange.
    long TimeoutSeconds = 30;
};

struct THttpReply {
    // False when no reply came (refused connection ...); Error says why.
    bool Answered = false;
    std::string Error;
    long Status = 0;
    // The header lines of the final reply, without the status line and line ends.
    std::vector<std::string> HeaderLines;
    std::string Body;

    // Values of the header, in the order sent (name compared without case).
    std::vector<std::string> Values(std::string_view Name) const;
    std::optional<std::string> Value(std::string_view Name) const;
};

THttpReply Send(const THttpRequest& Request);

// "http://127.0.0.1:<port><path>" or "http://[::1]:<port><path>".
std::string LoopbackUrl(quint16 Port, bool IPv6 = false, std::string_view Path = "/");

} // namespace vestla::test
