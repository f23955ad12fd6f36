/*
 * Keeps request and scan-command counts in atomics and the latest request time as epoch
 * milliseconds, readable while other threads update them.
 */
#include "server/scan_server_statics.h"

namespace vestla {

TScanServerStatics::TScanServerStatics() : FStartTime(QDateTime::currentDateTime()) {
}

void TScanServerStatics::AddCall() {
    ++FTotalCalls;
    FLastCallTime.store(QDateTime::currentMSecsSinceEpoch());
}

void TScanServerStatics::AddScanCall() {
    ++FScanCalls;
}

QDateTime TScanServerStatics::LastCallTime() const {
    const qint64 Msecs = FLastCallTime.load();
    // Zero marks no call yet.
    if (Msecs == 0) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(Msecs, Qt::LocalTime);
}

} // namespace vestla
