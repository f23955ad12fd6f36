// The watch that cancels a device call which blocks: on a stop, and on a silent device.
#include "devices/device_watch.h"
#include "devices/reader_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

using namespace std::chrono_literals;

// Far beyond what a loaded machine can stall, so that only the limit under test can fire.
constexpr auto Never = std::chrono::minutes(10);

// Records the cancels.
class TCancelRecorder {
public:
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard Lock(FMutex);
            ++FCount;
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

private:
    std::mutex FMutex;
    std::condition_variable FCancelled;
    int FCount = 0;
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

TEST(DeviceWatch, AStopCancelsABlockedCallAtOnce) {
    TCancelRecorder Cancel;
    std::stop_source Stop;
    TDeviceWatch Watch(Cancel.Callback(), Stop.get_token(), {Never, Never});
    Watch.Starting();
    Stop.request_stop();
    ASSERT_TRUE(Cancel.WaitFor(60s));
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

// A reader thread is cancelled only once it waits in a system call, never while it runs (it
// may be allocating); a thread that stays busy is given up on at the limit.
TEST(ReaderThreads, ANewThreadSettlesWhenItWaitsInTheKernel) {
    const std::vector<pid_t> Before = ProcessThreads();
    std::atomic<pid_t> Id = 0;
    std::atomic<bool> Busy = true;
    std::atomic<bool> End = false;
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    std::jthread Reader([&] {
        Id = static_cast<pid_t>(syscall(SYS_gettid));
        while (Busy) {
        }
        char Byte;
        (void)!read(Pipe[0], &Byte, 1); // waits in the kernel until written
        while (!End) {
        }
    });
    while (Id == 0)
        std::this_thread::yield();
    const std::vector<pid_t> Readers{Id};
    // Sanitizers may start threads of their own too.
    const std::vector<pid_t> New = NewThreads(Before);
    EXPECT_TRUE(std::find(New.begin(), New.end(), Id.load()) != New.end());
    EXPECT_FALSE(WaitForThreadsToSettle(Readers, 100ms)) << "a running thread is not settled";
    Busy = false;
    EXPECT_TRUE(WaitForThreadsToSettle(Readers, 60s));
    (void)!write(Pipe[1], "x", 1);
    End = true;
    Reader.join();
    EXPECT_TRUE(WaitForThreadsToSettle(Readers, 60s)) << "a thread that is gone is settled";
    close(Pipe[0]);
    close(Pipe[1]);
}

} // namespace
} // namespace vestla
