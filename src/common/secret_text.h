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

// The text with the password of every address of the form "scheme://user:password@host"
// replaced by "****" (also where the slashes are JSON-escaped, ":\/\/").
QString MaskUrlPassword(const QString& Text);

// Text of no known shape (a body that is not JSON, a request target) with what looks like a
// secret masked: the value after a name that holds "token" and ':' or '=' (quoted with " or
// ', JSON-escaped quotes, or bare), the value of a multipart part named like that, what follows
// "Bearer ", and address passwords. Token values keep their last four characters as
// MaskSecret does.
QString MaskSecretsInText(const QString& Text);

} // namespace vestla
