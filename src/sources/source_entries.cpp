#include "sources/source_entries.h"

namespace vestla {

void ForEachSourceEntry(const QStringList& Scanners,
                        const std::function<void(const TSourceEntry& Entry)>& Add) {
    for (const QString& Name : Scanners)
        Add({QStringLiteral("Twain: ") + Name, Name, TSourceType::Scanner});
    Add({QStringLiteral("Skrá:  ") + FileSourceName, FileSourceName, TSourceType::File});
}

} // namespace vestla
