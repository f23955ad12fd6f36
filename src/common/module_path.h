#pragma once

#include <QString>

namespace vestla {

// Full path of the running program file; empty when the system cannot tell.
QString GetModulePath();

} // namespace vestla
