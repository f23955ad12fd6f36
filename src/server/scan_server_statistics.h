#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <atomic>

namespace vestla {

// Running figures of the command server, kept for the status window. The counters are
// changed from the HTTP threads and read on the main thread; they serve display only.
class TScanServerStatistics final {
public:
    TScanServerStatistics();
    TScanServerStatistics(const TScanServerStatistics&) = delete;
    TScanServerStatistics& operator=(const TScanServerStatistics&) = delete;

    // One more request, of any method; the last call time becomes now.
    void AddCall();
    // One more accepted scan command.
    void AddScanCall();

    qint64 TotalCalls() const { return FTotalCalls.load(); }
    // Local time of construction.
    QDateTime StartTime() const { return FStartTime; }
    // Local time of the latest request; a null QDateTime before the first one.
    QDateTime LastCallTime() const;
    qint64 ScanCalls() const { return FScanCalls.load(); }

private:
    std::atomic<qint64> FScanCalls{0};
    std::atomic<qint64> FTotalCalls{0};
    const QDateTime FStartTime;
    // Milliseconds since the epoch; 0 while unset (QDateTime itself is not atomic).
    std::atomic<qint64> FLastCallTime{0};
};

} // namespace vestla
