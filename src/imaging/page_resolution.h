#pragma once

namespace vestla {

// The resolution a page was scanned or stored at, in dots per inch; 0 when unknown.
struct TResolution {
    int X = 0;
    int Y = 0;

    bool Known() const { return X > 0 && Y > 0; }
    bool operator==(const TResolution&) const = default;
};

} // namespace vestla
