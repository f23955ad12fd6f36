#pragma once

#include <string_view>

namespace vestla {

// Why an upload failed, as a page can act on it (docs/protocol.md: "uploadError"). Add new
// ones, never rename one.
enum class TUploadError { None, Unreachable, Timeout, Tls, Refused, ServiceError };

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

} // namespace vestla
