#pragma once

#include "common/errors.h"

#include <QString>

namespace vestla {

// A failed operating-system call. The message follows the pattern support staff know from
// Windows: "System Error.  Code: <errno>." and the system's text on the next line.
class EOSError final : public EVestlaError {
public:
    explicit EOSError(int Code);
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Throws EOSError for the given errno value.
[[noreturn]] void RaiseLastOSError(int Code);

// The system's text for an errno value without trailing blanks, line breaks and periods.
QString SysErrorMessage(int Code);

} // namespace vestla
