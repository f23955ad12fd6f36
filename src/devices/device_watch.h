#pragma once

// Private to src/devices: stops a device call that blocks.

#include "devices/device_timeouts.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vestla {

// A stopped job's device call that still blocks this long after the stop is cancelled: a
// healthy device answers sooner, and the acquiring thread then stops by itself.
inline constexpr std::chrono::milliseconds StopGrace{250};

// A reader is given this long at most to settle before it is cancelled anyway
// (WaitForThreadsToSettle): a device must be stoppable.
inline constexpr std::chrono::milliseconds ReaderSettleLimit{1000};

// A reader that has written its frame's last bytes ends within this on a healthy machine; a
// backend whose reader stays longer is let settle instead (TSaneDevice::Read).
inline constexpr std::chrono::milliseconds ReaderEndLimit{100};

// Watches one acquisition from a thread of its own and calls Cancel (sane_cancel, which SANE
// allows from any thread while another blocks in the device) when the job asks to stop
// while a device call blocks, or when the device has sent nothing within its time limit. The
// acquiring thread tells it when a device call that may block begins and when data arrives.
//
// Threads: Starting, Waiting, Received and Idle from the acquiring thread only;
// Cancel runs on the watch's thread. The destructor joins it; Cancel is never called after.
class TDeviceWatch final {
public:
    TDeviceWatch(std::function<void()> Cancel, std::stop_token Stop, TDeviceTimeouts Limits);
    ~TDeviceWatch();
    TDeviceWatch(const TDeviceWatch&) = delete;
    TDeviceWatch& operator=(const TDeviceWatch&) = delete;

    // A page starts (sane_start follows): its reader starts now, and the device has until
    // the first-data limit to send the page's first block.
    void Starting();
    // A device call follows that waits for data.
    void Waiting();
    // Data arrived: from now on the gap limit runs.
    void Received();
    // No device call runs (the page is handed on): no limit runs.
    void Idle();
    // The device sent nothing within its limit and was cancelled.
    bool TimedOut() const;

private:
    using TClock = std::chrono::steady_clock;
    void Run(std::stop_token Ending);
    // Under FMutex: when the device must have sent something; max while no call blocks.
    TClock::time_point Deadline() const;
    void Change(bool Blocking);

    std::function<void()> FCancel;
    std::stop_token FStop;
    const TDeviceTimeouts FLimits;

    mutable std::mutex FMutex;
    std::condition_variable_any FWake;
    TClock::time_point FStarted;  // the last sane_start
    TClock::time_point FLastData; // the last data of this page, or its start
    bool FDataSeen = false;       // the page has sent data
    bool FBlocking = false;       // a device call that waits for data runs
    unsigned FChanges = 0;        // wakes the watch when the calls change
    bool FTimedOut = false;
    // The watch's own: when it first saw the stop.
    bool FStopSeen = false;
    TClock::time_point FStoppedAt;

    std::jthread FThread; // last: it uses everything above
};

} // namespace vestla
