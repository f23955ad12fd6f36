#pragma once

#include <QString>
#include <QStringView>

namespace vestla {

// What the program shows of a text it did not write, each kind through its own function, so
// every box, list and message treats it alike. Every window shows text as plain text, never as
// markup (a tag shows as written); these keep such a text honest within it: on one line, the
// characters that could hide or turn what it says (control characters, bidirectional
// controls that could show "moc.live" as "evil.com") written as their code points ("\u{202E}"),
// and no longer than a box can hold (the rest as "…").
QString ShownOutsideText(QStringView Text, qsizetype MaxLength);

// A page's origin, as the consent question, refusals and the settings name it.
QString ShownOrigin(const QString& Origin);
// The host of a web service's address.
QString ShownHost(const QString& Host);
// A picked file, by its name alone.
QString ShownFileName(const QString& Path);

// True for the characters that change the direction text is drawn in.
bool IsBidiControl(char32_t Character);

} // namespace vestla
