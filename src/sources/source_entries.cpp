#include "sources/source_entries.h"

#include "devices/scan_devices.h"
#include "sources/source_types.h"

namespace vestla {

void ForEachSourceEntry(const TDeviceLists& Devices,
                        const std::function<void(const TSourceEntry& Entry)>& Add) {
    const struct {
        TSourceType Type;
        const char* Prefix;
    } Lists[] = {{TSourceType::Twain, "Twain: "},
                 {TSourceType::WIA, "WIA:   "},
                 {TSourceType::DCIM, "DCIM:  "}};
    for (const auto& List : Lists) {
        for (const QString& Name : Devices.Names(List.Type))
            Add({QString::fromLatin1(List.Prefix) + Name, Name, List.Type});
    }
    Add({QStringLiteral("Skrá:  ") + FileSourceName, FileSourceName, TSourceType::File});
}

} // namespace vestla
