#pragma once

#include <chrono>

namespace vestla {

// How long a device may send nothing before the job gives up on it. A page starts only when
// the lamp is warm, and a network scanner sends a page only once it has scanned and encoded
// all of it: a slow device at 600 dpi needs a few minutes for its first byte. Once data flows
// it comes in steady blocks, so a long gap then means the device is gone.
struct TDeviceTimeouts final {
    std::chrono::milliseconds FirstData{std::chrono::minutes(3)};
    std::chrono::milliseconds DataGap{std::chrono::seconds(60)};
};

// The limits above, or for tests that drive a silent device, both limits set to the whole
// seconds in VESTLA_SCANNER_TIMEOUT_SECONDS.
TDeviceTimeouts DeviceTimeoutsFromEnvironment();

} // namespace vestla
