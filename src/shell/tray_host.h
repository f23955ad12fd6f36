#pragma once

#include "logging/log_writer.h"

namespace vestla {

// Warns in the log (LogTag::Main) when the desktop has no tray to hold the program's icon: the
// program then keeps serving scan commands, but the user sees nothing of it until a job
// runs. Main thread, after the application object exists.
void WarnWhenNoTrayHost(ILogWriter& Log);

} // namespace vestla
