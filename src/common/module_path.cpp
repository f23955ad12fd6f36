#include "common/module_path.h"

#include <climits>
#include <unistd.h>

namespace vestla {

QString GetModulePath() {
    char Buffer[PATH_MAX] = {};
    const ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
    return Length > 0 ? QString::fromLocal8Bit(Buffer, Length) : QString();
}

} // namespace vestla
