#pragma once

#include <QString>

namespace vestla {

// Enough of an error page to tell what went wrong, short enough for a message box.
inline constexpr qsizetype ShownAnswerLength = 200;

// What a message shows of a web service's answer. An answer that looks like HTML (its
// ContentType is text/html or application/xhtml+xml, or it starts with '<' after blanks) loses
// its markup: tags, comments, doctype and the bodies of script, style and title go (the
// title stays only when nothing else is left), and character references (&amp;, &#233;,
// &#xFE; and the common named ones) are decoded. Of any answer, whitespace runs become one
// blank and other control characters (bidirectional controls among them) go; past MaxLength
// characters the text is cut at the last blank before the bound (or at the bound when there is none
// in its second half, never within a surrogate pair) and ends with "…".
QString PlainAnswerText(const QString& Answer, const QString& ContentType,
                        qsizetype MaxLength = ShownAnswerLength);

} // namespace vestla
