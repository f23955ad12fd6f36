#pragma once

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

} // namespace vestla
