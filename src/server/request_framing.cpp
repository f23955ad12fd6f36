#include "server/request_framing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace vestla {

namespace {

bool EndsWithCrLf(std::string_view Line) {
    return Line.size() >= 2 && Line.substr(Line.size() - 2) == "\r\n";
}

bool IsSpaceOrTab(char C) {
    return C == ' ' || C == '\t';
}

bool SameName(std::string_view A, std::string_view B) {
    return A.size() == B.size() && strncasecmp(A.data(), B.data(), A.size()) == 0;
}

// The layer answers a request line it cannot use at once, before it reads any header: three
// parts separated by blanks, a method it knows, HTTP/1.0 or HTTP/1.1, and no NUL byte.
bool LayerTakesRequestLine(std::string_view Line) {
    if (!EndsWithCrLf(Line) || Line.find('\0') != std::string_view::npos) {
        return false;
    }
    Line.remove_suffix(2);
    std::array<std::string_view, 3> Parts;
    std::size_t Count = 0;
    for (std::size_t Pos = 0; Pos < Line.size();) {
        const std::size_t Blank = std::min(Line.find(' ', Pos), Line.size());
        if (Blank > Pos) {
            if (Count == Parts.size()) {
                return false;
            }
            Parts[Count++] = Line.substr(Pos, Blank - Pos);
        }
        Pos = Blank + 1;
    }
    static constexpr std::string_view Methods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return Count == 3 &&
           std::find(std::begin(Methods), std::end(Methods), Parts[0]) != std::end(Methods) &&
           (Parts[2] == "HTTP/1.1" || Parts[2] == "HTTP/1.0");
}

} // namespace

TRequestFraming::TRequestFraming(TFramingLimits Limits) : FLimits(Limits) {
}

bool TRequestFraming::WaitsForContinue() const {
    return FExpectsContinue && FState == TFramingState::NeedMore && FBodyBytes == 0 &&
           FPhase != TPhase::RequestLine && FPhase != TPhase::Headers;
}

TFramingState TRequestFraming::Add(std::string_view Bytes) {
    while (FState == TFramingState::NeedMore && !Bytes.empty()) {
        if (FPhase == TPhase::Body) {
            const std::size_t Take = static_cast<std::size_t>(
                std::min<std::uint64_t>(FContentLength - FBodyBytes, Bytes.size()));
            Keep(Bytes, Take);
            FBodyBytes += Take;
            if (FBodyBytes == FContentLength) {
                Finish(TFramingState::Complete);
            }
        } else if (FPhase == TPhase::ChunkData) {
            // One byte over the limit is enough for the layer to answer 413.
            const std::size_t Take = static_cast<std::size_t>(std::min<std::uint64_t>(
                {FChunkLeft, Bytes.size(), FLimits.MaxBodyBytes + 1 - FChunkData}));
            Keep(Bytes, Take);
            // The next line starts after the data.
            FLineStart = FBytes.size();
            FBodyBytes += Take;
            FChunkLeft -= Take;
            FChunkData += Take;
            if (FChunkData > FLimits.MaxBodyBytes) {
                Finish(TFramingState::Complete);
            } else if (FChunkLeft == 0) {
                FPhase = TPhase::ChunkEnd;
            }
        } else {
            TakeLineBytes(Bytes);
        }
    }
    return FState;
}

void TRequestFraming::Keep(std::string_view& Bytes, std::size_t Count) {
    FBytes.append(Bytes.substr(0, Count));
    Bytes.remove_prefix(Count);
}

// A line is kept only up to one byte past what its part may hold. Chunk framing may cost
// more than the data it carries: the body may take this much more in all, then the layer
// gets what there is.
void TRequestFraming::TakeLineBytes(std::string_view& Bytes) {
    const bool InHead = FPhase == TPhase::RequestLine || FPhase == TPhase::Headers;
    std::size_t& Used = InHead ? FHeadBytes : FBodyBytes;
    const std::size_t Limit =
        InHead ? FLimits.MaxHeadBytes : FLimits.MaxBodyBytes + FLimits.MaxHeadBytes;
    const TFramingState Over = InHead ? TFramingState::HeadTooLarge : TFramingState::Complete;
    if (Used > Limit) {
        Finish(Over);
        return;
    }
    const std::size_t Newline = Bytes.find('\n');
    const std::size_t Take =
        std::min(Newline == std::string_view::npos ? Bytes.size() : Newline + 1, Limit + 1 - Used);
    Keep(Bytes, Take);
    Used += Take;
    if (Used > Limit) {
        Finish(Over);
    } else if (FBytes.back() == '\n') {
        const std::size_t Begin = FLineStart;
        FLineStart = FBytes.size();
        TakeLine(std::string_view(FBytes).substr(Begin));
    }
}

void TRequestFraming::TakeLine(std::string_view Line) {
    switch (FPhase) {
    case TPhase::RequestLine:
        if (LayerTakesRequestLine(Line)) {
            FPhase = TPhase::Headers;
        } else {
            Finish(TFramingState::Complete);
        }
        break;
    case TPhase::Headers:
        if (Line == "\r\n") {
            HeadEnded();
        } else if (++FHeaderLines > FLimits.MaxHeaderLines) {
            Finish(TFramingState::TooManyHeaders);
        } else if (EndsWithCrLf(Line)) {
            // The layer skips a line that ends in a bare line feed.
            TakeHeader(Line.substr(0, Line.size() - 2));
        }
        break;
    case TPhase::ChunkSize:
    case TPhase::ChunkEnd:
    case TPhase::Trailer:
        TakeChunkLine(Line);
        break;
    case TPhase::Body:
    case TPhase::ChunkData:
        break;
    }
}

// As the layer reads a header line: the name up to the colon as it stands, the value
// without surrounding blanks; a line without a colon or without a value is no header.
void TRequestFraming::TakeHeader(std::string_view Line) {
    while (!Line.empty() && IsSpaceOrTab(Line.back())) {
        Line.remove_suffix(1);
    }
    const std::size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) {
        return;
    }
    const std::string_view Name = Line.substr(0, Colon);
    std::string_view Value = Line.substr(Colon + 1);
    while (!Value.empty() && IsSpaceOrTab(Value.front())) {
        Value.remove_prefix(1);
    }
    if (Value.empty()) {
        return;
    }
    if (SameName(Name, "Content-Length")) {
        if (!FHasContentLength) {
            FHasContentLength = true;
            FContentLength = std::strtoull(std::string(Value).c_str(), nullptr, 10);
        }
    } else if (SameName(Name, "Transfer-Encoding")) {
        if (!FSeenTransferEncoding) {
            FSeenTransferEncoding = true;
            FChunked = SameName(Value, "chunked");
        }
    } else if (SameName(Name, "Expect")) {
        if (!FSeenExpect) {
            FSeenExpect = true;
            FExpectsContinue = Value == "100-continue";
        }
    }
}

void TRequestFraming::HeadEnded() {
    if (FChunked) {
        FPhase = TPhase::ChunkSize;
    } else if (FHasContentLength && FContentLength > 0 && FContentLength <= FLimits.MaxBodyBytes) {
        FPhase = TPhase::Body;
    } else {
        // No body, or one declared over the limit, which the layer refuses unread.
        Finish(TFramingState::Complete);
    }
}

void TRequestFraming::TakeChunkLine(std::string_view Line) {
    switch (FPhase) {
    case TPhase::ChunkSize: {
        // The layer reads the size with strtoul; whatever it cannot read ends the body.
        const std::string Text(Line);
        char* End = nullptr;
        const unsigned long Size = std::strtoul(Text.c_str(), &End, 16);
        if (End == Text.c_str() || Size == ULONG_MAX) {
            Finish(TFramingState::Complete);
        } else if (Size == 0) {
            FPhase = TPhase::Trailer;
        } else {
            FChunkLeft = Size;
            FPhase = TPhase::ChunkData;
        }
        break;
    }
    case TPhase::ChunkEnd:
        // Anything but an empty line after the data ends the body for the layer.
        if (Line == "\r\n") {
            FPhase = TPhase::ChunkSize;
        } else {
            Finish(TFramingState::Complete);
        }
        break;
    default:
        Finish(TFramingState::Complete);
        break;
    }
}

void TRequestFraming::Finish(TFramingState State) {
    FState = State;
}

std::string RefusalReply(TFramingState State) {
    switch (State) {
    case TFramingState::HeadTooLarge:
    case TFramingState::TooManyHeaders:
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
    case TFramingState::NeedMore:
    case TFramingState::Complete:
        break;
    }
    return {};
}

} // namespace vestla
