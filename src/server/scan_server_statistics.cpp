/*
 * Counts requests and accepted scan commands in atomics bumped from HTTP threads, keeping the last
 * call time as epoch milliseconds.
 */
#include "server/scan_server_statistics.h"

namespace vestla {

TScanServerStatistics::TScanServerStatistics() : FStartTime(QDateTime::currentDateTime()) {
}

void TScanServerStatistics::AddCall() {
    ++FTotalCalls;
    FLastCallTime.store(QDateTime::currentMSecsSinceEpoch());
}

void TScanServerStatistics::AddScanCall() {
    ++FScanCalls;
}

QDateTime TScanServerStatistics::LastCallTime() const {
    const qint64 Msecs = FLastCallTime.load();
    // Zero is the unset value, returned as a null QDateTime.
    if (Msecs == 0) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(Msecs, Qt::LocalTime);
}

} // namespace vestla
