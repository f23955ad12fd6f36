// When a request is whole, and how much of it the server keeps, for bytes of any shape.
#include "server/request_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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
    case TFramingState::TargetTooLong:
        return "TargetTooLong";
    case TFramingState::Malformed:
        return "Malformed";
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
// A header line of 8 KiB with its line end, and one that fills half of what the head may
// hold after the request line and the empty line.
const std::string Line8K = "X: " + std::string(8 * 1024 - 5, 'a') + "\r\n";
const std::string HalfHead = "X: " + std::string((16 * 1024 - 16 - 2) / 2 - 5, 'a') + "\r\n";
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
        {"the same length twice", Post + "Content-Length: 2\r\nContent-Length: 02\r\n\r\nhi",
         TFramingState::Complete},
        {"body of exactly 64 KiB", Post + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'b'),
         TFramingState::Complete},
        // The layer refuses it with 413 without reading it.
        {"length over 64 KiB", Post + "Content-Length: 65537\r\n\r\n" + std::string(100, 'b'),
         TFramingState::Complete, Post.size() + 25},
        // Over any limit, as the layer reads it too.
        {"length too large to hold", Post + "Content-Length: 99999999999999999999999\r\n\r\nx",
         TFramingState::Complete, Post.size() + 43},
        {"zero length", Post + "Content-Length: 0\r\n\r\n", TFramingState::Complete},
        {"chunks", Post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         TFramingState::Complete},
        {"chunks, any case", Post + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
         TFramingState::Complete},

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
        {"head of 16 KiB", "GET / HTTP/1.1\r\n" + HalfHead + HalfHead + "\r\n",
         TFramingState::Complete},
        {"head one byte longer", "GET / HTTP/1.1\r\n" + HalfHead + "X" + HalfHead + "\r\n",
         TFramingState::HeadTooLarge, 16 * 1024 + 1},
        {"header line of 8 KiB", "GET / HTTP/1.1\r\n" + Line8K + "\r\n", TFramingState::Complete},
        {"header line one byte longer", "GET / HTTP/1.1\r\nX" + Line8K + "\r\n",
         TFramingState::HeadTooLarge, 16 + 8 * 1024 + 1},
        {"request line of 8 KiB", "GET /" + std::string(8 * 1024 - 16, 'a') + " HTTP/1.1\r\n\r\n",
         TFramingState::Complete},
        {"request line one byte longer",
         "GET /" + std::string(8 * 1024 - 15, 'a') + " HTTP/1.1\r\n\r\n",
         TFramingState::TargetTooLong, 8 * 1024 + 1},
        {"one endless line", std::string(1024 * 1024, 'a'), TFramingState::TargetTooLong,
         8 * 1024 + 1},
        // Heads two readers could frame differently are refused at the line that shows it.
        {"space before a colon", Post + "Content-Length : 5\r\n\r\nhello", TFramingState::Malformed,
         Post.size() + 20},
        {"tab before a colon", Post + "Host\t: x\r\n\r\n", TFramingState::Malformed,
         Post.size() + 10},
        {"space inside a name", Post + "Content Length: 5\r\n\r\nhello", TFramingState::Malformed,
         Post.size() + 19},
        {"folded line", Post + "X-A: b\r\n c\r\n\r\n", TFramingState::Malformed,
         Post.size() + 8 + 4},
        {"two different lengths", Post + "Content-Length: 2\r\nContent-Length: 9\r\n\r\nhi",
         TFramingState::Malformed, Post.size() + 19 + 19},
        {"chunks, then a length",
         Post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
         TFramingState::Malformed, Post.size() + 28 + 19},
        {"a length, then chunks",
         Post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
         TFramingState::Malformed, Post.size() + 19 + 28},
        {"a length, then other coding", Post + "Content-Length: 3\r\nTransfer-Encoding: gzip\r\n",
         TFramingState::Malformed},
        {"signed length", Post + "Content-Length: +5\r\n\r\nhello", TFramingState::Malformed,
         Post.size() + 20},
        {"negative length", Post + "Content-Length: -1\r\n\r\nx", TFramingState::Malformed,
         Post.size() + 20},
        {"hexadecimal length", Post + "Content-Length: 0x5\r\n\r\nhello", TFramingState::Malformed,
         Post.size() + 21},
        {"list of lengths", Post + "Content-Length: 5, 5\r\n\r\nhello", TFramingState::Malformed,
         Post.size() + 22},
        {"empty length", Post + "Content-Length:\r\n\r\n", TFramingState::Malformed,
         Post.size() + 17},
        {"blank length", Post + "Content-Length: \t \r\n\r\n", TFramingState::Malformed,
         Post.size() + 20},
        {"length with blanks around it", Post + "Content-Length:  5 \r\n\r\nhello",
         TFramingState::Complete},
        {"empty coding before a length", Post + "Transfer-Encoding:\r\nContent-Length: 1\r\n\r\nx",
         TFramingState::Complete},
        {"length in a line the layer skips", Post + "Content-Length: +5\n\r\n",
         TFramingState::Complete},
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

TEST(RequestFramingTest, RefusedHeadsAreAnsweredWithTheirStatus) {
    const std::string Close = "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::pair<TFramingState, std::string> Cases[] = {
        {TFramingState::HeadTooLarge, "HTTP/1.1 431 Request Header Fields Too Large" + Close},
        {TFramingState::TooManyHeaders, "HTTP/1.1 431 Request Header Fields Too Large" + Close},
        {TFramingState::TargetTooLong, "HTTP/1.1 414 URI Too Long" + Close},
        {TFramingState::Malformed, "HTTP/1.1 400 Bad Request" + Close},
        {TFramingState::Complete, ""},
        {TFramingState::NeedMore, ""},
    };
    for (const auto& [State, Reply] : Cases) {
        EXPECT_EQ(RefusalReply(State), Reply) << StateName(State);
    }
}

// The log names why; a request still coming in, or whole, has no fault.
TEST(RequestFramingTest, ARefusalSaysWhy) {
    const std::pair<std::string, std::string> Cases[] = {
        {Get, ""},
        {Post + "Content-Length: 5\r\n", ""},
        {"GET / HTTP/1.1\r\n" + HeaderLines(101), "more than 100 header lines"},
        {"GET / HTTP/1.1\r\n" + HalfHead + "X" + HalfHead + "\r\n",
         "request line and headers over 16384 bytes"},
        {"GET / HTTP/1.1\r\nX" + Line8K, "a header line over 8192 bytes"},
        {"GET /" + std::string(9000, 'a'), "request line over 8192 bytes"},
        {Post + "Host : x\r\n", "whitespace in a header name"},
        {Post + "A: b\r\n\tc\r\n", "a folded header line"},
        {Post + "Content-Length: +5\r\n", "a Content-Length that is not a number"},
        {Post + "Content-Length: 5\r\nContent-Length: 6\r\n",
         "two different Content-Length values"},
        {Post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
         "Transfer-Encoding together with Content-Length"},
    };
    for (const auto& [Bytes, Fault] : Cases) {
        TRequestFraming Framing;
        Framing.Add(Bytes);
        EXPECT_EQ(Framing.Fault(), Fault) << Bytes.substr(0, 60);
    }
}

} // namespace
} // namespace vestla
