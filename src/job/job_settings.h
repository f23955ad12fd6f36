#pragma once

#include "common/scan_options.h"
#include "prefs/preferences.h"

#include <QString>
#include <optional>

namespace vestla {

// How sensitive "blankPages": "remove" is when the user's own setting never leaves pages out
// (IsBlankPage: a quarter of a percent of the page inked).
inline constexpr int PageAskedBlankSensitivity = 50;

// The settings one scan job uses: the user's, with what the page asked for over them. Made
// once at the job's start, so a change in the settings dialog meanwhile does not split a job.
struct TJobSettings final {
    int Resolution = 0;
    // The resolution goes to the device (the user may keep it from a driver that fails
    // with it; a page that asks for one sends it).
    bool SendResolution = true;
    int PixelType = 2; // 0 black and white, 1 grey, 2 colour
    // True: the feeder, false: the glass; none: the device's own choice.
    std::optional<bool> Feeder;
    bool Duplex = false;
    bool Review = false;
    int BlankSensitivity = 0; // 0: no page is left out
    int SaveBitsPerPixel = 24; // 0 grey JPEG pages, more colour (TJpegSettings::FromPrefs)
    // What the page asked for and got (empty when nothing).
    TScanOptions Asked;
};

TJobSettings JobSettings(IPreferences& Prefs, const TScanOptions& Asked);

// What the page asked for, in Icelandic for the user and the log ("150 punktar á tommu,
// grátóna, úr arkamatara, báðum megin"); empty when nothing.
QString ScanOptionsText(const TScanOptions& Options);

} // namespace vestla
