#include "devices/device_names.h"

#include <QHash>

namespace vestla {

QString DeviceDisplayName(const QString& Vendor, const QString& Model, const QString& Type) {
    QStringList Parts;
    for (const QString& Part : {Vendor, Model, Type}) {
        if (!Part.trimmed().isEmpty())
            Parts.append(Part.trimmed());
    }
    return Parts.join(QLatin1Char(' '));
}

QStringList NumberDuplicateNames(const QStringList& Names) {
    QHash<QString, int> Seen;
    QStringList Result;
    Result.reserve(Names.size());
    for (const QString& Name : Names) {
        const int Occurrence = ++Seen[Name];
        Result.append(Occurrence == 1 ? Name
                                      : Name + QStringLiteral(" #") + QString::number(Occurrence));
    }
    return Result;
}

} // namespace vestla
