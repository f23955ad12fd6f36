#pragma once

#include <QString>
#include <exception>

namespace vestla {

// What a caught exception says, for the log: the text of a standard exception; of anything
// else that its type is unknown.
inline QString DescribeException(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& Standard) {
        return QString::fromUtf8(Standard.what());
    } catch (...) {
        return QStringLiteral("an exception not derived from std::exception");
    }
}

} // namespace vestla
