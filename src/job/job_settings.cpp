/*
 * Turns what a web page asked for and the stored preferences into one job's settings, and words
 * the asked options for the consent question. In JobSettings each option the page asked for wins
 * over the matching preference, and a preference fills in where nothing was asked. ScanOptionsText
 * writes only the options that were asked.
 */
#include "job/job_settings.h"

#include <QStringList>

namespace vestla {
namespace {

// 0, 1 and 2 are the pixel type codes for black-and-white, grey and colour; a value outside the
// enum falls through to 2, colour.
int PixelTypeOf(TScanMode Mode) {
    switch (Mode) {
    case TScanMode::BlackWhite:
        return 0;
    case TScanMode::Gray:
        return 1;
    case TScanMode::Color:
        return 2;
    }
    return 2;
}

} // namespace

TJobSettings JobSettings(IPreferences& Prefs, const TScanOptions& Asked) {
    TJobSettings Settings;
    Settings.Asked = Asked;
    Settings.Resolution = Asked.Resolution.value_or(Prefs.GetResolution());
    // A resolution the page asked for is always sent, even when the preference says not to send
    // one.
    Settings.SendResolution = Asked.Resolution || !Prefs.GetDoNotSendResolution();
    Settings.PixelType = Asked.Mode ? PixelTypeOf(*Asked.Mode) : Prefs.GetPixelType();
    // The preference gives a feeder only when it is exactly 1. A page's Source overrides it: Auto
    // gives an empty value so the device uses its own default source, Feeder gives true and
    // Flatbed gives false.
    Settings.Feeder = Prefs.GetTwainAutoFeed() == 1;
    if (Asked.Source)
        Settings.Feeder = *Asked.Source == TPaperSource::Auto
                              ? std::nullopt
                              : std::optional<bool>(*Asked.Source == TPaperSource::Feeder);
    Settings.Duplex = Asked.Duplex.value_or(Prefs.GetDuplex() == 1);
    Settings.Review = Asked.Review.value_or(Prefs.GetReviewPages());
    Settings.BlankSensitivity = Prefs.GetSkipBlankPages();
    // Keep turns blank-page removal off. Remove uses the user's sensitivity when it is above 0
    // (e.g. 5 stays 5) and PageAskedBlankSensitivity otherwise.
    if (Asked.BlankPages == TBlankPages::Keep)
        Settings.BlankSensitivity = 0;
    else if (Asked.BlankPages == TBlankPages::Remove && Settings.BlankSensitivity <= 0)
        Settings.BlankSensitivity = PageAskedBlankSensitivity;
    // A page that asks for colour gets colour pages and one that asks for grey grey pages,
    // whatever the user stores pages as.
    Settings.SaveBitsPerPixel = Asked.Mode == TScanMode::Color  ? 24
                                : Asked.Mode == TScanMode::Gray ? 0
                                                                : Prefs.GetSaveBitsPerPixel();
    return Settings;
}

// Options appear in a fixed order and unset ones are left out, so nothing asked gives an empty
// string, which ConsentQuestion treats as no request.
QString ScanOptionsText(const TScanOptions& Options) {
    QStringList Parts;
    if (Options.Resolution)
        Parts << QStringLiteral("%1 punktar á tommu").arg(*Options.Resolution);
    if (Options.Mode) {
        switch (*Options.Mode) {
        case TScanMode::Color:
            Parts << QStringLiteral("í lit");
            break;
        case TScanMode::Gray:
            Parts << QStringLiteral("grátóna");
            break;
        case TScanMode::BlackWhite:
            Parts << QStringLiteral("svart-hvítt");
            break;
        }
    }
    if (Options.Source) {
        switch (*Options.Source) {
        case TPaperSource::Auto:
            Parts << QStringLiteral("úr arkamatara eða af gleri eftir skanna");
            break;
        case TPaperSource::Feeder:
            Parts << QStringLiteral("úr arkamatara");
            break;
        case TPaperSource::Flatbed:
            Parts << QStringLiteral("af glerinu");
            break;
        }
    }
    if (Options.Duplex)
        Parts << (*Options.Duplex ? QStringLiteral("báðum megin") : QStringLiteral("öðrum megin"));
    if (Options.Review)
        Parts << (*Options.Review ? QStringLiteral("síður skoðaðar áður en sent er")
                                  : QStringLiteral("síður sendar án yfirferðar"));
    if (Options.BlankPages)
        Parts << (*Options.BlankPages == TBlankPages::Remove ? QStringLiteral("auðum síðum sleppt")
                                                             : QStringLiteral("auðar síður með"));
    return Parts.join(QStringLiteral(", "));
}

} // namespace vestla
