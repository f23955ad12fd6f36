#include "devices/sane_scan_devices.h"

#include "common/errors.h"
#include "devices/sane_batch.h"
#include "devices/sane_device.h"
#include "devices/sane_library.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace vestla {

namespace {

// Backends stop their reader thread with an asynchronous cancel in sane_cancel. That is
// safe while the reader waits in a system call, but a reader cancelled while it still
// allocates (a device that fails as soon as it starts) dies holding the allocator's lock,
// and the next allocation anywhere in the process hangs. After a failure the reader is
// given the time to reach its first wait before the scan is cancelled.
void LetReaderSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Refuses a second blocking call while one runs on this object (its event loop spins).
class TBusyGuard final {
public:
    explicit TBusyGuard(bool& Busy) : FBusy(Busy) {
        if (FBusy)
            throw std::logic_error("scan device call while another one runs");
        FBusy = true;
    }
    ~TBusyGuard() { FBusy = false; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& FBusy;
};

// The SANE thread waits here until the owner thread has handled the page it sent, so
// at most one page is held, and options set in a page event apply from the next page.
class TPageGate final {
public:
    void Close() {
        std::lock_guard Lock(FMutex);
        FOpen = false;
    }
    void Open() {
        {
            std::lock_guard Lock(FMutex);
            FOpen = true;
        }
        FChanged.notify_one();
    }
    void WaitOpen() {
        std::unique_lock Lock(FMutex);
        FChanged.wait(Lock, [this] { return FOpen; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = true;
};

TModeRequest ModeRequest(const TAcquireParams& Acquire, const TTwainParams& Twain) {
    // The TWAIN pixel type is set after the unified one, so it wins when it means a mode.
    switch (Twain.PixelType) {
    case 0:
        return TModeRequest::BlackWhite;
    case 1:
        return TModeRequest::Gray;
    case 2:
        return TModeRequest::Color;
    }
    switch (Acquire.PixelType) {
    case 0:
        return TModeRequest::BlackWhite;
    case 1:
    case 2:
        return TModeRequest::Gray;
    case 3:
    case 4:
        return TModeRequest::Color;
    }
    return TModeRequest::Keep;
}

QString ExceptionText(std::exception_ptr Exception) {
    try {
        std::rethrow_exception(Exception);
    } catch (const std::exception& Error) {
        return QString::fromUtf8(Error.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace

TSaneScanDevices::TSaneScanDevices()
    : FLibrary(TSaneLibrary::Get()), FDevice(std::make_unique<TSaneDevice>(FTrace)) {
}

TSaneScanDevices::~TSaneScanDevices() {
    // sane_close belongs on the SANE thread; no event loop may run inside a destructor. A
    // closed device needs no SANE call (and the SANE thread may be busy with another job).
    if (FDevice->IsOpen())
        FLibrary->RunBlocking([this] { FDevice.reset(); });
}

void TSaneScanDevices::RefreshDevices() {
    TBusyGuard Busy(FBusy);
    std::vector<TSaneDeviceInfo> Devices;
    FLibrary->RunOnSaneThread([&](const TPostToCaller&) { Devices = DiscoverSaneDevices(FTrace); });
    FLibrary->SetDevices(std::move(Devices));
}

QStringList TSaneScanDevices::SourceNames(TScanApi Api) const {
    QStringList Names;
    if (Api != TScanApi::Twain) // no WIA or camera devices on this platform
        return Names;
    for (const TSaneDeviceInfo& Device : FLibrary->Devices())
        Names.append(Device.DisplayName);
    return Names;
}

bool TSaneScanDevices::SetSource(TScanApi Api, const QString& Name) {
    FSelected = {};
    FSelectedSaneName.clear();
    FSelectedSheetFed = false;
    if (Api != TScanApi::Twain)
        return false;
    for (const TSaneDeviceInfo& Device : FLibrary->Devices()) {
        if (Device.DisplayName == Name) {
            FSelected = {TScanApi::Twain, Name};
            FSelectedSaneName = Device.SaneName;
            FSelectedSheetFed =
                Device.Type.contains(QLatin1String("sheetfed"), Qt::CaseInsensitive);
            return true;
        }
    }
    return false;
}

TSelectedSource TSaneScanDevices::SelectedSource() const {
    return FSelected;
}

void TSaneScanDevices::SetBackendOption(const QString& Name, const QString& Value) {
    std::lock_guard Lock(FBackendOptionsMutex);
    const std::string Key = Name.toStdString();
    auto It = std::find_if(FBackendOptions.begin(), FBackendOptions.end(),
                           [&](const auto& Option) { return Option.first == Key; });
    if (It != FBackendOptions.end())
        It->second = Value;
    else
        FBackendOptions.emplace_back(Key, Value);
    ++FBackendOptionsVersion;
}

void TSaneScanDevices::ClearBackendOptions() {
    std::lock_guard Lock(FBackendOptionsMutex);
    FBackendOptions.clear();
    ++FBackendOptionsVersion;
}

std::pair<TBackendOptions, int> TSaneScanDevices::BackendOptions() const {
    std::lock_guard Lock(FBackendOptionsMutex);
    return {FBackendOptions, FBackendOptionsVersion};
}

TSaneJob TSaneScanDevices::MakeJob() const {
    TSaneJob Job;
    Job.SaneName = FSelectedSaneName;
    Job.SheetFed = FSelectedSheetFed;
    if (FAcquireParams.XResolution > 0)
        Job.XResolution = FAcquireParams.XResolution;
    if (FAcquireParams.YResolution > 0)
        Job.YResolution = FAcquireParams.YResolution;
    Job.Mode = ModeRequest(FAcquireParams, FTwainParams);
    Job.Feeder = FAcquireParams.FeederEnabled;
    Job.Duplex = FAcquireParams.DuplexEnabled;
    Job.AutoFeed = FAcquireParams.AutoFeed;
    std::tie(Job.BackendOptions, Job.BackendOptionsVersion) = BackendOptions();
    return Job;
}

void TSaneScanDevices::Update() {
    TBusyGuard Busy(FBusy);
    if (FSelected.Api != TScanApi::Twain)
        throw EVestlaError(QStringLiteral("Enginn skanni valin."));
    const TSaneJob Job = MakeJob();
    SANE_Status OpenStatus = SANE_STATUS_GOOD;
    TDeviceSettings Settings;
    FLibrary->RunOnSaneThread([&](const TPostToCaller&) {
        if (FDevice->Name() != Job.SaneName)
            OpenStatus = FDevice->Open(Job.SaneName);
        if (OpenStatus == SANE_STATUS_GOOD)
            Settings = ApplyJob(*FDevice, Job, FLibrary->Snapshot(Job.SaneName));
    });
    if (OpenStatus != SANE_STATUS_GOOD) {
        throw EVestlaError(QStringLiteral("Gat ekki opnað skanna: %1 (%2)")
                               .arg(FSelected.Name, QString::fromUtf8(sane_strstatus(OpenStatus))));
    }
    FDeviceSettings = Settings;
}

TAcquireResult TSaneScanDevices::Acquire() {
    TBusyGuard Busy(FBusy);
    TAcquireResult Result;
    std::atomic<bool> Cancel = false;
    // Owner thread: a failure ends the batch; the first one is the one reported.
    const auto Fail = [&](const QString& Error) {
        if (Result.Error.isEmpty())
            Result.Error = Error;
        Cancel = true;
    };
    // Owner thread: runs one event; an exception from it ends the batch.
    const auto RunEvent = [&](const auto& Event) {
        try {
            TSaneLibrary::TEventScope Scope(*FLibrary);
            Event();
        } catch (...) {
            Fail(ExceptionText(std::current_exception()));
        }
    };

    if (FSelected.Api != TScanApi::Twain) {
        Result.Error = QStringLiteral("no device selected");
        RunEvent([&] {
            if (FEvents.OnFinishWork)
                FEvents.OnFinishWork();
        });
        return Result;
    }

    const TSaneJob Job = MakeJob();
    TPageGate Gate;
    FLibrary->RunOnSaneThread([&](const TPostToCaller& Post) {
        const auto PostFailure = [&](QString Error) {
            Post([&, Error] { Fail(Error); });
        };
        SANE_Status Status = SANE_STATUS_GOOD;
        if (FDevice->Name() != Job.SaneName)
            Status = FDevice->Open(Job.SaneName);
        if (Status == SANE_STATUS_GOOD) {
            TOptionSnapshot& Snapshot = FLibrary->Snapshot(Job.SaneName);
            const TDeviceSettings Settings = ApplyJob(*FDevice, Job, Snapshot);
            Post([&, Settings] { FDeviceSettings = Settings; });
            const int DpiX = static_cast<int>(std::lround(Settings.XResolution));
            const int DpiY = static_cast<int>(std::lround(Settings.YResolution));
            int OptionsVersion = Job.BackendOptionsVersion;
            while (!Cancel) {
                if (const auto [Options, Version] = BackendOptions(); Version != OptionsVersion) {
                    ApplyBackendOptions(*FDevice, Options, Snapshot);
                    OptionsVersion = Version;
                }
                TPageOutcome Page = ReadPage(
                    *FDevice,
                    [&](int Percent) {
                        Post([&, Percent] {
                            if (!Cancel && FEvents.OnProgress)
                                RunEvent([&] { FEvents.OnProgress(Percent); });
                        });
                    },
                    Cancel);
                if (Page.Kind == TPageOutcome::TKind::NoMorePages)
                    break;
                if (Page.Kind == TPageOutcome::TKind::Failed) {
                    PostFailure(Page.Error);
                    LetReaderSettle();
                    break;
                }
                Gate.Close();
                Post([&, DpiX, DpiY, Image = std::move(Page.Image)]() mutable {
                    if (!Cancel) {
                        ++Result.Pages;
                        if (FEvents.OnAcquireBitmap)
                            RunEvent([&] { FEvents.OnAcquireBitmap(Image, DpiX, DpiY); });
                    }
                    Gate.Open();
                });
                Gate.WaitOpen();
                if (!Settings.FeederEnabled) // a flatbed gives one page per acquisition
                    break;
            }
            FDevice->Cancel();
            FDevice->Close();
            Post([&] {
                if (FEvents.OnAcquireClose)
                    RunEvent([&] { FEvents.OnAcquireClose(); });
            });
        } else {
            PostFailure(QStringLiteral("sane_open: ") + QString::fromUtf8(sane_strstatus(Status)));
        }
        Post([&] {
            if (FEvents.OnFinishWork)
                RunEvent([&] { FEvents.OnFinishWork(); });
        });
    });
    return Result;
}

} // namespace vestla
