/*
 * Builds and compares the names devices are listed under: joining SANE's fields, numbering
 * repeats, and cutting out the "ip=" part so one network scanner keeps one identity across address
 * changes.
 */
#include "devices/device_names.h"

#include <QHash>
#include <QRegularExpression>

namespace vestla {

QString DeviceDisplayName(const QString& Vendor, const QString& Model, const QString& Type) {
    QStringList Parts;
    // Each part is trimmed before both the test and the join: (" Canon", "", "flatbed scanner")
    // gives "Canon flatbed scanner".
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
        // Seen counts exact matches only: ["A", "B", "A"] gives ["A", "B", "A #2"].
        const int Occurrence = ++Seen[Name];
        Result.append(Occurrence == 1 ? Name
                                      : Name + QStringLiteral(" #") + QString::number(Occurrence));
    }
    return Result;
}

QString StableDeviceName(const QString& DisplayName) {
    // The match takes the whitespace before "ip=" and everything to the next whitespace, so "X
    // ip=<address> Y" becomes "X Y".
    static const QRegularExpression Address(QStringLiteral("(^|\\s)ip=\\S*"));
    QString Stable = DisplayName;
    Stable.remove(Address);
    return Stable.trimmed();
}

QString PageDeviceName(const QString& DisplayName, const QString& SaneName, bool Network) {
    // Equal names mean no vendor, model or type was given, so the SANE name was listed.
    if (DisplayName == SaneName)
        return Network ? QStringLiteral("Netskanni") : QStringLiteral("Skanni");
    return StableDeviceName(DisplayName);
}

QString FindMovedDevice(const QStringList& Names, const QString& Saved) {
    const QString Stable = StableDeviceName(Saved);
    // A name with no "ip=" part comes back unchanged, and then nothing can have moved.
    if (Stable == Saved) // not a network address that could have changed
        return {};
    QString Found;
    for (const QString& Name : Names) {
        if (StableDeviceName(Name) != Stable)
            continue;
        // A second match makes the choice ambiguous, so none is returned.
        if (!Found.isEmpty())
            return {};
        Found = Name;
    }
    return Found;
}

} // namespace vestla
