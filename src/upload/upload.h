#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace vestla {

// Shows an information box with a single OK button and returns when it is closed.
using TShowInformation = std::function<void(const QString& Text)>;

// Sends the scanned PDF FileName (full path) to the web service at Url with the bearer
// Token, the session identifier and this installation's identity, logging each step with
// the tag "sc" (the token and an address password masked). Throws EVestlaError with the
// message for the user: empty Url, input that may not be sent (UploadInputProblem, logged
// before anything else happens), identity lookup, file, transport, or an HTTP status of 300
// or more. After a
// successful upload, when the ShowConfirmDialog preference is on, ShowInformation shows
// "Búið að skanna og senda skrána inn í Vestla.". Main thread of the scan job; needs the
// logger and the preferences.
void SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
               const QString& FileName, const TShowInformation& ShowInformation);

// The same with the machine-id files the identity is read from, so a failing lookup can be
// forced.
void SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
               const QString& FileName, const TShowInformation& ShowInformation,
               const std::vector<std::string>& MachineIdFiles);

} // namespace vestla
