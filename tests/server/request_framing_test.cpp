// When a request is whole, and how much of it the server keeps, for bytes of any shape.
#include "server/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace vestla {
namespace {

const char* StateName(TFramingState State) {
    switch (State) {
    case TFramingState::NeedMore:
        return "NeedMore";
    case TFramingState::Complete:
        return "Complete";
    case TFramingState::HeadTooLarge:
        return "HeadTooLarge";
    case TFramingState::TooManyHeaders:
        return "TooManyHeaders";
    }
    return "?";
}

std::string Chunks(std::size_t Count, std::size_t Size) {
    std::string Body;
    char Line[32];
    for (std::size_t Number = 0; Number < Count; ++Number) {
        std::snprintf(Line, sizeof(Line), "%zx\r\n", Size);
        Body += Line + std::string(Size, 'c') + "\r\n";
    }
    return Body;
}

std::string HeaderLines(int Count) {
    std::string Lines;
    for (int Number = 0; Number < Count; ++Number) {
        Lines += "X-" + std::to_string(Number) + ": v\r\n";
    }
    return Lines;
}

const std::string Get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string Post = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(RequestFramingTest, TellsWhenARequestIsWholeAndKeepsOnlyWhatTheLimitsAllow) {
    struct TCase {
        const char* Name;
        std::string Bytes;
        TFramingState State;
        // Bytes kept: all of them when npos.
        std::size_t Kept = std::string::npos;
        bool WaitsForContinue = false;
    };
    const std::string Expect = Post + "Expect: 100-continue\r\n";
    const TCase Cases[] = {
        {"nothing yet", "", TFramingState::NeedMore},
        {"GET", Get, TFramingState::Complete},
        {"GET, bytes after it ignored", Get + "GET / HTTP/1.1\r\n", TFramingState::Complete,
         Get.size()},
        {"head not finished", Post + "Content-Length: 5\r\n", TFramingState::NeedMore},
        {"body by length", Post + "Content-Length: 5\r\n\r\nhello", TFramingState::Complete},
        {"body by length, more after it", Post + "Content-Length: 5\r\n\r\nhelloXYZ",
         TFramingState::Complete, Post.size() + 21 + 5},
        {"body not finished", Post + "Content-Length: 5\r\n\r\nhel", TFramingState::NeedMore},
        {"first length counts", Post + "Content-Length: 2\r\nContent-Length: 9\r\n\r\nhi",
         TFramingState::Complete},
        {"body of exactly 64 KiB", Post + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'b'),
         TFramingState::Complete},
        // The layer refuses it with 413 without reading it.
        {"length over 64 KiB", Post + "Content-Length: 65537\r\n\r\n" + std::string(100, 'b'),
         TFramingState::Complete, Post.size() + 25},
        {"negative length", Post + "Content-Length: -1\r\n\r\nx", TFramingState::Complete,
         Post.size() + 22},
        {"zero length", Post + "Content-Length: 0\r\n\r\n", TFramingState::Complete},
        {"chunks", Post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         TFramingState::Complete},
        {"chunks, any case", Post + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
         TFramingState::Complete},
        {"chunks before length",
         Post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
         TFramingState::NeedMore},
        {"chunks not finished", Post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel",
         TFramingState::NeedMore},
        {"chunk size the layer cannot read", Post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         TFramingState::Complete},
        {"text after chunk data ends the body",
         Post + "Transfer-Encoding: chunked\r\n\r\n2\r\nhiXY\r\n", TFramingState::Complete},
        // One byte of data over the limit, so the layer answers 413.
        {"chunks over 64 KiB", Post + "Transfer-Encoding: chunked\r\n\r\n" + Chunks(17, 4096),
         TFramingState::Complete, Post.size() + 30 + 16 * (4096 + 8) + 6 + 1},
        {"one chunk declared huge",
         Post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n" + std::string(70000, 'c'),
         TFramingState::Complete, Post.size() + 30 + 10 + 65537},
        {"tiny chunks cost framing", Post + "Transfer-Encoding: chunked\r\n\r\n" + Chunks(20000, 1),
         TFramingState::Complete, Post.size() + 30 + (64 + 16) * 1024 + 1},
        {"100 header lines", "GET / HTTP/1.1\r\n" + HeaderLines(100) + "\r\n",
         TFramingState::Complete},
        {"101 header lines", "GET / HTTP/1.1\r\n" + HeaderLines(101) + "\r\n",
         TFramingState::TooManyHeaders, 16 + HeaderLines(101).size()},
        {"head of 16 KiB",
         "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024 - 16 - 7, 'a') + "\r\n\r\n",
         TFramingState::Complete},
        {"head one byte longer",
         "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024 - 16 - 7 + 1, 'a') + "\r\n\r\n",
         TFramingState::HeadTooLarge, 16 * 1024 + 1},
        {"one endless line", std::string(1024 * 1024, 'a'), TFramingState::HeadTooLarge,
         16 * 1024 + 1},
        // The layer answers these at once, before reading headers.
        {"request line with a bare line feed", "GET / HTTP/1.1\n\n", TFramingState::Complete, 15},
        {"unknown method", "BREW / HTTP/1.1\r\n", TFramingState::Complete},
        {"other protocol", "SSH-2.0-OpenSSH_9.2\r\n", TFramingState::Complete},
        {"HTTP/2 version", "GET / HTTP/2\r\n", TFramingState::Complete},
        {"NUL in the request line", std::string("GET /\0 HTTP/1.1\r\n", 17),
         TFramingState::Complete},
        {"header line with a bare line feed is skipped", "GET / HTTP/1.1\r\nA: b\n\r\n",
         TFramingState::Complete},
        {"expecting continue", Expect + "Content-Length: 10\r\n\r\n", TFramingState::NeedMore,
         std::string::npos, true},
        {"expecting continue, body came", Expect + "Content-Length: 10\r\n\r\n0123456789",
         TFramingState::Complete},
        {"expecting continue, chunks", Expect + "Transfer-Encoding: chunked\r\n\r\n",
         TFramingState::NeedMore, std::string::npos, true},
        {"expecting continue over the limit", Expect + "Content-Length: 70000\r\n\r\n",
         TFramingState::Complete},
        {"expecting something else", Post + "Expect: 100-Continue\r\nContent-Length: 1\r\n\r\n",
         TFramingState::NeedMore},
    };
    for (const TCase& Case : Cases) {
        const std::size_t Kept = Case.Kept == std::string::npos ? Case.Bytes.size() : Case.Kept;
        // Whole, and one byte at a time.
        TRequestFraming Whole;
        Whole.Add(Case.Bytes);
        TRequestFraming Bytewise;
        for (const char Byte : Case.Bytes) {
            Bytewise.Add(std::string_view(&Byte, 1));
        }
        for (const TRequestFraming* Framing : {&Whole, &Bytewise}) {
            const char* How = Framing == &Whole ? "whole" : "byte by byte";
            EXPECT_STREQ(StateName(Framing->State()), StateName(Case.State))
                << Case.Name << ", " << How;
            EXPECT_EQ(Framing->Bytes().size(), Kept) << Case.Name << ", " << How;
            EXPECT_EQ(Framing->Bytes(), Case.Bytes.substr(0, Kept)) << Case.Name << ", " << How;
            EXPECT_EQ(Framing->WaitsForContinue(), Case.WaitsForContinue)
                << Case.Name << ", " << How;
        }
    }
}

TEST(RequestFramingTest, RefusedHeadsAreAnsweredWith431) {
    for (const TFramingState State : {TFramingState::HeadTooLarge, TFramingState::TooManyHeaders}) {
        EXPECT_EQ(RefusalReply(State), "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n")
            << StateName(State);
    }
    EXPECT_EQ(RefusalReply(TFramingState::Complete), "");
}

} // namespace
} // namespace vestla
