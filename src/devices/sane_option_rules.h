#pragma once

#include "common/scan_options.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace vestla {

// Backends name their sources and modes in their own words ("ADF Duplex", "Automatic
// Document Feeder(left aligned,Duplex)", "Black & White", "24bit Color" ...); these rules
// pick the entry that means what the job asks for.

enum class TSourceKind { Flatbed, Feeder, Duplex };
enum class TModeKind { Lineart, Gray, Color };

// What a source entry means, or nothing we use (transparency units, card slots, ...).
enum class TSourceMeaning { Flatbed, Feeder, Duplex, Other };
TSourceMeaning ClassifySource(const QString& Entry);

// Index of the first entry of that kind, or -1.
int FindSourceEntry(const QStringList& Entries, TSourceKind Kind);
// Index of the entry for that mode (the SANE standard name first), or -1.
int FindModeEntry(const QStringList& Entries, TModeKind Kind);

struct TNumberConstraint final {
    enum class TKind { None, Range, List };
    TKind Kind = TKind::None;
    double Min = 0;
    double Max = 0;
    double Quant = 0; // 0 = any value in the range
    std::vector<double> Values;
    bool Integer = false; // the option holds whole numbers
};

// The allowed value nearest to Wanted; between two equally near list values the higher.
double NearestAllowed(double Wanted, const TNumberConstraint& Constraint);

// What a device offers a page, by the same rules the job's selection follows. Each list is in
// the order of its enum.
//
// Feeder and Flatbed as the entries have them; without entries (no source option) only what
// the device's type says: a feeder when sheet-fed, else a flatbed. A duplex entry alone is no
// feeder: the job's one-sided feeder would not find it.
std::vector<TPaperSource> OfferedSources(const QStringList& Entries, bool SheetFed);
// Black and white also where only grey is: the job then makes it from grey. None without a
// mode option (the device has one way to scan, and does not say which).
std::vector<TScanMode> OfferedModes(const QStringList& Entries);
// A list's values, or the usual steps (75 to 1200) a range allows and its own ends, lowest
// first; only what a page may ask for (LowestAskedResolution to HighestAskedResolution), each
// once.
std::vector<int> OfferedResolutions(const TNumberConstraint& Constraint);
bool OffersDuplex(const QStringList& Entries);

} // namespace vestla
