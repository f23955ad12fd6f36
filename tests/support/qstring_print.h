#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <ostream>
#include <string>

// Lets GoogleTest print QString values as text in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}

namespace vestla::test {

// Test tables are written with plain literals; these turn them into Qt's strings.
inline QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

inline QStringList Strings(std::initializer_list<const char*> Texts) {
    QStringList List;
    for (const char* Text : Texts)
        List.append(QString::fromUtf8(Text));
    return List;
}

} // namespace vestla::test
