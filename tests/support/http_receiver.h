#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace vestla::test {

// What a web service got, as it came off the wire.
struct TReceivedRequest {
    std::string Method;
    std::string Path;  // undecoded
    std::string Query; // undecoded, without '?'
    std::vector<std::pair<std::string, std::string>> Headers;
    std::map<std::string, std::string> DecodedQuery;
    std::string Body;

    // Every value of the header, compared without case.
    std::vector<std::string> HeaderValues(std::string_view Name) const;
};

struct TAnswer {
    int Status = 200;
    std::string Body;
    std::string ContentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> Headers = {};
};

// A real HTTP server on a free port of 127.0.0.1, serving every method and path from a
// thread of its own; it records each request and answers it as told.
class THttpReceiver final {
public:
    THttpReceiver();
    ~THttpReceiver();
    THttpReceiver(const THttpReceiver&) = delete;
    THttpReceiver& operator=(const THttpReceiver&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" followed by Path.
    std::string Url(std::string_view Path = "") const;

    // The answer to requests for Path, or for every path without an answer of its own.
    void Answer(TAnswer Answer);
    void Answer(const std::string& Path, TAnswer Answer);

    // Holds requests without an answer until Release (or for a minute at most, so a test
    // that goes wrong still ends).
    void Hold();
    void Release();

    std::vector<TReceivedRequest> Requests() const;

private:
    std::unique_ptr<httplib::Server> FServer;
    int FPort = 0;
    std::thread FThread;

    mutable std::mutex FMutex;
    std::condition_variable FReleased;
    bool FHolding = false;
    TAnswer FDefaultAnswer;
    std::map<std::string, TAnswer> FAnswers;
    std::vector<TReceivedRequest> FRequests;
};

// Records each request head byte for byte, which cpp-httplib 0.11 cannot (it URL-decodes
// and trims header values), and answers 200 with an empty body.
class TRawHeadReceiver final {
public:
    TRawHeadReceiver();
    ~TRawHeadReceiver();
    TRawHeadReceiver(const TRawHeadReceiver&) = delete;
    TRawHeadReceiver& operator=(const TRawHeadReceiver&) = delete;

    std::string Url(std::string_view Path = "") const;
    // Request line and header lines, each ending in CRLF, then the empty line.
    std::vector<std::string> Heads() const;

private:
    void Serve(int Connection);

    int FListener = -1;
    int FPort = 0;
    std::thread FThread;
    mutable std::mutex FMutex;
    std::vector<std::string> FHeads;
};

// A loopback port that nothing listens on (just released by the system).
int UnusedPort();

} // namespace vestla::test
