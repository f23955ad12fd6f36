#pragma once

#include "logging/log_record.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vestla {

// The queue between the callers and the one writer thread. A caller never waits for room: a
// record that does not fit is dropped and counted, and the writer reports the count.
class TLogQueue final {
public:
    struct TLimits {
        std::size_t Records;
        std::size_t Bytes; // of tag and text together
    };
    using TRecords = std::deque<TLogRecord>;

    explicit TLogQueue(TLimits Limits);
    TLogQueue(const TLogQueue&) = delete;
    TLogQueue& operator=(const TLogQueue&) = delete;

    // False when Record was dropped: the queue is full (counted) or closed.
    bool Push(TLogRecord&& Record);
    // Records dropped because the queue was full since the last call.
    std::uint64_t TakeDropped();
    // Waits until every record queued before the call has been reported written.
    void WaitWritten();
    // No record is taken any more; what is queued can still be taken.
    void Close();

    // The writer's side. Waits for records and takes all of them; empty only once the queue is
    // closed and nothing is left.
    TRecords TakeAll();
    // Count of the records taken have been written.
    void ReportWritten(std::size_t Count);

private:
    const TLimits FLimits;
    std::mutex FLock;
    std::condition_variable FQueued;
    std::condition_variable FWritten;
    TRecords FRecords;
    std::size_t FBytes = 0;
    bool FClosed = false;
    std::uint64_t FDropped = 0;
    std::uint64_t FAccepted = 0;
    std::uint64_t FWrittenCount = 0;
};

} // namespace vestla
