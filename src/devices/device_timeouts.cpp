/*
 * Both limits change only when the variable parses as an integer above zero; "0" or "abc" keeps
 * the defaults.
 */
#include "devices/device_timeouts.h"

#include <QtGlobal>

namespace vestla {

TDeviceTimeouts DeviceTimeoutsFromEnvironment() {
    TDeviceTimeouts Timeouts;
    bool Valid = false;
    const int Seconds = qEnvironmentVariableIntValue("VESTLA_SCANNER_TIMEOUT_SECONDS", &Valid);
    if (Valid && Seconds > 0)
        Timeouts.FirstData = Timeouts.DataGap = std::chrono::seconds(Seconds);
    return Timeouts;
}

} // namespace vestla
