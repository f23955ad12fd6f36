#include "sources/source_types.h"

namespace vestla {

QString ScanSourceTypeName(int SourceType) {
    switch (SourceType) {
    case ieaTwain:
        return QStringLiteral("Twain");
    case ieaWIA:
        return QStringLiteral("WIA");
    case ieaDCIM:
        return QStringLiteral("DCIM");
    case ieaNone:
        return QStringLiteral("None");
    case ScanSourceFile:
        return QStringLiteral("File");
    default:
        return QStringLiteral("Unknown");
    }
}

} // namespace vestla
