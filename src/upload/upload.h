#pragma once

#include "common/errors.h"
#include "common/upload_error.h"
#include "logging/log_writer.h"
#include "upload/identity.h"
#include "upload/rest_client.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vestla {

// The transfer of the upload failed: the web service could not be reached, a time limit
// ended it, TLS was refused, a redirect was refused, the connection broke, the answer went
// past MaxAnswerBytes, or the answer's HTTP status was 300 or more. Message() is the
// Icelandic message for the user (libcurl's own text goes to the log only), Status() the HTTP
// status that came (0 when none did), Error() the cause as the page gets it.
class EUploadFailed final : public EVestlaError {
public:
    EUploadFailed(TUploadError Error, int Status, const QString& Message)
        : EVestlaError(Message, TFailureReason::UploadFailed), FError(Error), FStatus(Status) {}
    int Status() const { return FStatus; }
    TUploadError Error() const { return FError; }

private:
    TUploadError FError;
    int FStatus;
};

// What an upload needs besides the document.
struct TUploadServices final {
    PLogWriter Log;
    // A stop request ends the transfer (ERequestStopped) until its last bytes go.
    std::stop_token Stop = {};
    // Asked as the PDF's last bytes go: false stops the upload there (TRestCom::
    // SetOnLastBodyBytes). Unset, they go unless Stop was requested.
    std::function<bool()> OnLastBodyBytes = {};
    // Where the machine identity is read; another list can force a failing lookup.
    std::vector<std::string> MachineIdFiles = vestla::MachineIdFiles();
    // The program's limits unless a test shortens them.
    TRestTimeLimits Limits = {};
    // Empty: TLS certificates are checked against the system's authorities. A test names
    // the PEM file of its own web service's certificate (TRestCom::SetTrustedCertificates).
    QString TrustedCertificates = {};
};

// Sends the scanned PDF FileName (full path) to the web service at Url with the bearer
// Token, the session identifier and this installation's identity, logging each step with
// LogTag::Scan (the token and an address password masked). Returns the web service's HTTP
// status (below 300). Blocks the calling thread (the job thread) and shows nothing: the job
// tells the user of the outcome.
//
// Throws EVestlaError with the message for the user for what is not the transfer: an empty
// Url, input that may not be sent (UploadInputProblem, logged before anything else happens),
// the identity lookup, the PDF file that cannot be opened or read. Every failure of the
// transfer itself is EUploadFailed (reason upload-failed) with its TUploadError and an
// Icelandic message that says what happened, whether the document may have arrived and what
// to do; what libcurl said is logged ("Sendingu hætt: REST request failed: …"). The one
// mapping from cause to TUploadError and message is UploadFailure in upload.cpp; the table is
// in docs/protocol.md ("Why an upload failed"). A stop ends the transfer with ERequestStopped
// until the PDF's last bytes go; then the upload ends as the web service answers.
int SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
              const QString& FileName, const TUploadServices& Services);

} // namespace vestla
