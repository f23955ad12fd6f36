#include "sources/source_types.h"

namespace vestla {

QString ScanSourceTypeName(TSourceType Type) {
    switch (Type) {
    case TSourceType::Scanner:
        return QStringLiteral("Twain");
    case TSourceType::WIA:
        return QStringLiteral("WIA");
    case TSourceType::DCIM:
        return QStringLiteral("DCIM");
    case TSourceType::None:
        return QStringLiteral("None");
    case TSourceType::File:
        return QStringLiteral("File");
    case TSourceType::NotSaved:
    case TSourceType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

} // namespace vestla
