#pragma once

#include <QString>

namespace vestla {

// A bearer token as it may appear in logs (which are mailed to support): "****" and the
// last four characters, so two tokens can still be told apart; a token of four characters
// or fewer shows nothing of itself. An empty token stays empty.
inline QString MaskSecret(const QString& Secret) {
    constexpr qsizetype Shown = 4;
    if (Secret.isEmpty())
        return Secret;
    return QStringLiteral("****") + (Secret.size() > Shown ? Secret.right(Shown) : QString());
}

} // namespace vestla
