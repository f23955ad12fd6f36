#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vestla {

// How much of one request the server takes before it answers or gives up.
struct TFramingLimits {
    // Request line, header lines and the empty line. Browsers send about 1 KiB; Node.js and
    // most proxies refuse more than 16 KiB.
    std::size_t MaxHeadBytes = 16 * 1024;
    // Header lines after the request line (Apache's limit).
    std::size_t MaxHeaderLines = 100;
    // The body a command may have; more is answered with 413.
    std::size_t MaxBodyBytes = 64 * 1024;
};

enum class TFramingState {
    NeedMore,
    // The request is whole, or has as much as the HTTP layer needs to answer it: a body
    // declared or sent over the limit, a body framing it cannot read, a request line it
    // refuses at once.
    Complete,
    HeadTooLarge,
    TooManyHeaders,
};

// Follows the bytes of one request as they arrive and tells when the request is whole,
// without parsing it beyond what that takes: request line and header lines up to the empty
// line, then a body by Content-Length or chunks. It keeps the bytes the HTTP layer will read
// (no more than the limits allow) and reads the lines the way cpp-httplib 0.11 does, so the
// layer never waits for a byte that was not kept; where the two disagree the layer sees the
// request end early and refuses it.
class TRequestFraming final {
public:
    explicit TRequestFraming(TFramingLimits Limits = {});

    // Takes the next bytes; returns the state after them. Once the state is no longer
    // NeedMore, further bytes are ignored.
    TFramingState Add(std::string_view Bytes);

    TFramingState State() const { return FState; }
    // The bytes kept for the HTTP layer.
    const std::string& Bytes() const { return FBytes; }
    // No byte arrived yet.
    bool Empty() const { return FBytes.empty(); }
    // The head is whole, it asks for "100-continue", and its body is still to come within
    // the limit: the client waits for the interim answer before it sends the body.
    bool WaitsForContinue() const;

private:
    enum class TPhase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    void Keep(std::string_view& Bytes, std::size_t Count);
    void TakeLineBytes(std::string_view& Bytes);
    void TakeLine(std::string_view Line);
    void TakeHeader(std::string_view Line);
    void HeadEnded();
    void TakeChunkLine(std::string_view Line);
    void Finish(TFramingState State);

    TFramingLimits FLimits;
    TFramingState FState = TFramingState::NeedMore;
    TPhase FPhase = TPhase::RequestLine;
    std::string FBytes;
    // Where the line being read starts in FBytes.
    std::size_t FLineStart = 0;
    std::size_t FHeaderLines = 0;
    std::size_t FHeadBytes = 0;

    // What the head says about the body (the first of each header, as the layer takes it).
    bool FHasContentLength = false;
    std::uint64_t FContentLength = 0;
    bool FSeenTransferEncoding = false;
    bool FChunked = false;
    bool FSeenExpect = false;
    bool FExpectsContinue = false;

    // Head bytes and body bytes kept; of the body, the chunk data and what the current chunk
    // still has to bring.
    std::size_t FBodyBytes = 0;
    std::uint64_t FChunkData = 0;
    std::uint64_t FChunkLeft = 0;
};

// The whole reply the server sends for a refused head: status line, "Content-Length: 0" and
// "Connection: close".
std::string RefusalReply(TFramingState State);

} // namespace vestla
