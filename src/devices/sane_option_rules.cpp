/*
 * Maps the names a scanner backend gives its source and mode entries to the program's paper
 * sources and scan modes, snaps wanted numbers to what an option allows, and lists the sources,
 * modes and resolutions to offer. ClassifySource and FindModeEntry match by lower-cased keywords,
 * and the Offered functions build on them. Matching goes by first hit in list order, so the order
 * of a backend's entries decides between equal matches.
 */
#include "devices/sane_option_rules.h"

#include <algorithm>
#include <cmath>

namespace vestla {

namespace {

bool ContainsAny(const QString& Text, std::initializer_list<const char*> Words) {
    return std::any_of(Words.begin(), Words.end(),
                       [&](const char* Word) { return Text.contains(QLatin1String(Word)); });
}

} // namespace

// The checks run in a fixed order, so "Film Duplex" counts as Other, "ADF Duplex" as Duplex, "ADF
// Front" as Feeder and "ADF Back" as Other.
TSourceMeaning ClassifySource(const QString& Entry) {
    const QString Text = Entry.toLower();
    // Card slots and film units have "duplex" and "front" entries of their own.
    if (ContainsAny(Text, {"card", "transparen", "film", "slide", "negative", "tma", "tpu"}))
        return TSourceMeaning::Other;
    if (Text.contains(QLatin1String("duplex")))
        return TSourceMeaning::Duplex;
    if (ContainsAny(Text, {"adf", "feeder", "automatic document", "sheet"})) {
        // "ADF Back" scans only the back side.
        return Text.contains(QLatin1String("back")) ? TSourceMeaning::Other
                                                    : TSourceMeaning::Feeder;
    }
    if (ContainsAny(Text, {"flatbed", "flat bed", "platen", "document table", "normal"}))
        return TSourceMeaning::Flatbed;
    return TSourceMeaning::Other;
}

// Returns the index of the first entry of the wanted kind, or -1 when none matches.
int FindSourceEntry(const QStringList& Entries, TSourceKind Kind) {
    const TSourceMeaning Wanted = Kind == TSourceKind::Flatbed  ? TSourceMeaning::Flatbed
                                  : Kind == TSourceKind::Feeder ? TSourceMeaning::Feeder
                                                                : TSourceMeaning::Duplex;
    for (int Index = 0; Index < Entries.size(); ++Index) {
        if (ClassifySource(Entries[Index]) == Wanted)
            return Index;
    }
    return -1;
}

int FindModeEntry(const QStringList& Entries, TModeKind Kind) {
    const char* Standard = Kind == TModeKind::Lineart ? "Lineart"
                           : Kind == TModeKind::Gray  ? "Gray"
                                                      : "Color";
    // An exact standard name wins first, so "Gray" is chosen over an earlier "Gray 16 bit".
    for (int Index = 0; Index < Entries.size(); ++Index) {
        if (Entries[Index].compare(QLatin1String(Standard), Qt::CaseInsensitive) == 0)
            return Index;
    }
    for (int Index = 0; Index < Entries.size(); ++Index) {
        const QString Text = Entries[Index].toLower();
        // Dithered modes deliver 1-bit data whatever their name says.
        if (ContainsAny(Text, {"halftone", "dither", "diffusion"}))
            continue;
        bool Match = false;
        switch (Kind) {
        case TModeKind::Lineart:
            Match = ContainsAny(Text, {"lineart", "line art", "binary", "black & white",
                                       "black and white", "b&w"}) ||
                    Text == QLatin1String("bw");
            break;
        case TModeKind::Gray:
            Match = ContainsAny(Text, {"gray", "grey"});
            break;
        case TModeKind::Color:
            Match = ContainsAny(Text, {"color", "colour", "rgb"});
            break;
        }
        if (Match)
            return Index;
    }
    return -1;
}

// Range example: min 0, max 10, quant 4, wanted 11 clamps to 10, rounds to 3 steps, giving 12,
// which is above max and so becomes 8. List example: with 100 and 200 and a wanted 150, the tie
// goes to the larger value, 200. An empty list returns Wanted unchanged.
double NearestAllowed(double Wanted, const TNumberConstraint& Constraint) {
    double Value = Wanted;
    switch (Constraint.Kind) {
    case TNumberConstraint::TKind::None:
        break;
    case TNumberConstraint::TKind::Range:
        Value = std::clamp(Wanted, Constraint.Min, Constraint.Max);
        if (Constraint.Quant > 0) {
            const double Steps = std::round((Value - Constraint.Min) / Constraint.Quant);
            Value = Constraint.Min + Steps * Constraint.Quant;
            if (Value > Constraint.Max)
                Value -= Constraint.Quant;
        }
        break;
    case TNumberConstraint::TKind::List: {
        if (Constraint.Values.empty())
            break;
        Value = Constraint.Values.front();
        for (double Candidate : Constraint.Values) {
            const double Distance = std::abs(Candidate - Wanted);
            const double Best = std::abs(Value - Wanted);
            if (Distance < Best || (Distance == Best && Candidate > Value))
                Value = Candidate;
        }
        break;
    }
    }
    // Integer options get whole numbers even when Min plus Quant steps is fractional.
    return Constraint.Integer ? std::round(Value) : Value;
}

std::vector<TPaperSource> OfferedSources(const QStringList& Entries, bool SheetFed) {
    // With no source list at all, one default source is assumed from SheetFed. With a list that
    // matches neither kind, the result is empty.
    if (Entries.isEmpty())
        return {SheetFed ? TPaperSource::Feeder : TPaperSource::Flatbed};
    std::vector<TPaperSource> Sources;
    if (FindSourceEntry(Entries, TSourceKind::Feeder) >= 0)
        Sources.push_back(TPaperSource::Feeder);
    if (FindSourceEntry(Entries, TSourceKind::Flatbed) >= 0)
        Sources.push_back(TPaperSource::Flatbed);
    return Sources;
}

std::vector<TScanMode> OfferedModes(const QStringList& Entries) {
    std::vector<TScanMode> Modes;
    const bool Gray = FindModeEntry(Entries, TModeKind::Gray) >= 0;
    if (FindModeEntry(Entries, TModeKind::Color) >= 0)
        Modes.push_back(TScanMode::Color);
    if (Gray)
        Modes.push_back(TScanMode::Gray);
    // Black and white is offered whenever gray is, even with no lineart entry.
    if (Gray || FindModeEntry(Entries, TModeKind::Lineart) >= 0)
        Modes.push_back(TScanMode::BlackWhite);
    return Modes;
}

std::vector<int> OfferedResolutions(const TNumberConstraint& Constraint) {
    // SANE_Fixed values are multiples of 1/65536: nearer than this is the same value.
    constexpr double Tolerance = 1e-3;
    const auto Allowed = [&](double Value) {
        if (Constraint.Kind != TNumberConstraint::TKind::Range)
            return true;
        if (Value < Constraint.Min - Tolerance || Value > Constraint.Max + Tolerance)
            return false;
        if (Constraint.Quant <= 0)
            return true;
        const double Steps = (Value - Constraint.Min) / Constraint.Quant;
        return std::abs(Steps - std::round(Steps)) * Constraint.Quant < Tolerance;
    };
    std::vector<double> Candidates;
    switch (Constraint.Kind) {
    case TNumberConstraint::TKind::List:
        Candidates = Constraint.Values;
        break;
    case TNumberConstraint::TKind::Range: {
        Candidates.push_back(Constraint.Min);
        // The highest value a quantised range reaches, which its maximum need not be.
        const double Top =
            Constraint.Quant > 0
                ? Constraint.Min +
                      std::floor((Constraint.Max - Constraint.Min) / Constraint.Quant + Tolerance) *
                          Constraint.Quant
                : Constraint.Max;
        Candidates.push_back(Top);
        [[fallthrough]];
    }
    case TNumberConstraint::TKind::None:
        // The standard resolutions are tested against the constraint too. With min 100 and quant
        // 100, 75 falls below the range and 150 lies half a step off, so both are dropped.
        for (const int Step : {75, 100, 150, 200, 300, 400, 600, 1200})
            Candidates.push_back(Step);
        break;
    }
    std::vector<int> Offered;
    for (const double Candidate : Candidates) {
        const long Dpi = std::lround(Candidate);
        // Each candidate must also lie within LowestAskedResolution and HighestAskedResolution.
        // Sorting and unique then remove duplicates, such as a range minimum that is also a
        // standard step.
        if (Allowed(Candidate) && Dpi >= LowestAskedResolution && Dpi <= HighestAskedResolution)
            Offered.push_back(static_cast<int>(Dpi));
    }
    std::sort(Offered.begin(), Offered.end());
    Offered.erase(std::unique(Offered.begin(), Offered.end()), Offered.end());
    return Offered;
}

bool OffersDuplex(const QStringList& Entries) {
    return FindSourceEntry(Entries, TSourceKind::Duplex) >= 0;
}

} // namespace vestla
