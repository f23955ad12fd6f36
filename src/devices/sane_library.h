#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vestla {

struct TSaneDeviceInfo final {
    std::string SaneName; // "test:0", "epson2:libusb:001:004" (names the port)
    QString DisplayName;  // "Noname frontend-tester virtual device", "... #2"
    QString Type;         // "flatbed scanner", "sheetfed scanner" ...
};

// Option values of one device as it first showed them in this process: name -> raw value.
// SANE keeps values between opens, so a job that does not ask for an option sets this.
using TOptionSnapshot = std::map<std::string, std::vector<char>>;

// Hands a function back to the thread that waits in RunOnSaneThread.
using TPostToCaller = std::function<void(std::function<void()>)>;

// SANE for the whole process: sane_init on first use, sane_exit when the last user lets go.
// Every SANE call runs on the one thread this object owns, so SANE is never entered twice.
class TSaneLibrary final {
public:
    static std::shared_ptr<TSaneLibrary> Get();
    ~TSaneLibrary();
    TSaneLibrary(const TSaneLibrary&) = delete;
    TSaneLibrary& operator=(const TSaneLibrary&) = delete;

    // Runs Task on the SANE thread while the caller's Qt event loop keeps running. Task may
    // send functions back through Post: they run on the caller's thread in order, all
    // before this returns. An exception of Task is rethrown here.
    void RunOnSaneThread(const std::function<void(const TPostToCaller& Post)>& Task);
    // Runs Task on the SANE thread and blocks the caller (destructors).
    void RunBlocking(const std::function<void()>& Task);
    // Queues Task for the SANE thread and returns at once.
    void Post(std::function<void()> Task);

    // The devices of the last discovery; the owner thread's.
    const std::vector<TSaneDeviceInfo>& Devices() const { return FDevices; }
    void SetDevices(std::vector<TSaneDeviceInfo> Devices) { FDevices = std::move(Devices); }

    // SANE thread only.
    TOptionSnapshot& Snapshot(const std::string& SaneName) { return FSnapshots[SaneName]; }

    // While an acquisition event runs, the SANE thread waits for it: a blocking call from
    // inside the event would never end, so it is refused.
    class TEventScope final {
    public:
        explicit TEventScope(TSaneLibrary& Library) : FLibrary(Library) { ++FLibrary.FEventDepth; }
        ~TEventScope() { --FLibrary.FEventDepth; }
        TEventScope(const TEventScope&) = delete;
        TEventScope& operator=(const TEventScope&) = delete;

    private:
        TSaneLibrary& FLibrary;
    };

private:
    TSaneLibrary();
    void ThreadMain();

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FTasks;
    bool FStopping = false;
    std::thread FThread;

    std::vector<TSaneDeviceInfo> FDevices;
    std::map<std::string, TOptionSnapshot> FSnapshots;
    std::atomic<int> FEventDepth = 0;
};

} // namespace vestla
