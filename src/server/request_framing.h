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
    // One line of the head with its line end. cpp-httplib 0.11 refuses a longer request line
    // (414) or header line (400), a limit built into the library; it is answered here first.
    std::size_t MaxLineBytes = 8 * 1024;
    // The body a command may have; more is answered with 413.
    std::size_t MaxBodyBytes = 64 * 1024;
};

enum class TFramingState {
    NeedMore,
    // The request is whole, or has as much as the HTTP layer needs to answer it: a body
    // declared or sent over the limit, a body framing it cannot read, a request line it
    // refuses at once.
    Complete,
    // Refused, with the reply RefusalReply gives: a header line, or the head, over its limit
    // (431); too many header lines (431); a request line over its limit (414); a head whose
    // framing RFC 9112 forbids (400).
    HeadTooLarge,
    TooManyHeaders,
    TargetTooLong,
    Malformed,
};

// Follows the bytes of one request as they arrive and tells when the request is whole,
// without parsing it beyond what that takes: request line and header lines up to the empty
// line, then a body by Content-Length or chunks. It keeps the bytes the HTTP layer will read
// (no more than the limits allow) and reads the lines the way cpp-httplib 0.11 does, so the
// layer never waits for a byte that was not kept; where the two disagree the layer sees the
// request end early and refuses it.
//
// A head that two readers could frame differently is refused as soon as its line arrives
// (RFC 9112): whitespace in a header name or before its colon, a folded header line, a
// Content-Length that is not one unsigned decimal number, two different Content-Length
// values, Transfer-Encoding together with Content-Length.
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
    // Why the request was refused, for the log; empty while it is not.
    const std::string& Fault() const { return FFault; }

private:
    enum class TPhase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    void Keep(std::string_view& Bytes, std::size_t Count);
    void TakeLineBytes(std::string_view& Bytes);
    void TakeLine(std::string_view Line);
    void TakeHeader(std::string_view Line);
    void TakeContentLength(std::string_view Value);
    void TakeTransferEncoding(std::string_view Value);
    void HeadEnded();
    void TakeChunkLine(std::string_view Line);
    void Finish(TFramingState State);
    void Refuse(TFramingState State, std::string Fault);

    TFramingLimits FLimits;
    TFramingState FState = TFramingState::NeedMore;
    std::string FFault;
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

// The status of the reply to a refused head; 0 for a state that is not a refusal.
int RefusalStatus(TFramingState State);

// The whole reply the server sends for a refused head: status line, "Content-Length: 0" and
// "Connection: close"; empty for a state that is not a refusal.
std::string RefusalReply(TFramingState State);

} // namespace vestla
