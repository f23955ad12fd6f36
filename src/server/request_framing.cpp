#include "server/request_framing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>
#include <string>
#include <strings.h>
#include <system_error>
#include <utility>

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

// A line is kept only up to one byte past what it, or its part, may hold. Chunk framing may
// cost more than the data it carries: the body may take this much more in all, then the
// layer gets what there is.
void TRequestFraming::TakeLineBytes(std::string_view& Bytes) {
    const bool InHead = FPhase == TPhase::RequestLine || FPhase == TPhase::Headers;
    std::size_t& Used = InHead ? FHeadBytes : FBodyBytes;
    const std::size_t Limit =
        InHead ? FLimits.MaxHeadBytes : FLimits.MaxBodyBytes + FLimits.MaxHeadBytes;
    const auto Over = [&] {
        if (InHead) {
            Refuse(TFramingState::HeadTooLarge, "request line and headers over " +
                                                    std::to_string(FLimits.MaxHeadBytes) +
                                                    " bytes");
        } else {
            Finish(TFramingState::Complete);
        }
    };
    // Chunk data counts too, and may have taken the body past its limit.
    if (Used > Limit) {
        Over();
        return;
    }
    const std::size_t Newline = Bytes.find('\n');
    std::size_t Take =
        std::min(Newline == std::string_view::npos ? Bytes.size() : Newline + 1, Limit + 1 - Used);
    if (InHead) {
        Take = std::min(Take, FLimits.MaxLineBytes + 1 - (FBytes.size() - FLineStart));
    }
    Keep(Bytes, Take);
    Used += Take;
    if (InHead && FBytes.size() - FLineStart > FLimits.MaxLineBytes) {
        const std::string Beyond = " over " + std::to_string(FLimits.MaxLineBytes) + " bytes";
        if (FPhase == TPhase::RequestLine) {
            Refuse(TFramingState::TargetTooLong, "request line" + Beyond);
        } else {
            Refuse(TFramingState::HeadTooLarge, "a header line" + Beyond);
        }
    } else if (Used > Limit) {
        Over();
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
            Refuse(TFramingState::TooManyHeaders,
                   "more than " + std::to_string(FLimits.MaxHeaderLines) + " header lines");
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
// without surrounding blanks; a line without a colon or without a value is no header. What
// the layer would take in a way another reader might not is refused.
void TRequestFraming::TakeHeader(std::string_view Line) {
    // An obsolete continuation of the line before; refusing it is what RFC 9112 allows
    // besides joining the lines, which the layer does not do.
    if (!Line.empty() && IsSpaceOrTab(Line.front())) {
        Refuse(TFramingState::Malformed, "a folded header line");
        return;
    }
    while (!Line.empty() && IsSpaceOrTab(Line.back())) {
        Line.remove_suffix(1);
    }
    const std::size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) {
        return;
    }
    const std::string_view Name = Line.substr(0, Colon);
    // "Host :" would be a header of another name to the layer, and "Host" to others.
    if (std::any_of(Name.begin(), Name.end(), IsSpaceOrTab)) {
        Refuse(TFramingState::Malformed, "whitespace in a header name");
        return;
    }
    std::string_view Value = Line.substr(Colon + 1);
    while (!Value.empty() && IsSpaceOrTab(Value.front())) {
        Value.remove_prefix(1);
    }
    if (SameName(Name, "Content-Length")) {
        TakeContentLength(Value);
    } else if (Value.empty()) {
        return;
    } else if (SameName(Name, "Transfer-Encoding")) {
        TakeTransferEncoding(Value);
    } else if (SameName(Name, "Expect")) {
        if (!FSeenExpect) {
            FSeenExpect = true;
            FExpectsContinue = Value == "100-continue";
        }
    }
}

// One unsigned decimal number, the same in every Content-Length line. A number too large to
// hold is over any limit: the layer reads it as the largest it can hold and refuses it
// unread, as does this.
void TRequestFraming::TakeContentLength(std::string_view Value) {
    const bool Digits = !Value.empty() && std::all_of(Value.begin(), Value.end(),
                                                      [](char C) { return C >= '0' && C <= '9'; });
    if (!Digits) {
        Refuse(TFramingState::Malformed, "a Content-Length that is not a number");
        return;
    }
    std::uint64_t Length = 0;
    if (std::from_chars(Value.data(), Value.data() + Value.size(), Length).ec ==
        std::errc::result_out_of_range) {
        Length = std::numeric_limits<std::uint64_t>::max();
    }
    if (FHasContentLength && Length != FContentLength) {
        Refuse(TFramingState::Malformed, "two different Content-Length values");
        return;
    }
    if (FSeenTransferEncoding) {
        Refuse(TFramingState::Malformed, "Transfer-Encoding together with Content-Length");
        return;
    }
    FHasContentLength = true;
    FContentLength = Length;
}

void TRequestFraming::TakeTransferEncoding(std::string_view Value) {
    if (FHasContentLength) {
        Refuse(TFramingState::Malformed, "Transfer-Encoding together with Content-Length");
        return;
    }
    if (!FSeenTransferEncoding) {
        FSeenTransferEncoding = true;
        FChunked = SameName(Value, "chunked");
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

void TRequestFraming::Refuse(TFramingState State, std::string Fault) {
    FFault = std::move(Fault);
    Finish(State);
}

int RefusalStatus(TFramingState State) {
    switch (State) {
    case TFramingState::HeadTooLarge:
    case TFramingState::TooManyHeaders:
        return 431;
    case TFramingState::TargetTooLong:
        return 414;
    case TFramingState::Malformed:
        return 400;
    case TFramingState::NeedMore:
    case TFramingState::Complete:
        break;
    }
    return 0;
}

std::string RefusalReply(TFramingState State) {
    const char* Reason = nullptr;
    switch (RefusalStatus(State)) {
    case 431:
        Reason = "Request Header Fields Too Large";
        break;
    case 414:
        Reason = "URI Too Long";
        break;
    case 400:
        Reason = "Bad Request";
        break;
    default:
        return {};
    }
    return "HTTP/1.1 " + std::to_string(RefusalStatus(State)) + " " + Reason +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace vestla
