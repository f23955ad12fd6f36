// The watch that cancels a device call which blocks: on a stop, and on a silent device.
#include "devices/device_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vestla {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Far beyond what a loaded machine can stall, so that only the limit under test can fire.
constexpr auto Never = std::chrono::minutes(10);

// Records the cancel and when it came.
class TCancelRecorder {
public:
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard Lock(FMutex);
            ++FCount;
            FWhen = TClock::now();
            FCancelled.notify_all();
        };
    }
    // True once cancelled, waiting up to Wait.
    bool WaitFor(std::chrono::milliseconds Wait) {
        std::unique_lock Lock(FMutex);
        return FCancelled.wait_for(Lock, Wait, [this] { return FCount > 0; });
    }
    int Count() {
        std::lock_guard Lock(FMutex);
        return FCount;
    }
    TClock::time_point When() {
        std::lock_guard Lock(FMutex);
        return FWhen;
    }

private:
    std::mutex FMutex;
    std::condition_variable FCancelled;
    int FCount = 0;
    TClock::time_point FWhen;
};

TEST(DeviceWatch, ASilentDeviceIsCancelledAtItsLimit) {
    struct Case {
        const char* Row;
        TDeviceTimeouts Limits;
        bool DataFirst; // the page sent something before it went silent
    };
    const Case Cases[] = {
        {"nothing since the page started", {.FirstData = 50ms, .DataGap = Never}, false},
        {"nothing since the last data", {.FirstData = Never, .DataGap = 50ms}, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Row);
        TCancelRecorder Cancel;
        TDeviceWatch Watch(Cancel.Callback(), {}, C.Limits);
        Watch.Starting();
        if (C.DataFirst) {
            Watch.Received();
            Watch.Waiting();
        }
        ASSERT_TRUE(Cancel.WaitFor(60s));
        EXPECT_TRUE(Watch.TimedOut());
    }
}

TEST(DeviceWatch, AStopCancelsABlockedCallOnceTheReaderHasSettled) {
    TCancelRecorder Cancel;
    std::stop_source Stop;
    TDeviceWatch Watch(Cancel.Callback(), Stop.get_token(), {Never, Never});
    const auto Started = TClock::now();
    Watch.Starting();
    Stop.request_stop();
    ASSERT_TRUE(Cancel.WaitFor(60s));
    EXPECT_GE(Cancel.When() - Started, ReaderSettleTime);
    EXPECT_FALSE(Watch.TimedOut());
    EXPECT_EQ(Cancel.Count(), 1);
}

TEST(DeviceWatch, NothingIsCancelledWhileNoCallBlocksOrDataFlows) {
    {
        SCOPED_TRACE("idle, then a stop: the acquiring thread sees the stop itself");
        TCancelRecorder Cancel;
        std::stop_source Stop;
        TDeviceWatch Watch(Cancel.Callback(), Stop.get_token(), {1ms, 1ms});
        EXPECT_FALSE(Cancel.WaitFor(300ms));
        Stop.request_stop();
        EXPECT_FALSE(Cancel.WaitFor(300ms));
    }
    {
        SCOPED_TRACE("data within the gap limit");
        TCancelRecorder Cancel;
        TDeviceWatch Watch(Cancel.Callback(), {}, {.FirstData = Never, .DataGap = 30s});
        Watch.Starting();
        for (int Block = 0; Block < 30; ++Block) {
            Watch.Waiting();
            std::this_thread::sleep_for(10ms);
            Watch.Received();
        }
        Watch.Idle();
        EXPECT_EQ(Cancel.Count(), 0);
        EXPECT_FALSE(Watch.TimedOut());
    }
}

} // namespace
} // namespace vestla
