#include "sources/source_entries.h"

#include "devices/scan_devices.h"
#include "sources/source_types.h"

namespace vestla {

void ForEachSourceEntry(const TDeviceLists& Devices,
                        const std::function<void(const TSourceEntry& Entry)>& Add) {
    const struct {
        TScanApi Api;
        const char* Prefix;
    } Lists[] = {
        {TScanApi::Twain, "Twain: "}, {TScanApi::WIA, "WIA:   "}, {TScanApi::DCIM, "DCIM:  "}};
    for (const auto& List : Lists) {
        for (const QString& Name : Devices.Names(List.Api))
            Add({QString::fromLatin1(List.Prefix) + Name, Name, static_cast<int>(List.Api)});
    }
    Add({QStringLiteral("Skrá:  ") + FileSourceName, FileSourceName, ScanSourceFile});
}

} // namespace vestla
