#include "sources/source_types.h"

#include "devices/device_names.h"
#include "sources/md5.h"

namespace vestla {

QString ScanSourcesHash(const QStringList& Scanners) {
    QString Text = FileSourceName;
    // A network scanner's new address is no new list of devices.
    for (const QString& Name : Scanners)
        Text += StableDeviceName(Name);
    return MD5String(Text);
}

TScannerKind ScannerKindOf(const QString& Name) {
    // StableDeviceName leaves out the address a network scanner is listed with.
    if (StableDeviceName(Name) != Name.trimmed())
        return TScannerKind::Network;
    for (const char* Backend : {"airscan:", "escl:", "net:"}) {
        if (Name.startsWith(QLatin1String(Backend)))
            return TScannerKind::Network;
    }
    return TScannerKind::Local;
}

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
