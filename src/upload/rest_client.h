#pragma once

#include "common/errors.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace vestla {

enum class TRestMethod { Get, Post };

// The web service's base address and what every request of one wrapper shares.
struct TRestClient {
    // Set through SetBaseURL, which normalises it.
    QString BaseURL;
    QString UserAgent;
    // Sent for a body that brings no content type of its own.
    QString ContentType;
    QString AcceptCharset;

    // Removes surrounding blanks and control characters, puts "http://" in front of an
    // address without a scheme and removes one trailing '/'.
    void SetBaseURL(const QString& Address);
};

// Why an upload to Address with Token and SessionId may not go out; empty when it may. The
// Icelandic message names the first problem: a control character (C0 or DEL) in the token or
// the session, or an address that, normalised as TRestClient::SetBaseURL does, holds a
// control character or a '#', is not http or https, or is not a well-formed URL with a host.
// An address password never appears in the message.
QString UploadInputProblem(const QString& Address, const QString& Token, const QString& SessionId);

// A file sent as the whole request body. It is opened here, so a missing file fails before
// any network activity, and read while the request goes out, never whole into memory.
class TRestBodyFile final {
public:
    // Throws EVestlaError "Cannot open file "<name>". <system text>".
    TRestBodyFile(const QString& FileName, const QString& ContentType);
    ~TRestBodyFile();
    TRestBodyFile(const TRestBodyFile&) = delete;
    TRestBodyFile& operator=(const TRestBodyFile&) = delete;

    const QString& FileName() const { return FFileName; }
    const QString& ContentType() const { return FContentType; }
    std::int64_t Size() const { return FSize; }
    // Reads at Offset without moving a shared file position; the result of pread.
    std::int64_t ReadAt(std::int64_t Offset, char* Buffer, std::size_t Length) const;

private:
    QString FFileName;
    QString FContentType;
    int FDescriptor = -1;
    std::int64_t FSize = 0;
};

// One call: what to send and where below the base address.
struct TRestRequest {
    TRestMethod Method = TRestMethod::Get;
    QString Resource;
    // In the order added; names and values are percent-encoded when sent.
    std::vector<std::pair<QString, QString>> QueryParameters;
    // Sent as they are, for this request only.
    std::vector<std::pair<QString, QString>> Headers;
    std::unique_ptr<TRestBodyFile> Body;
    // Milliseconds, both to connect and without any data moving.
    int TimeOut = 30000;
    // Ends the transfer when a stop is requested.
    std::stop_token Stop;
};

// The transfer ended because a stop was requested.
class ERequestStopped final : public EVestlaError {
public:
    ERequestStopped() : EVestlaError(QStringLiteral("REST request failed: stopped")) {}
};

// The answer of the last call, whatever its status.
struct TRestResponse {
    int StatusCode = 0;
    QString Content;
};

// The REST client, request and response for one web-service base address and timeout,
// brought into a known state before every call. Lives for one upload. An HTTP error status
// is not an exception: it reaches the caller in RESTResponse.
//
// A call may be made from any thread and blocks it until the transfer has ended (the job
// thread makes the program's uploads).
class TDorIvav {
public:
    TDorIvav(const QString& ServerPath, int TimeOut);
    virtual ~TDorIvav();
    TDorIvav(const TDorIvav&) = delete;
    TDorIvav& operator=(const TDorIvav&) = delete;

    // Every later call ends with ERequestStopped when a stop is requested on Stop.
    void SetStopToken(std::stop_token Stop) { FStop = std::move(Stop); }

protected:
    // Called by the constructor and at the start of every operation of a derived class.
    void ResetRequest();

    // Sends RESTRequest and fills RESTResponse. Throws EVestlaError before any network
    // activity when the base address may not be used (see UploadInputProblem) or a header
    // holds a control character, and "REST request failed: <reason>" when the transfer fails
    // (no connection, name resolution, timeout, TLS). A redirect repeats a POST with its
    // body, whatever its status.
    void Execute();

    // Base address, resource and query string as they go out.
    QString RequestURL() const;

    std::unique_ptr<TRestClient> RESTClient;
    std::unique_ptr<TRestRequest> RESTRequest;
    std::unique_ptr<TRestResponse> RESTResponse;

private:
    QString FServerPath;
    int FTimeOut;
    std::stop_token FStop;
};

// The upload of a scanned document.
class TRestCom final : public TDorIvav {
public:
    using TDorIvav::TDorIvav;

    // POSTs the file as the raw "application/pdf" body to the resource "upload" with the
    // bearer token and the query parameters filename, pkg, accessid, csid, usid and ver.
    // Sets ResultCode to the HTTP status and returns the answer's text. Throws the problem of
    // UploadInputProblem before anything else, and what TRestBodyFile and Execute throw.
    QString SendFile(const QString& Token, const QString& FileName, const QString& PkgName,
                     const QString& SessionID, const QString& Compsid, const QString& Usrsid,
                     const QString& Version, int& ResultCode);
};

} // namespace vestla
