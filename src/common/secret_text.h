#pragma once

#include <QString>

namespace vestla {

// A bearer token as it may appear in logs (which are mailed to support): "****" and the
// last four characters, so two tokens can still be told apart. Short tokens show nothing.
inline QString MaskSecret(const QString& Secret) {
    constexpr qsizetype Shown = 4;
    if (Secret.size() <= 2 * Shown)
        return QStringLiteral("****");
    return QStringLiteral("****") + Secret.right(Shown);
}

} // namespace vestla
