#pragma once

#include "common/errors.h"
#include "logging/log_writer.h"
#include "prefs/preferences.h"
#include "upload/identity.h"
#include "upload/rest_client.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace vestla {

// Shows an information box with a single OK button and returns when it is closed.
using TShowInformation = std::function<void(const QString& Text)>;

// The upload failed on the web service's answer: an HTTP status of 300 or more, an answer
// longer than the program reads, or an answer that stopped coming. Status() is the HTTP
// status that came, 0 when none did.
class EUploadRefused final : public EVestlaError {
public:
    EUploadRefused(int Status, const QString& Message)
        : EVestlaError(Message, TFailureReason::UploadFailed), FStatus(Status) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

// What an upload needs besides the document.
struct TUploadServices final {
    PLogWriter Log;
    // ShowConfirmDialog is read when the upload has succeeded.
    PPreferences Prefs;
    TShowInformation ShowInformation;
    // A stop request ends the transfer (ERequestStopped).
    std::stop_token Stop = {};
    // Where the machine identity is read; another list can force a failing lookup.
    std::vector<std::string> MachineIdFiles = vestla::MachineIdFiles();
    // The program's limits unless a test shortens them.
    TRestTimeLimits Limits = {};
};

// Sends the scanned PDF FileName (full path) to the web service at Url with the bearer
// Token, the session identifier and this installation's identity, logging each step with
// LogTag::Scan (the token and an address password masked). Returns the web service's HTTP
// status. Throws EVestlaError with the message for the user: empty Url, input that may not
// be sent (UploadInputProblem, logged before anything else happens), identity lookup, file,
// transport, a time limit of Services.Limits ("Vefþjónustan svaraði ekki í tæka tíð…",
// reason upload-failed), and EUploadRefused for an HTTP status of 300 or more or an answer
// past MaxAnswerBytes; ERequestStopped on a stop. After a successful
// upload, when the ShowConfirmDialog preference is on, ShowInformation shows "Búið að skanna
// og senda skrána inn í Vestla.". Blocks the calling thread (the job thread).
int SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
              const QString& FileName, const TUploadServices& Services);

} // namespace vestla
