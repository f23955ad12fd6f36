#pragma once

#include <QString>

namespace vestla {

// Source type codes. 0 to 3 keep the numbering of the acquisition API the saved
// preferences were first written with, so stored values stay valid.
constexpr int ieaTwain = 0;
constexpr int ieaWIA = 1;
constexpr int ieaDCIM = 2;
constexpr int ieaNone = 3;
// Files picked from disk instead of a device.
constexpr int ScanSourceFile = 32002;
// The preferences hold no source yet.
constexpr int ScanSourceNotSaved = -1;

// The name of the pseudo-source of files picked from disk; it also begins the text whose
// digest tells whether the device list changed.
inline const QString FileSourceName = QStringLiteral("Velja skrá af disk");

// "Twain", "WIA", "DCIM", "None", "File", or "Unknown" for any other code.
QString ScanSourceTypeName(int SourceType);

} // namespace vestla
