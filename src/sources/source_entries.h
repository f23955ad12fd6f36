#pragma once

#include "sources/source_types.h"

#include <QString>
#include <functional>

namespace vestla {

class IScanDevices;

// The entries of a source list as the user sees them: "Twain: " + name for each TWAIN
// device, "WIA:   " and "DCIM:  " likewise, then the file entry "Skrá:  Velja skrá af disk",
// each with its source type code. The name is the entry without its first seven characters.
void ForEachSourceEntry(const IScanDevices& Devices,
                        const std::function<void(const QString& Text, int SourceType)>& Add);

constexpr int SourceEntryPrefixLength = 7;

} // namespace vestla
