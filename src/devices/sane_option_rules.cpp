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
    return Constraint.Integer ? std::round(Value) : Value;
}

} // namespace vestla
