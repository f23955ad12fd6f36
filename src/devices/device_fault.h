#pragma once

#include "common/errors.h"

#include <QString>

namespace vestla {

// What the user reads when a device fails: what happened, after how many pages, and what to
// do. Sent says whether the document was to go to a web service (then nothing was sent).
QString DeviceFaultMessage(TFailureReason Reason, int PagesRead, bool Sent);

// The device could not be opened at the job's start.
QString DeviceOpenMessage(TFailureReason Reason, const QString& DeviceName);

} // namespace vestla
