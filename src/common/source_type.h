#pragma once

namespace vestla {

// What a scan's pages come from. Each value is the code the preferences store for it
// (ScanSourceType), so the numbers never change: 0 to 3 are the device kinds of the acquisition
// API the saved preferences were first written with (0 its TWAIN sources, which are this
// platform's scanners), 32002 (ScanSourceFile) is files picked from disk, -1 means no source
// is saved.
enum class TSourceType : int {
    NotSaved = -1,
    Scanner = 0,
    // Device kinds of Windows alone. Preferences written there may hold them; here a device
    // saved under them is one of the scanners (ListedSourceType).
    WIA = 1,
    DCIM = 2,
    None = 3,
    File = 32002,
    // A stored code no type has (a hand edit, another program's value).
    Unknown = 32003,
};

// The type a stored code stands for; Unknown for any code that names none.
constexpr TSourceType SourceTypeFromCode(int Code) {
    switch (static_cast<TSourceType>(Code)) {
    case TSourceType::NotSaved:
    case TSourceType::Scanner:
    case TSourceType::WIA:
    case TSourceType::DCIM:
    case TSourceType::None:
    case TSourceType::File:
        return static_cast<TSourceType>(Code);
    case TSourceType::Unknown:
        break;
    }
    return TSourceType::Unknown;
}

// The type a saved source is listed under here: a device of the kinds only Windows has is one
// of the scanners; every other type stays as it is.
constexpr TSourceType ListedSourceType(TSourceType Saved) {
    return Saved == TSourceType::WIA || Saved == TSourceType::DCIM ? TSourceType::Scanner : Saved;
}

// The code the preferences store for Type.
constexpr int SourceTypeCode(TSourceType Type) {
    return static_cast<int>(Type);
}

} // namespace vestla
