#pragma once

#include <ostream>
#include <string_view>

namespace vestla {

// Why an upload failed, as a page can act on it (docs/protocol.md: "uploadError"). Add new
// ones, never rename one. SendaSkra (src/upload/upload.cpp) decides which one a failure is.
enum class TUploadError {
    None,         // the upload did not fail (or was not made)
    Unreachable,  // no connection: name not resolved, connection refused, network unreachable,
                  // the connect time limit; nothing was sent
    Timeout,      // a time limit after the request began (progress or whole upload)
    Tls,          // the certificate or the TLS handshake was refused; nothing was sent
    Refused,      // the web service answered 4xx but 408 and 429: it did not take the upload as
                  // sent (401 and 403: it did not accept the login)
    ServiceError, // 5xx, 408, 429 or another status of 300 or more the upload does not follow, a
                  // redirect refused (to http from https, to another protocol, too many), an
                  // answer past 1 MiB, or a connection that broke after the request began
};

inline std::string_view UploadErrorName(TUploadError Error) {
    switch (Error) {
    case TUploadError::None:
        return "";
    case TUploadError::Unreachable:
        return "unreachable";
    case TUploadError::Timeout:
        return "timeout";
    case TUploadError::Tls:
        return "tls";
    case TUploadError::Refused:
        return "refused";
    case TUploadError::ServiceError:
        return "service-error";
    }
    return "";
}

// For test output and the like.
inline std::ostream& operator<<(std::ostream& Out, TUploadError Error) {
    return Out << (Error == TUploadError::None ? std::string_view("none") : UploadErrorName(Error));
}

} // namespace vestla
