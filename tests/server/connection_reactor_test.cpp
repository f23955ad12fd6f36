// The reactor with short limits: how each kind of connection ends, and what it is told.
#include "server/connection_reactor.h"

#include "raw_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace vestla {
namespace {

using namespace std::chrono_literals;
using test::TRawConnection;

// Answers each request with the bytes it was given, so a test sees what the reactor kept.
class TEchoServer final : public IRequestServer {
public:
    void Serve(httplib::Stream& Stream) override {
        std::string Request;
        char Buffer[4096];
        for (ssize_t Read; (Read = Stream.read(Buffer, sizeof(Buffer))) > 0;) {
            Request.append(Buffer, static_cast<std::size_t>(Read));
        }
        const std::string Head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Request.size()) + "\r\n\r\n";
        Stream.write(Head.data(), Head.size());
        Stream.write(Request.data(), Request.size());
    }
};

class TReactorTest : public ::testing::Test {
protected:
    void Start(TReactorLimits Limits) {
        Reactor = std::make_unique<TConnectionReactor>(
            Limits,
            TReactorEvents{
                .OnRefused = [this](const TConnectionAddresses&, TFramingState,
                                    std::string_view) { ++Refused; },
                .OnDropped = [this](const TConnectionAddresses&, std::string_view) { ++Dropped; },
                .OnOverloaded = [this](std::size_t Count) { Overloaded += Count; },
            });
    }

    // A client end whose other end the reactor owns.
    std::unique_ptr<TRawConnection> Connect() {
        int Ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends), 0);
        Reactor->Adopt(Ends[1], Server);
        return std::make_unique<TRawConnection>(Ends[0]);
    }

    void TearDown() override { Reactor.reset(); }

    TEchoServer Server;
    std::unique_ptr<TConnectionReactor> Reactor;
    std::atomic<int> Refused{0};
    std::atomic<int> Dropped{0};
    std::atomic<std::size_t> Overloaded{0};
};

const std::string Get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string Echoed(const std::string& Request) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Request.size()) + "\r\n\r\n" +
           Request;
}

TEST_F(TReactorTest, EachConnectionEndsWithinItsLimits) {
    TReactorLimits Limits;
    Limits.IdleTimeout = 200ms;
    Limits.RequestTimeout = 400ms;
    Limits.LingerTimeout = 200ms;
    Start(Limits);
    const std::string TooLong = "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a');
    std::string TooMany = "GET / HTTP/1.1\r\n";
    for (int Number = 0; Number < 101; ++Number) {
        TooMany += "X-" + std::to_string(Number) + ": v\r\n";
    }
    const std::string Refusal = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n";
    struct TCase {
        const char* Name;
        std::string Sent;
        bool HalfClose;
        std::string Reply;
        int Dropped;
        int Refused;
    };
    const TCase Cases[] = {
        {"idle: closed quietly", "", false, "", 0, 0},
        {"part of a head: dropped", "GET / HTTP/1.1\r\nHost:", false, "", 1, 0},
        {"part of a body: dropped", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", false, "",
         1, 0},
        {"whole request", Get, false, Echoed(Get), 0, 0},
        {"whole request, then a half-close", Get, true, Echoed(Get), 0, 0},
        {"whole request with more after it", Get + "GET /2 HTTP/1.1\r\n", false, Echoed(Get), 0, 0},
        {"half-close before the request is whole", "GET / HTTP/1.1\r\n", true, "", 1, 0},
        {"head too large", TooLong, false, Refusal, 0, 1},
        {"too many header lines", TooMany, false, Refusal, 0, 1},
        // Answered once the head is whole, without waiting for the body it names.
        {"a length two readers may read differently",
         "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", false,
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0, 1},
    };
    for (const TCase& Case : Cases) {
        Refused = 0;
        Dropped = 0;
        auto Client = Connect();
        ASSERT_TRUE(Client->Send(Case.Sent)) << Case.Name;
        if (Case.HalfClose) {
            Client->ShutdownWrite();
        }
        // Far longer than any of the limits: the reactor must have closed it by then.
        EXPECT_EQ(Client->ReadUntilClosed(5s), Case.Reply) << Case.Name;
        EXPECT_TRUE(Client->Closed()) << Case.Name;
        EXPECT_EQ(Dropped, Case.Dropped) << Case.Name;
        EXPECT_EQ(Refused, Case.Refused) << Case.Name;
    }
}

// Closing with unread bytes would reset the connection, and the client could lose the reply.
TEST_F(TReactorTest, AClientStillSendingAfterItsReplyStillReadsIt) {
    Start({});
    const std::string Head = "POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    auto Client = Connect();
    ASSERT_TRUE(Client->Send(Head));
    // The reply to a body declared over the limit comes before the body is sent.
    Client->Send(std::string(100000, 'b'));
    EXPECT_EQ(Client->ReadUntilClosed(5s), Echoed(Head));
}

TEST_F(TReactorTest, TheOldestGoWhenTooManyAreOpen) {
    TReactorLimits Limits;
    Limits.MaxConnections = 4;
    Start(Limits);
    std::vector<std::unique_ptr<TRawConnection>> Idle;
    for (int Number = 0; Number < 6; ++Number) {
        Idle.push_back(Connect());
        // One at a time, so they are adopted in this order.
        Idle.back()->ReadUntilClosed(50ms);
    }
    for (int Number = 0; Number < 6; ++Number) {
        Idle[Number]->ReadUntilClosed(200ms);
        EXPECT_EQ(Idle[Number]->Closed(), Number < 2) << "connection " << Number;
    }
    // A real request still gets through, and the next oldest makes room for it.
    auto Client = Connect();
    ASSERT_TRUE(Client->Send(Get));
    EXPECT_EQ(Client->ReadUntilClosed(5s), Echoed(Get));
    Idle[2]->ReadUntilClosed(200ms);
    EXPECT_TRUE(Idle[2]->Closed());
    EXPECT_EQ(Overloaded, 1u) << "reported at once, then at most every ten seconds";
}

TEST_F(TReactorTest, BytesKeptForUnfinishedRequestsAreBounded) {
    TReactorLimits Limits;
    Limits.MaxBufferedBytes = 40 * 1024;
    Start(Limits);
    std::vector<std::unique_ptr<TRawConnection>> Slow;
    for (int Number = 0; Number < 4; ++Number) {
        Slow.push_back(Connect());
        ASSERT_TRUE(Slow.back()->Send("GET / HTTP/1.1\r\nX: " + std::string(7000, 'a') +
                                      "\r\nY: " + std::string(7000, 'a')));
        Slow.back()->ReadUntilClosed(50ms);
    }
    for (int Number = 0; Number < 4; ++Number) {
        Slow[Number]->ReadUntilClosed(200ms);
        EXPECT_EQ(Slow[Number]->Closed(), Number < 2) << "connection " << Number;
    }
}

} // namespace
} // namespace vestla
