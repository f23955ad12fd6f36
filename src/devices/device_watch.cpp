#include "devices/device_watch.h"

#include <algorithm>

namespace vestla {

TDeviceWatch::TDeviceWatch(std::function<void()> Cancel, std::stop_token Stop,
                           TDeviceTimeouts Limits)
    : FCancel(std::move(Cancel)), FStop(std::move(Stop)), FLimits(Limits), FStarted(TClock::now()),
      FLastData(FStarted), FThread([this](std::stop_token Ending) { Run(std::move(Ending)); }) {
}

TDeviceWatch::~TDeviceWatch() {
    FThread.request_stop();
}

void TDeviceWatch::Change(bool Blocking) {
    {
        std::lock_guard Lock(FMutex);
        FBlocking = Blocking;
        ++FChanges;
    }
    FWake.notify_all();
}

void TDeviceWatch::Starting() {
    {
        std::lock_guard Lock(FMutex);
        FStarted = FLastData = TClock::now();
        FDataSeen = false;
    }
    Change(true);
}

void TDeviceWatch::Waiting() {
    Change(true);
}

void TDeviceWatch::Received() {
    std::lock_guard Lock(FMutex);
    FLastData = TClock::now();
    FDataSeen = true;
}

void TDeviceWatch::Idle() {
    Change(false);
}

bool TDeviceWatch::TimedOut() const {
    std::lock_guard Lock(FMutex);
    return FTimedOut;
}

TDeviceWatch::TClock::time_point TDeviceWatch::Deadline() const {
    if (!FBlocking)
        return TClock::time_point::max();
    return FLastData + (FDataSeen ? FLimits.DataGap : FLimits.FirstData);
}

void TDeviceWatch::Run(std::stop_token Ending) {
    // Wakes this thread when the job asks to stop. Made before the lock is taken, so that
    // it is gone only after the lock is let go: its end waits for a call in progress.
    const std::stop_callback OnStop(FStop, [this] {
        std::lock_guard Woken(FMutex);
        ++FChanges;
        FWake.notify_all();
    });
    std::unique_lock Lock(FMutex);
    while (!Ending.stop_requested()) {
        const bool Stopping = FStop.stop_requested();
        if (Stopping && !FStopSeen) {
            FStopSeen = true;
            FStoppedAt = TClock::now();
        }
        // A call that does not block needs no cancel: the acquiring thread sees the stop.
        const TClock::time_point Until =
            Stopping && FBlocking ? std::min(FStoppedAt + StopGrace, Deadline()) : Deadline();
        if (TClock::now() >= Until) {
            FTimedOut = !Stopping;
            Lock.unlock();
            FCancel();
            return;
        }
        const unsigned Seen = FChanges;
        FWake.wait_until(Lock, Ending, Until, [&] { return FChanges != Seen; });
    }
}

} // namespace vestla
