#pragma once

#include <QString>
#include <QStringList>

namespace vestla {

// "Vendor Model Type" as SANE's own frontends show a device ("Noname frontend-tester virtual
// device", "Canon CanoScan LiDE 220 flatbed scanner"); empty parts are left out. The type
// also tells apart one network scanner seen through two protocols.
QString DeviceDisplayName(const QString& Vendor, const QString& Model, const QString& Type);

// The second and later occurrences of a name get " #2", " #3" ... in list order. Names
// therefore do not depend on the port a scanner is plugged into, which the system's own
// device name contains.
QStringList NumberDuplicateNames(const QStringList& Names);

// The name without what changes when a network scanner gets a new address (sane-airscan
// puts "ip=<address>" in the device type): the part that stays the same for one device.
// Other names are returned as they are.
QString StableDeviceName(const QString& DisplayName);

// The name a web page may see for a listed device: the name it is listed under less its
// network address. A device listed under its SANE name, which names the backend and the port
// or address, is only "Skanni", or "Netskanni" when on the network. Number the duplicates of
// the whole list afterwards (NumberDuplicateNames).
QString PageDeviceName(const QString& DisplayName, const QString& SaneName, bool Network);

// The one name in Names that is the same device as Saved under another network address;
// empty when there is none, or more than one.
QString FindMovedDevice(const QStringList& Names, const QString& Saved);

} // namespace vestla
