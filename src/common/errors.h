#pragma once

#include <QString>
#include <stdexcept>

namespace vestla {

// A failure that reaches the user: what() is the Icelandic message in UTF-8.
class EVestlaError : public std::runtime_error {
public:
    explicit EVestlaError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit EVestlaError(const std::string& message) : std::runtime_error(message) {}

    QString Message() const { return QString::fromUtf8(what()); }
};

} // namespace vestla
