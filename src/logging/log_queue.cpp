/*
 * Hands records from many callers to one writer under one mutex: Push adds or counts a drop,
 * TakeAll removes all. ReportWritten and WaitWritten pair up for Flush.
 */
#include "logging/log_queue.h"

#include <utility>

namespace vestla {

TLogQueue::TLogQueue(TLimits Limits) : FLimits(Limits) {
}

bool TLogQueue::Push(TLogRecord&& Record) {
    const std::size_t Bytes = Record.Tag.size() + Record.Text.size();
    {
        std::lock_guard Lock(FLock);
        if (FClosed)
            return false;
        // A record bigger than the byte limit is dropped even when the queue is empty.
        if (FRecords.size() >= FLimits.Records || FBytes + Bytes > FLimits.Bytes) {
            ++FDropped;
            return false;
        }
        FRecords.push_back(std::move(Record));
        FBytes += Bytes;
        ++FAccepted;
    }
    FQueued.notify_one();
    return true;
}

std::uint64_t TLogQueue::TakeDropped() {
    std::lock_guard Lock(FLock);
    return std::exchange(FDropped, 0);
}

void TLogQueue::WaitWritten() {
    std::unique_lock Lock(FLock);
    // Only records accepted before the call count, so later pushes never lengthen the wait.
    const std::uint64_t Target = FAccepted;
    FWritten.wait(Lock, [&] { return FWrittenCount >= Target; });
}

void TLogQueue::Close() {
    {
        std::lock_guard Lock(FLock);
        FClosed = true;
    }
    FQueued.notify_all();
}

TLogQueue::TRecords TLogQueue::TakeAll() {
    std::unique_lock Lock(FLock);
    FQueued.wait(Lock, [&] { return !FRecords.empty() || FClosed; });
    FBytes = 0;
    return std::exchange(FRecords, {});
}

void TLogQueue::ReportWritten(std::size_t Count) {
    {
        std::lock_guard Lock(FLock);
        FWrittenCount += Count;
    }
    FWritten.notify_all();
}

} // namespace vestla
