#pragma once

#include "devices/scan_devices.h"
#include "sources/source_types.h"

#include <QString>
#include <Qt>
#include <functional>

namespace vestla {

// One entry of a source list: the text the user sees, the device name it stands for and the
// source type.
struct TSourceEntry final {
    QString Text;
    QString Name;
    TSourceType Type = TSourceType::Twain;
};

// The entries of a source list: "Twain: " + name for each TWAIN device, "WIA:   " and
// "DCIM:  " likewise, then the file entry "Skrá:  Velja skrá af disk".
void ForEachSourceEntry(const TDeviceLists& Devices,
                        const std::function<void(const TSourceEntry& Entry)>& Add);

// The item roles that carry an entry's source type (as its code) and its device name in the
// lists, so neither is ever read back out of the display text.
constexpr int SourceTypeRole = Qt::UserRole;
constexpr int SourceNameRole = Qt::UserRole + 1;

} // namespace vestla
