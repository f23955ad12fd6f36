#pragma once

#include "common/errors.h"

namespace vestla {

// A fault of the program itself rather than of the device, the network or the user: an
// exception no step of the job expected, or a window that failed to show. What was thrown
// goes to the log; the user and the page get this message.
class EInternalError final : public EVestlaError {
public:
    EInternalError()
        : EVestlaError(QStringLiteral("Óvænt villa kom upp í forritinu og skönnunin var "
                                      "stöðvuð. Reyndu aftur. Ef villan kemur aftur, sendu "
                                      "atburðarskrárnar úr valmynd forritsins („Senda "
                                      "atburðarskrár í tölvupósti“)."),
                       TFailureReason::ScanFailed) {}
};

} // namespace vestla
