#pragma once

#include "common/source_type.h"

#include <QString>

namespace vestla {

// The name of the pseudo-source of files picked from disk; it also begins the text whose
// digest tells whether the device list changed.
inline const QString FileSourceName = QStringLiteral("Velja skrá af disk");

// The type's name in the log: "Twain" for a scanner (the word the log has always used), "WIA",
// "DCIM", "None", "File", or "Unknown" for any other type.
QString ScanSourceTypeName(TSourceType Type);

} // namespace vestla
