#pragma once

#include "common/source_type.h"

#include <QString>
#include <QStringList>

namespace vestla {

// The name of the pseudo-source of files picked from disk; it also begins the text whose
// digest tells whether the device list changed.
inline const QString FileSourceName = QStringLiteral("Velja skrá af disk");

// The digest of a scanner list: a saved choice is trusted only while the list has the digest
// it was saved with. 32 hexadecimal characters, as the saved settings hold them.
QString ScanSourcesHash(const QStringList& Scanners);

// How a scanner is reached.
enum class TScannerKind { Local, Network };

// The kind of the scanner listed under Name: sane-airscan's devices carry their network
// address in the name ("eSCL Office ip=192.0.2.7", also through SANE's net backend), and a
// device listed by its SANE name ("airscan:", "escl:" or "net:" first) is on the network too.
// Every other name is a local scanner's.
TScannerKind ScannerKindOf(const QString& Name);

// The type's name in the log: "Twain" for a scanner (the word the log has always used), "WIA",
// "DCIM", "None", "File", or "Unknown" for any other type.
QString ScanSourceTypeName(TSourceType Type);

} // namespace vestla
