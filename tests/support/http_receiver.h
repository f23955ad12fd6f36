#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    std::string Body = {};
    std::string ContentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> Headers = {};
};

// A real HTTP server on a free port of 127.0.0.1, serving every method and path from a
// thread of its own; it records each request and answers it as told.
class THttpReceiver final {
public:
    THttpReceiver();
    // Serves through Server (a TLS server, say: SSLServer is one), given without routes or a
    // port; Url() then starts with Scheme.
    THttpReceiver(std::unique_ptr<httplib::Server> Server, std::string Scheme);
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
    std::string FScheme;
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

// What a misbehaving web service does once it has read a request whole.
enum class THostileBehaviour {
    Silent,         // never answers
    SlowAnswer,     // the head at once, then PieceBytes of a long body every Interval
    HugeAnswer,     // a body of HugeBytes, as fast as the client reads
    EndlessChunked, // chunks without end, as fast as the client reads
    FullQueue,      // never accepts, and its queue is full: no connection completes
};

struct THostileOptions {
    THostileBehaviour Behaviour = THostileBehaviour::Silent;
    int Status = 200;
    std::size_t PieceBytes = 1;
    std::chrono::milliseconds Interval{900};
    std::int64_t HugeBytes = std::int64_t(1) << 30;
    // Then it closes the connection, so a client that never ends by itself still lets a
    // test end.
    std::chrono::milliseconds GiveUpAfter = std::chrono::seconds(90);
};

// A web service on a free port of 127.0.0.1 that reads each request (head and body) and
// answers it as THostileOptions says, one connection at a time, from a thread of its own.
class THostileService final {
public:
    explicit THostileService(THostileOptions Options);
    ~THostileService();
    THostileService(const THostileService&) = delete;
    THostileService& operator=(const THostileService&) = delete;

    std::string Url(std::string_view Path = "") const;
    // Requests read whole so far.
    int RequestsRead() const { return FRequestsRead; }
    // Bytes of answers written so far, heads included.
    std::int64_t AnswerBytesSent() const { return FAnswerBytesSent; }

private:
    void Serve(int Connection);
    bool Send(int Connection, std::string_view Data);
    // False once the service stops or gives up on the connection.
    bool WaitFor(std::chrono::milliseconds Time);

    const THostileOptions FOptions;
    int FListener = -1;
    int FPort = 0;
    // Keeps the queue of a FullQueue service full.
    int FQueueFiller = -1;
    std::thread FThread;
    std::atomic<int> FRequestsRead{0};
    std::atomic<std::int64_t> FAnswerBytesSent{0};

    std::mutex FMutex;
    std::condition_variable FStopped;
    bool FStopping = false;
    int FConnection = -1;
    std::chrono::steady_clock::time_point FGiveUp;
};

// A loopback port that nothing listens on (just released by the system).
int UnusedPort();

} // namespace vestla::test
