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

// Text of no known shape (a log line, a body that is not JSON, a request target) with what
// looks like a credential masked:
// - the value after a name that says secret (password, passwd, pwd, token, key, secret, sig,
//   signature, auth, session, accessid, credential, cookie, ...) and ':' or '=': a query
//   parameter, a form field, a JSON member (quoted with " or ', JSON-escaped quotes, or bare), a
//   header or a "Name: value" log field;
// - every cookie's value of a "Cookie:" header, the first one's of "Set-Cookie:" (the
//   attributes after it stay);
// - the credentials after the scheme of "Authorization:" and "Proxy-Authorization:", and what
//   follows "Bearer ";
// - the value of a multipart part with such a name, and address passwords.
// Values keep their last four characters as MaskSecret shows them, so masking twice changes
// nothing.
QString MaskSecretsInText(const QString& Text);

} // namespace vestla
