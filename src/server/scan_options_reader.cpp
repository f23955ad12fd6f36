/*
 * Reads the optional members a page may add to a scan command and writes the chosen options back
 * as text for the log. ReadScanOptions hands each member to ReadOption together with a parser:
 * Resolution for numbers, Boolean for true and false, or Named with a list of enum values and the
 * function that gives each value's protocol name. A missing or null member leaves that option
 * empty. A value the parser rejects throws EBadOption, whose message is built from the member's
 * TOptionMember. DescribeScanOptions joins the options that are set.
 */
#include "server/scan_options_reader.h"

#include "server/command_reader.h"

#include <QStringList>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

namespace vestla {

namespace {

using TKind = TCommandJson::TKind;
using TMember = TCommandJson::TMember;

// A member a page may add, with the Icelandic words that tell what it must hold.
struct TOptionMember {
    // The member name as the command spells it; it is used both to look the member up and to name
    // it in EBadOption.
    const char* Name;
    QString Label;       // what it asks
    QString Requirement; // after "á að vera"
};

// The message carries only the member's name, Label and Requirement, filling %1, %2 and %3, and
// never the value the page sent.
EBadOption BadOption(const TOptionMember& Option) {
    const QString Name = QString::fromLatin1(Option.Name);
    return EBadOption(Name, QStringLiteral("Skönnunarskipun vefsíðunnar var hafnað: „%1“ (%2) á "
                                           "að vera %3. Ekkert var skannað. Láttu umsjónarmann "
                                           "vefsíðunnar vita.")
                                .arg(Name, Option.Label, Option.Requirement));
}

// The member's value read by Parse; none when it is missing or null, which leave the user's
// setting in force.
template <typename TParse>
auto ReadOption(const TCommandJson& Command, const TOptionMember& Option, TParse Parse)
    -> decltype(Parse(std::declval<const TMember&>())) {
    // Member returns null for a member the command lacks; that case and a JSON null both count as
    // not asked for.
    const TMember* Member = Command.Member(QString::fromLatin1(Option.Name));
    if (!Member || Member->Kind == TKind::Null)
        return std::nullopt;
    // A present, non-null member whose Parse result is empty is a refused value, so control falls
    // through to the throw.
    if (auto Value = Parse(*Member))
        return Value;
    throw BadOption(Option);
}

// A JSON number with a whole value in range: 300, also written 300.0 or 3E+2; never text,
// a fraction or a Boolean.
std::optional<int> Resolution(const TMember& Member) {
    if (Member.Kind != TKind::Number)
        return std::nullopt;
    bool Ok = false;
    // The number's text is converted as a double so that other spellings of a whole number pass:
    // "3E+2" gives 300.0, and floor(300.0) equals 300.0; "300.5" fails the floor test; NaN and
    // infinity fail isfinite.
    const double Value = Member.Text.toDouble(&Ok);
    if (!Ok || !std::isfinite(Value) || std::floor(Value) != Value ||
        Value < LowestAskedResolution || Value > HighestAskedResolution)
        return std::nullopt;
    return static_cast<int>(Value);
}

std::optional<bool> Boolean(const TMember& Member) {
    if (Member.Kind == TKind::True)
        return true;
    if (Member.Kind == TKind::False)
        return false;
    return std::nullopt;
}

// The value of Values whose protocol name the member's text is, exactly.
template <typename TValue, typename TNameOf>
std::optional<TValue> Named(const TMember& Member, std::initializer_list<TValue> Values,
                            TNameOf NameOf) {
    if (Member.Kind != TKind::String)
        return std::nullopt;
    // The comparison is exact and case-sensitive against the Latin-1 name, so "Gray" or " gray"
    // returns none and leads to EBadOption.
    for (const TValue Value : Values) {
        const std::string_view Name = NameOf(Value);
        if (Member.Text == QLatin1String(Name.data(), static_cast<qsizetype>(Name.size())))
            return Value;
    }
    return std::nullopt;
}

// The requirement text for resolution is built once, when statics are initialised, from the same
// range constants that Resolution checks.
const TOptionMember ResolutionMember{"resolution", QStringLiteral("upplausn"),
                                     QStringLiteral("heil tala frá %1 til %2")
                                         .arg(LowestAskedResolution)
                                         .arg(HighestAskedResolution)};
const TOptionMember ModeMember{"mode", QStringLiteral("litir"),
                               QStringLiteral("„color“, „gray“ eða „bw“")};
const TOptionMember SourceMember{"source", QStringLiteral("uppruni"),
                                 QStringLiteral("„auto“, „feeder“ eða „flatbed“")};
const TOptionMember DuplexMember{"duplex", QStringLiteral("báðar hliðar"),
                                 QStringLiteral("true eða false")};
const TOptionMember ReviewMember{"review", QStringLiteral("skoða síður fyrst"),
                                 QStringLiteral("true eða false")};
const TOptionMember BlankPagesMember{"blankPages", QStringLiteral("auðar síður"),
                                     QStringLiteral("„keep“ eða „remove“")};

QString Latin1(std::string_view Text) {
    return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
}

QString YesNo(bool Value) {
    return Value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

TScanOptions ReadScanOptions(const TCommandJson& Command) {
    TScanOptions Options;
    // The members are read in this order, so when several are bad, the exception reports the first
    // of resolution, mode, source, duplex, review and blankPages.
    Options.Resolution = ReadOption(Command, ResolutionMember, Resolution);
    Options.Mode = ReadOption(Command, ModeMember, [](const TMember& Member) {
        return Named(Member, {TScanMode::Color, TScanMode::Gray, TScanMode::BlackWhite},
                     ScanModeName);
    });
    Options.Source = ReadOption(Command, SourceMember, [](const TMember& Member) {
        return Named(Member, {TPaperSource::Auto, TPaperSource::Feeder, TPaperSource::Flatbed},
                     PaperSourceName);
    });
    Options.Duplex = ReadOption(Command, DuplexMember, Boolean);
    Options.Review = ReadOption(Command, ReviewMember, Boolean);
    Options.BlankPages = ReadOption(Command, BlankPagesMember, [](const TMember& Member) {
        return Named(Member, {TBlankPages::Keep, TBlankPages::Remove}, BlankPagesName);
    });
    return Options;
}

QString DescribeScanOptions(const TScanOptions& Options) {
    QStringList Parts;
    // Only the options that are set add a part, so options with Resolution 150 and Mode Gray give
    // "resolution 150, mode gray", and no options give an empty string.
    if (Options.Resolution)
        Parts << QStringLiteral("resolution ") + QString::number(*Options.Resolution);
    if (Options.Mode)
        Parts << QStringLiteral("mode ") + Latin1(ScanModeName(*Options.Mode));
    if (Options.Source)
        Parts << QStringLiteral("source ") + Latin1(PaperSourceName(*Options.Source));
    if (Options.Duplex)
        Parts << QStringLiteral("duplex ") + YesNo(*Options.Duplex);
    if (Options.Review)
        Parts << QStringLiteral("review ") + YesNo(*Options.Review);
    if (Options.BlankPages)
        Parts << QStringLiteral("blankPages ") + Latin1(BlankPagesName(*Options.BlankPages));
    return Parts.join(QStringLiteral(", "));
}

} // namespace vestla
