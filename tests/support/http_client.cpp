/*
 * Sends one HTTP request through a libcurl easy handle and gathers the reply into a THttpReply.
 * Send installs callbacks: CollectBody appends to the reply's body, CollectHeader keeps the header
 * lines of the latest reply, and FeedBody feeds a chunked upload from a TUpload cursor. The
 * caller's header lines are extended with entries that turn off headers curl would add by itself,
 * unless the test names them. Values and Value then look headers up by name without regard to
 * case.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace vestla::test {

namespace {

// Lets unique_ptr free the curl handle and the header list on every return path.
struct TCurlDeleter {
    void operator()(CURL* Handle) const { curl_easy_cleanup(Handle); }
};
struct TSlistDeleter {
    void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};

// Compares ASCII letters without regard to case; names of different lengths never match.
bool SameName(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) ==
                      std::tolower(static_cast<unsigned char>(Y));
           });
}

// Only the part before the first colon is the name, so "Expect:" counts as naming Expect.
bool HasHeader(const std::vector<std::string>& Headers, std::string_view Name) {
    return std::any_of(Headers.begin(), Headers.end(), [&](const std::string& Line) {
        const auto Colon = Line.find(':');
        return Colon != std::string::npos &&
               SameName(std::string_view(Line).substr(0, Colon), Name);
    });
}

// Returns the full byte count; curl ends the transfer with an error when a write callback reports
// fewer bytes.
size_t CollectBody(char* Data, size_t Size, size_t Count, void* Target) {
    static_cast<std::string*>(Target)->append(Data, Size * Count);
    return Size * Count;
}

size_t CollectHeader(char* Data, size_t Size, size_t Count, void* Target) {
    auto* Lines = static_cast<std::vector<std::string>*>(Target);
    std::string Line(Data, Size * Count);
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) {
        Line.pop_back();
    }
    // A status line clears the list, so after an interim reply such as 100 Continue only the final
    // reply's headers remain; the blank line ending the headers is dropped.
    if (Line.rfind("HTTP/", 0) == 0) {
        Lines->clear(); // a new (final or interim) reply begins
    } else if (!Line.empty()) {
        Lines->push_back(Line);
    }
    return Size * Count;
}

struct TUpload {
    const std::string* Body;
    size_t Offset = 0;
};

// Copies at most 4096 bytes per call; when Offset reaches the body's size it returns 0, which
// tells curl the upload is complete.
size_t FeedBody(char* Buffer, size_t Size, size_t Count, void* Source) {
    auto* Upload = static_cast<TUpload*>(Source);
    // Small pieces, so a chunked body really arrives in several chunks.
    const size_t Piece =
        std::min({Size * Count, Upload->Body->size() - Upload->Offset, static_cast<size_t>(4096)});
    std::memcpy(Buffer, Upload->Body->data() + Upload->Offset, Piece);
    Upload->Offset += Piece;
    return Piece;
}

} // namespace

std::vector<std::string> THttpReply::Values(std::string_view Name) const {
    std::vector<std::string> Found;
    for (const std::string& Line : HeaderLines) {
        const auto Colon = Line.find(':');
        if (Colon == std::string::npos ||
            !SameName(std::string_view(Line).substr(0, Colon), Name)) {
            continue;
        }
        // Leading spaces are removed: "Content-Length:  12" gives "12", and a value of spaces only
        // gives an empty string.
        std::string Value = Line.substr(Colon + 1);
        Value.erase(0, Value.find_first_not_of(' '));
        Found.push_back(Value);
    }
    return Found;
}

std::optional<std::string> THttpReply::Value(std::string_view Name) const {
    auto Found = Values(Name);
    if (Found.empty()) {
        return std::nullopt;
    }
    return Found.front();
}

THttpReply Send(const THttpRequest& Request) {
    THttpReply Reply;
    std::unique_ptr<CURL, TCurlDeleter> Curl(curl_easy_init());
    CURL* Handle = Curl.get();
    curl_easy_setopt(Handle, CURLOPT_URL, Request.Url.c_str());
    // "*" excludes every host from proxying, so proxy environment variables cannot divert loopback
    // requests.
    curl_easy_setopt(Handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(Handle, CURLOPT_TIMEOUT, Request.TimeoutSeconds);
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Reply.Body);
    curl_easy_setopt(Handle, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(Handle, CURLOPT_HEADERDATA, &Reply.HeaderLines);

    // An empty "Name:" line makes curl send no such header: without these, curl may add Expect:
    // 100-continue and a form Content-Type to bodies.
    std::vector<std::string> Headers = Request.Headers;
    // curl would add these on its own; a test names them when it wants them.
    if (!HasHeader(Headers, "Expect")) {
        Headers.emplace_back("Expect:");
    }
    if (!HasHeader(Headers, "Content-Type")) {
        Headers.emplace_back("Content-Type:");
    }
    TUpload Upload{Request.Body ? &*Request.Body : nullptr};
    if (Request.Method == "HEAD") {
        // NOBODY makes curl send HEAD and not wait for a body after the headers.
        curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
    } else if (Request.Body && Request.Chunked) {
        // POST with a read callback and no size makes curl send the body as it is read;
        // CUSTOMREQUEST then changes only the method word, such as PUT, on the request line.
        curl_easy_setopt(Handle, CURLOPT_POST, 1L);
        curl_easy_setopt(Handle, CURLOPT_READFUNCTION, FeedBody);
        curl_easy_setopt(Handle, CURLOPT_READDATA, &Upload);
        Headers.emplace_back("Transfer-Encoding: chunked");
        curl_easy_setopt(Handle, CURLOPT_CUSTOMREQUEST, Request.Method.c_str());
    } else if (Request.Body) {
        curl_easy_setopt(Handle, CURLOPT_POST, 1L);
        // The size is set before the data so the body's length is exact even for an empty body;
        // curl does not copy POSTFIELDS, and Request stays alive until perform returns.
        curl_easy_setopt(Handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(Request.Body->size()));
        curl_easy_setopt(Handle, CURLOPT_POSTFIELDS, Request.Body->data());
        curl_easy_setopt(Handle, CURLOPT_CUSTOMREQUEST, Request.Method.c_str());
    } else if (Request.Method != "GET") {
        curl_easy_setopt(Handle, CURLOPT_CUSTOMREQUEST, Request.Method.c_str());
    }

    std::unique_ptr<curl_slist, TSlistDeleter> List;
    for (const std::string& Line : Headers) {
        // Each append returns the head of the list, which unique_ptr takes back; the list must
        // live until curl_easy_perform has sent it.
        List.reset(curl_slist_append(List.release(), Line.c_str()));
    }
    curl_easy_setopt(Handle, CURLOPT_HTTPHEADER, List.get());

    const CURLcode Code = curl_easy_perform(Handle);
    // On a transport error Answered stays false and Status 0, and Error holds curl's message.
    if (Code != CURLE_OK) {
        Reply.Error = curl_easy_strerror(Code);
        return Reply;
    }
    Reply.Answered = true;
    // CURLINFO_RESPONSE_CODE writes a long, the type of Status.
    curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &Reply.Status);
    return Reply;
}

std::string LoopbackUrl(quint16 Port, bool IPv6, std::string_view Path) {
    return std::string("http://") + (IPv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(Port) +
           std::string(Path);
}

} // namespace vestla::test
