#pragma once

#include <QString>
#include <ostream>

// Lets GoogleTest print QString values as text in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}
