#pragma once

#include "common/errors.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace vestla {

enum class TRestMethod { Get, Post };

// How long a call may take. The defaults are the program's limits for its uploads, listed in
// docs/protocol.md ("Limits"); tests shorten them.
struct TRestTimeLimits final {
    // Name resolution, TCP and TLS. A web service that is there is reached within seconds;
    // TCP's own retries to an address that never answers would go on for over two minutes.
    std::chrono::milliseconds Connect = std::chrono::seconds(30);
    // A call that moves fewer than ProgressBytesPerSecond, both directions together (libcurl's
    // average over a few seconds), for a whole ProgressWindow ends: nothing real is moving. Even
    // a 64 kbit/s line moves 8,000 bytes a second, and a web service gets a minute to store the
    // document before it answers.
    std::chrono::seconds ProgressWindow{60};
    long ProgressBytesPerSecond = 1024;
    // The whole call, redirects included, ends at Overall(body size): a base for connecting and
    // the web service's own work, and the body at half of a slow 1 Mbit/s office uplink, which
    // others share. A 50 MB PDF gets 15 minutes (alone on 1 Mbit/s it takes 7), a 1 MB PDF
    // 2¼. It ends what moves just fast enough for the progress limit but never finishes.
    std::chrono::milliseconds OverallBase = std::chrono::minutes(2);
    std::int64_t OverallBodyBytesPerSecond = 64000;

    std::chrono::milliseconds Overall(std::int64_t BodyBytes) const;
};

// Of the web service's answer only the start is kept: enough for any message it gives, and
// the text shown is shorter still. A longer answer is read on and dropped, so a long error
// page still brings its status; past MaxAnswerBytes, far beyond what a web service answers to
// an upload, the call ends (EAnswerTooLong). Memory stays flat whatever the service sends.
inline constexpr qsizetype KeptAnswerBytes = 64 * 1024;
inline constexpr std::int64_t MaxAnswerBytes = 1024 * 1024;

// Redirects a call follows at most (libcurl's own later default): a redirect loop must end.
inline constexpr long MaxRedirects = 30;

// The web service's base address and what every request to it shares.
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

// The host and port of Address as a message may name them ("vestla.example",
// "127.0.0.1:8443", "[::1]:80"), never a user name or password; empty when it has no host.
QString AddressHost(const QString& Address);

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
};

// The transfer ended because a stop was requested.
class ERequestStopped final : public EVestlaError {
public:
    ERequestStopped() : EVestlaError(QStringLiteral("REST request failed: stopped")) {}
};

// A limit of TRestTimeLimits ended the transfer.
class ERequestTimedOut final : public EVestlaError {
public:
    enum class TLimit {
        Connect, // no request went out
        Progress,
        Overall,
    };
    // Status: the web service's HTTP status when one had come, else 0. Detail: what libcurl
    // or the limit says, for the log.
    ERequestTimedOut(TLimit Limit, int Status, const QString& Detail)
        : EVestlaError(QStringLiteral("REST request failed: ") + Detail), FLimit(Limit),
          FStatus(Status) {}
    TLimit Limit() const { return FLimit; }
    int Status() const { return FStatus; }

private:
    TLimit FLimit;
    int FStatus;
};

// The answer went past MaxAnswerBytes; the transfer was ended there.
class EAnswerTooLong final : public EVestlaError {
public:
    explicit EAnswerTooLong(int Status)
        : EVestlaError(QStringLiteral("REST request failed: answer longer than %1 bytes, status %2")
                           .arg(MaxAnswerBytes)
                           .arg(Status)),
          FStatus(Status) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

// Why a transfer failed when no time limit, answer bound or stop ended it, as far as libcurl
// tells. SendaSkra turns it into the page's TUploadError and the user's message.
enum class TTransferFailure {
    NotResolved,      // the web service's name was not found; nothing was sent
    NotConnected,     // no connection (refused, host or network unreachable); nothing was sent
    Tls,              // the certificate or the TLS handshake was refused; nothing was sent
    InsecureRedirect, // an https address redirected to http; nothing went out in the clear
    RedirectRefused,  // a redirect to a protocol other than http and https
    TooManyRedirects, // more redirects than MaxRedirects
    Broken,           // the connection broke, or the answer could not be read
};

// The transfer failed (see TTransferFailure). The message is libcurl's English, for the log:
// "REST request failed: <reason>".
class ETransferFailed final : public EVestlaError {
public:
    // Status: the web service's HTTP status when one had come (a redirect's, say), else 0.
    // Host: the host (and port, when the address names one) of the address the transfer was
    // at when it failed, without user name or password. RequestSent: a request had begun to
    // go out (there, or to an address before a redirect).
    ETransferFailed(TTransferFailure Failure, int Status, const QString& Host, bool RequestSent,
                    const QString& Detail)
        : EVestlaError(QStringLiteral("REST request failed: ") + Detail), FFailure(Failure),
          FStatus(Status), FHost(Host), FRequestSent(RequestSent) {}
    TTransferFailure Failure() const { return FFailure; }
    int Status() const { return FStatus; }
    const QString& Host() const { return FHost; }
    bool RequestSent() const { return FRequestSent; }

private:
    TTransferFailure FFailure;
    int FStatus;
    QString FHost;
    bool FRequestSent;
};

// The answer of the last call, whatever its status.
struct TRestResponse {
    int StatusCode = 0;
    // At most the answer's first KeptAnswerBytes.
    QString Content;
    // Its Content-Type header; empty when it had none.
    QString ContentType;
};

// The REST client of one web service: its base address, time limits and stop, and the
// calls made to it. Lives for one upload. An HTTP error status is not an exception: it
// reaches the caller in the response.
//
// A call may be made from any thread and blocks it until the transfer has ended (the job
// thread makes the program's uploads).
class TRestCom final {
public:
    explicit TRestCom(const QString& ServerPath, const TRestTimeLimits& Limits = {});
    ~TRestCom();
    TRestCom(const TRestCom&) = delete;
    TRestCom& operator=(const TRestCom&) = delete;

    // Every later call ends with ERequestStopped when a stop is requested on Stop, until the
    // last bytes of its body go out: from then on the web service may have the whole body,
    // and the call goes on to its answer within the time limits, whatever the stop says.
    void SetStopToken(std::stop_token Stop) { FStop = std::move(Stop); }
    // Asked once a call, on the calling thread, as the last bytes of the body are handed over
    // to be sent: true lets them go, false ends the call as a stop (ERequestStopped) before
    // they do. So the caller decides, together with its own cancel, whether the body is
    // delivered. Unset, the body goes unless a stop was requested.
    void SetOnLastBodyBytes(std::function<bool()> Decide) { FOnLastBodyBytes = std::move(Decide); }

    // TLS certificates are checked against the authorities of this PEM file instead of the
    // system's; empty (the default): the system's. For tests, whose web service has a
    // certificate of its own.
    void SetTrustedCertificates(const QString& PemFile) { FTrustedCertificates = PemFile; }

    // The upload of a scanned document: POSTs the file as the raw "application/pdf" body to
    // the resource "upload" with the bearer token and the query parameters filename, pkg,
    // accessid, csid, usid and ver. Sets ResultCode to the HTTP status and returns the
    // answer. Throws the problem of UploadInputProblem before anything else, and what
    // TRestBodyFile and Execute throw.
    TRestResponse SendFile(const QString& Token, const QString& FileName, const QString& PkgName,
                           const QString& SessionID, const QString& Compsid, const QString& Usrsid,
                           const QString& Version, int& ResultCode);

    // Sends Request below the base address and returns the answer. Throws EVestlaError before
    // any network activity when the base address may not be used (see UploadInputProblem) or
    // a header holds a control character. When the transfer fails it throws
    // ERequestTimedOut when a limit ends it, EAnswerTooLong past MaxAnswerBytes,
    // ERequestStopped on a stop, and ETransferFailed otherwise (name resolution, connection,
    // TLS, a redirect refused, a broken connection); a file that cannot be read on the way
    // and libcurl's own failures are plain EVestlaError. A redirect repeats a POST with its
    // body, whatever its status, to http or https from an http base address and only to https
    // from an https one: the body and the token never go out in the clear once they went
    // encrypted (ETransferFailed InsecureRedirect).
    TRestResponse Execute(const TRestRequest& Request) const;

private:
    // Base address, resource and query string as they go out.
    QString RequestURL(const TRestRequest& Request) const;

    TRestClient FClient;
    TRestTimeLimits FLimits;
    std::stop_token FStop;
    std::function<bool()> FOnLastBodyBytes;
    QString FTrustedCertificates;
};

} // namespace vestla
