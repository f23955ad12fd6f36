#pragma once

#include "sources/source_types.h"

#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>

namespace vestla {

// One entry of a source list: the text the user sees, the device name it stands for and the
// source type.
struct TSourceEntry final {
    QString Text;
    QString Name;
    TSourceType Type = TSourceType::Scanner;
};

// The entries of a source list: for each scanner "Skanni: " + name, or "Netskanni: " + name for
// one on the network (ScannerKindOf), then the file entry "Skrá:  Velja skrá af disk".
void ForEachSourceEntry(const QStringList& Scanners,
                        const std::function<void(const TSourceEntry& Entry)>& Add);

// The item roles that carry an entry's source type (as its code) and its device name in the
// lists, so neither is ever read back out of the display text.
constexpr int SourceTypeRole = Qt::UserRole;
constexpr int SourceNameRole = Qt::UserRole + 1;

} // namespace vestla
