#pragma once

#include <cstdint>

namespace vestla {

// Icelandic counts agree in the singular with numbers ending in 1 but not in 11: "1 síða",
// "21 síða", "11 síður", "2 síður".
constexpr bool TakesSingular(std::uint64_t Count) {
    return Count % 10 == 1 && Count % 100 != 11;
}

} // namespace vestla
