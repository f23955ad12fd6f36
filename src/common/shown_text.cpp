#include "common/shown_text.h"

#include <QFileInfo>

namespace vestla {

namespace {

// An origin or a host is at most a few dozen characters; a long one is still told apart.
constexpr qsizetype LongestName = 200;

} // namespace

bool IsBidiControl(char32_t Character) {
    return Character == 0x061C || Character == 0x200E || Character == 0x200F ||
           (Character >= 0x202A && Character <= 0x202E) ||
           (Character >= 0x2066 && Character <= 0x2069);
}

QString ShownOutsideText(QStringView Text, qsizetype MaxLength) {
    QString Shown;
    Shown.reserve(qMin(Text.size(), MaxLength + 1));
    for (const char32_t Character : Text.toUcs4()) {
        if (Shown.size() >= MaxLength) {
            Shown += QChar(0x2026);
            break;
        }
        const bool Hidden = Character < 0x20 || (Character >= 0x7F && Character < 0xA0) ||
                            IsBidiControl(Character) || Character == 0x2028 || Character == 0x2029;
        if (Hidden)
            Shown += QStringLiteral("\\u{%1}").arg(QString::number(uint(Character), 16).toUpper());
        else
            Shown += QString::fromUcs4(&Character, 1);
    }
    return Shown;
}

QString ShownOrigin(const QString& Origin) {
    return ShownOutsideText(Origin, LongestName);
}

QString ShownHost(const QString& Host) {
    return ShownOutsideText(Host, LongestName);
}

QString ShownFileName(const QString& Path) {
    return ShownOutsideText(QFileInfo(Path).fileName(), LongestName);
}

} // namespace vestla
