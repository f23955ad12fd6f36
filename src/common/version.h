#pragma once

#include <QString>

namespace vestla {

// The program's version: four numbers joined by '.'.
inline QString GetFileVersionStr() {
    return QStringLiteral(VESTLA_VERSION_TEXT);
}

} // namespace vestla
