#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>
#include <vector>

namespace vestla {

// The colours of a scan, as a page names them: "color", "gray", "bw".
enum class TScanMode { Color, Gray, BlackWhite };
// Where the paper is read from: "auto" (the device's own choice), "feeder", "flatbed".
enum class TPaperSource { Auto, Feeder, Flatbed };
// What becomes of pages with next to no ink: "keep", "remove".
enum class TBlankPages { Keep, Remove };

// The resolutions a page may ask for, in dots per inch.
inline constexpr int LowestAskedResolution = 50;
inline constexpr int HighestAskedResolution = 1200;

// What a page asked of one job beyond the four members every command has. A member left
// out takes the user's setting; nothing of it is ever stored.
struct TScanOptions final {
    std::optional<int> Resolution;
    std::optional<TScanMode> Mode;
    std::optional<TPaperSource> Source;
    std::optional<bool> Duplex;
    std::optional<bool> Review;
    std::optional<TBlankPages> BlankPages;

    bool Any() const {
        return Resolution || Mode || Source || Duplex || Review || BlankPages;
    }
};

// What the job actually scanned with, as the device took it.
struct TAppliedOptions final {
    int Resolution = 0; // 0 when the device has no resolution to tell
    TScanMode Mode = TScanMode::Color;
    TPaperSource Source = TPaperSource::Auto;
    bool Duplex = false;

    bool operator==(const TAppliedOptions&) const = default;
};

inline std::string_view ScanModeName(TScanMode Mode) {
    switch (Mode) {
    case TScanMode::Color:
        return "color";
    case TScanMode::Gray:
        return "gray";
    case TScanMode::BlackWhite:
        return "bw";
    }
    return "color";
}

inline std::string_view PaperSourceName(TPaperSource Source) {
    switch (Source) {
    case TPaperSource::Auto:
        return "auto";
    case TPaperSource::Feeder:
        return "feeder";
    case TPaperSource::Flatbed:
        return "flatbed";
    }
    return "auto";
}

inline std::string_view BlankPagesName(TBlankPages Pages) {
    return Pages == TBlankPages::Remove ? "remove" : "keep";
}

// What one scanner can do, as GET /scanners tells a trusted page. The name is the one the
// user sees in the chooser (maker and model, or the network scanner's own name); nothing else
// of the machine (no address, no bus, no backend) is in it.
struct TScannerCapabilities final {
    QString Name;
    bool Network = false; // reached over the network (kind "network"), else "scanner"
    std::vector<TPaperSource> Sources; // Feeder and Flatbed as the device has them
    std::vector<TScanMode> Modes;
    // The resolutions it offers (a range's usual steps within it), lowest first.
    std::vector<int> Resolutions;
    bool Duplex = false;
};

// The scanners as last found, for pages to read. Any thread; never waits for a device.
class IScannerDirectory {
public:
    virtual ~IScannerDirectory() = default;
    // The list last found (empty before the first search ends) and whether one was ever
    // made; asks for a new search in the background when the list is older than its limit.
    virtual std::vector<TScannerCapabilities> KnownScanners(bool& Searched) = 0;
};

} // namespace vestla
