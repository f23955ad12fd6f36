/*
 * Builds the display entries of a source list: one prefixed entry per scanner in the given order,
 * then the file entry, which is added even when Scanners is empty.
 */
#include "sources/source_entries.h"

namespace vestla {

void ForEachSourceEntry(const QStringList& Scanners,
                        const std::function<void(const TSourceEntry& Entry)>& Add) {
    for (const QString& Name : Scanners) {
        const QString Kind = ScannerKindOf(Name) == TScannerKind::Network
                                 ? QStringLiteral("Netskanni: ")
                                 : QStringLiteral("Skanni: ");
        Add({Kind + Name, Name, TSourceType::Scanner});
    }
    Add({QStringLiteral("Skrá:  ") + FileSourceName, FileSourceName, TSourceType::File});
}

} // namespace vestla
