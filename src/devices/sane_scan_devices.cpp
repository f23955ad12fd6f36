/*
 * Drives SANE scanners behind IScanDevices. RefreshDevices fills FDevices, SelectScanner records
 * one of them by display name, and MakeJob turns the acquire and driver parameters and the backend
 * options into a TSaneJob. Update and Acquire open the selected device only when FDevice holds
 * another name, then apply that job; Acquire then reads pages in a loop, raising the events, and
 * after a successful open ends with the device cancelled and closed. Each call that touches SANE
 * holds the lock from FLibrary->Use(), and TBusyGuard refuses such calls from inside an
 * acquisition event. Backend options sit under their own mutex with a version counter, so a
 * running acquisition can see changes between pages.
 */
#include "devices/sane_scan_devices.h"

#include "common/errors.h"
#include "common/exception_text.h"
#include "common/on_exit.h"
#include "devices/black_white.h"
#include "devices/device_fault.h"
#include "devices/device_names.h"
#include "devices/device_watch.h"
#include "devices/sane_batch.h"
#include "devices/sane_device.h"
#include "devices/sane_library.h"
#include "sources/source_types.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace vestla {

namespace {

// Refuses a device call from inside an acquisition event of the same object.
class TBusyGuard final {
public:
    // Sets the flag for the guard's lifetime; when the flag is already set it throws before
    // touching it, and a constructor that throws runs no destructor, so the outer call's flag
    // stays set.
    explicit TBusyGuard(bool& Busy) : FBusy(Busy) {
        if (FBusy)
            throw std::logic_error("scan device call from inside an acquisition event");
        FBusy = true;
    }
    ~TBusyGuard() { FBusy = false; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& FBusy;
};

// Driver codes 0 to 2 decide the mode outright; any other driver code, -1 included, falls through
// to the unified code. For example, driver -1 with unified 2 (grey 16) gives Gray, and driver 2
// with unified 0 gives Color.
TModeRequest ModeRequest(const TAcquireParams& Acquire, const TDriverParams& Driver) {
    // The driver's pixel type is set after the unified one, so it wins when it means a mode.
    switch (Driver.PixelType) {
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
    // Unified -1, or any code outside 0 to 4, leaves the device's own mode.
    return TModeRequest::Keep;
}

// A case-insensitive substring test on the SANE type text, so any type that contains "sheetfed"
// counts.
bool IsSheetFed(const TSaneDeviceInfo& Device) {
    return Device.Type.contains(QLatin1String("sheetfed"), Qt::CaseInsensitive);
}

// The chooser's rule (ScannerKindOf) on the listed name, and on the SANE name, whose backend
// also tells a network scanner listed without an address (through SANE's net backend).
bool IsNetworkDevice(const TSaneDeviceInfo& Device) {
    return ScannerKindOf(Device.DisplayName) == TScannerKind::Network ||
           ScannerKindOf(QString::fromStdString(Device.SaneName)) == TScannerKind::Network;
}

// What a device's status means to the user.
TFailureReason FailureReason(SANE_Status Status) {
    // Statuses not listed here, such as SANE_STATUS_NO_MEM, become the generic ScanFailed. At
    // open, IO_ERROR and INVAL are turned into NoDevice by the callers before they get here.
    switch (Status) {
    case SANE_STATUS_JAMMED:
        return TFailureReason::Jammed;
    case SANE_STATUS_COVER_OPEN:
        return TFailureReason::CoverOpen;
    case SANE_STATUS_DEVICE_BUSY:
        return TFailureReason::DeviceBusy;
    case SANE_STATUS_IO_ERROR:
        return TFailureReason::DeviceLost;
    case SANE_STATUS_ACCESS_DENIED:
        return TFailureReason::AccessDenied;
    default:
        return TFailureReason::ScanFailed;
    }
}

} // namespace

// Members are built in declaration order: FLibrary, then FTrace, then FDevice, so the trace exists
// before the device is given it.
TSaneScanDevices::TSaneScanDevices(TDeviceTimeouts Timeouts)
    : FLibrary(TSaneLibrary::Get()), FDevice(std::make_unique<TSaneDevice>(FTrace)),
      FTimeouts(Timeouts) {
}

TSaneScanDevices::~TSaneScanDevices() {
    // The device is released under the library lock, so its teardown cannot overlap another
    // object's SANE calls; FLibrary, destroyed last, outlives both the device and the trace.
    const auto Lock = FLibrary->Use();
    FDevice.reset();
}

void TSaneScanDevices::RefreshDevices() {
    TBusyGuard Busy(FBusy);
    const auto Lock = FLibrary->Use();
    // Replaces the whole list; the current selection is left as it is, even when its device is no
    // longer listed.
    FDevices = DiscoverSaneDevices(FTrace);
}

QStringList TSaneScanDevices::ScannerNames() const {
    QStringList Names;
    for (const TSaneDeviceInfo& Device : FDevices)
        Names.append(Device.DisplayName);
    return Names;
}

std::vector<TScannerCapabilities> TSaneScanDevices::Capabilities(std::stop_token Stop) {
    TBusyGuard Busy(FBusy);
    // The names are built for the whole list first, so NumberDuplicateNames can tell apart devices
    // that share a page name; position Index still matches FDevices.
    QStringList Names;
    for (const TSaneDeviceInfo& Device : FDevices)
        Names.append(PageDeviceName(Device.DisplayName, QString::fromStdString(Device.SaneName),
                                    IsNetworkDevice(Device)));
    Names = NumberDuplicateNames(Names);

    std::vector<TScannerCapabilities> List;
    for (std::size_t Index = 0; Index < FDevices.size(); ++Index) {
        // The stop is seen only between devices; an open that is under way runs to its end.
        if (Stop.stop_requested())
            throw EVestlaError(QStringLiteral("Hætt var við að kanna skannana."));
        const TSaneDeviceInfo& Device = FDevices[Index];
        // The lock is held per device, so other objects can use SANE between two devices.
        const auto Lock = FLibrary->Use();
        // The device the last Update left open is ours already; another open would find it busy.
        const bool OursOpen = FDevice->IsOpen() && FDevice->Name() == Device.SaneName;
        // A scratch device local to this iteration, opened only when FDevice is not already this
        // device.
        TSaneDevice Brief(FTrace);
        if (!OursOpen && Brief.Open(Device.SaneName) != SANE_STATUS_GOOD)
            continue; // busy or gone: the trace has why
        TScannerCapabilities Offered =
            ReadCapabilities(OursOpen ? *FDevice : Brief, IsSheetFed(Device));
        // Names follows FDevices in the same order, so Index picks this device's numbered name; a
        // device that was skipped simply leaves its name unused.
        Offered.Name = Names[static_cast<qsizetype>(Index)];
        Offered.Network = IsNetworkDevice(Device);
        List.push_back(std::move(Offered));
    }
    return List;
}

bool TSaneScanDevices::SelectScanner(const QString& Name) {
    // Cleared first, so a name that is not found leaves no scanner selected.
    FSelectedName.clear();
    FSelectedSaneName.clear();
    FSelectedSheetFed = false;
    for (const TSaneDeviceInfo& Device : FDevices) {
        // An empty name never matches, even a device listed with an empty name; among equal
        // display names the first one wins.
        if (Device.DisplayName == Name && !Name.isEmpty()) {
            FSelectedName = Name;
            FSelectedSaneName = Device.SaneName;
            FSelectedSheetFed = IsSheetFed(Device);
            return true;
        }
    }
    return false;
}

void TSaneScanDevices::SetBackendOption(const QString& Name, const QString& Value) {
    std::lock_guard Lock(FBackendOptionsMutex);
    const std::string Key = Name.toStdString();
    auto It = std::find_if(FBackendOptions.begin(), FBackendOptions.end(),
                           [&](const auto& Option) { return Option.first == Key; });
    // An existing key is replaced in place, so options keep the order in which they were first
    // set.
    if (It != FBackendOptions.end())
        It->second = Value;
    else
        FBackendOptions.emplace_back(Key, Value);
    // Bumped on every call, even one that sets the same value again, so a running acquisition
    // applies the options anew.
    ++FBackendOptionsVersion;
}

void TSaneScanDevices::ClearBackendOptions() {
    std::lock_guard Lock(FBackendOptionsMutex);
    FBackendOptions.clear();
    ++FBackendOptionsVersion;
}

std::pair<TBackendOptions, int> TSaneScanDevices::BackendOptions() const {
    std::lock_guard Lock(FBackendOptionsMutex);
    // The list and its version are copied under one lock, so they always belong together.
    return {FBackendOptions, FBackendOptionsVersion};
}

TSaneJob TSaneScanDevices::MakeJob() const {
    TSaneJob Job;
    Job.SaneName = FSelectedSaneName;
    Job.SheetFed = FSelectedSheetFed;
    // Values of zero or below leave the job's resolutions as TSaneJob has them.
    if (FAcquireParams.XResolution > 0)
        Job.XResolution = FAcquireParams.XResolution;
    if (FAcquireParams.YResolution > 0)
        Job.YResolution = FAcquireParams.YResolution;
    Job.Mode = ModeRequest(FAcquireParams, FDriverParams);
    Job.SourceNotSent = FAcquireParams.SourceNotSent;
    Job.Feeder = FAcquireParams.FeederEnabled;
    Job.Duplex = FAcquireParams.DuplexEnabled;
    Job.AutoFeed = FAcquireParams.AutoFeed;
    std::tie(Job.BackendOptions, Job.BackendOptionsVersion) = BackendOptions();
    return Job;
}

void TSaneScanDevices::Update() {
    TBusyGuard Busy(FBusy);
    if (FSelectedName.isEmpty())
        throw EVestlaError(QStringLiteral("Enginn skanni valin."));
    const TSaneJob Job = MakeJob();
    const auto Lock = FLibrary->Use();
    SANE_Status OpenStatus = SANE_STATUS_GOOD;
    if (FDevice->Name() != Job.SaneName)
        OpenStatus = FDevice->Open(Job.SaneName);
    // For example, an INVAL from open reports NoDevice, while DEVICE_BUSY reports DeviceBusy.
    if (OpenStatus != SANE_STATUS_GOOD) {
        const TFailureReason Reason =
            OpenStatus == SANE_STATUS_IO_ERROR || OpenStatus == SANE_STATUS_INVAL
                ? TFailureReason::NoDevice
                : FailureReason(OpenStatus);
        throw EVestlaError(DeviceOpenMessage(Reason, FSelectedName), Reason);
    }
    // The device stays open afterwards; Capabilities reads it in place rather than opening it a
    // second time.
    FDeviceSettings = ApplyJob(*FDevice, Job, FLibrary->Snapshot(Job.SaneName));
}

TAcquireResult TSaneScanDevices::Acquire(std::stop_token Stop) {
    TBusyGuard Busy(FBusy);
    // The lock is held for the whole batch, the events included.
    const auto Lock = FLibrary->Use();
    return AcquireLocked(std::move(Stop));
}

// Each way out passes through FinishWork, so OnAcquisitionFinished runs once per call, also when
// nothing was opened.
TAcquireResult TSaneScanDevices::AcquireLocked(std::stop_token Stop) {
    TAcquireResult Result;
    // A failure ends the batch; the first one is the one reported.
    const auto Fail = [&](const QString& Error) {
        if (Result.Error.isEmpty())
            Result.Error = Error;
    };
    // An exception from an event ends the batch.
    const auto RunEvent = [&](const auto& Event, auto&&... Arguments) {
        // An unset event counts as done.
        if (!Event)
            return true;
        try {
            Event(std::forward<decltype(Arguments)>(Arguments)...);
            return true;
        } catch (...) {
            Fail(DescribeException(std::current_exception()));
            // An earlier reason is kept; an event failure only fills in a reason that is still
            // missing.
            if (Result.Reason == TFailureReason::None)
                Result.Reason = TFailureReason::ScanFailed;
            return false;
        }
    };
    const auto FinishWork = [&] {
        RunEvent(FEvents.OnAcquisitionFinished);
    };

    if (FSelectedName.isEmpty()) {
        Fail(QStringLiteral("no device selected"));
        FinishWork();
        return Result;
    }

    const TSaneJob Job = MakeJob();
    SANE_Status Status = SANE_STATUS_GOOD;
    if (FDevice->Name() != Job.SaneName)
        Status = FDevice->Open(Job.SaneName);
    if (Status != SANE_STATUS_GOOD) {
        Fail(QStringLiteral("sane_open: ") + QString::fromUtf8(sane_strstatus(Status)));
        Result.Reason = Status == SANE_STATUS_IO_ERROR || Status == SANE_STATUS_INVAL
                            ? TFailureReason::NoDevice
                            : FailureReason(Status);
        FinishWork();
        return Result;
    }

    // On every way out, an exception too, the scan is cancelled and the device closed, so
    // that the next job finds it free (both do nothing once done).
    const TOnExit CloseDevice([this] {
        FDevice->Cancel();
        FDevice->Close();
    });
    TOptionSnapshot& Snapshot = FLibrary->Snapshot(Job.SaneName);
    FDeviceSettings = ApplyJob(*FDevice, Job, Snapshot);
    // Rounded from what the device took, so 299.6 becomes 300.
    const int DpiX = static_cast<int>(std::lround(FDeviceSettings.XResolution));
    const int DpiY = static_cast<int>(std::lround(FDeviceSettings.YResolution));
    // Starts from the version the job was built with, so the loop applies only options changed
    // since MakeJob.
    int OptionsVersion = Job.BackendOptionsVersion;
    {
        // Cancels the device from its own thread, while a call blocks; gone before the device
        // is cancelled and closed here.
        TSaneDevice& Device = *FDevice;
        TDeviceWatch Watch([&Device] { Device.CancelFromAnotherThread(); }, Stop, FTimeouts);
        bool Going = true;
        while (Going) {
            // Checked before each page, so an option set during a page takes effect from the next
            // one.
            if (const auto [Options, Version] = BackendOptions(); Version != OptionsVersion) {
                ApplyBackendOptions(*FDevice, Options, Snapshot);
                OptionsVersion = Version;
            }
            // A failed event ends the page at once; its error is the batch's.
            const auto Reported = [&](bool Done) {
                // Once false it stays false; the value is handed back to ReadPage as the answer to
                // its report.
                Going = Going && Done;
                return Going;
            };
            TPageReports Reports;
            Reports.Progress = [&](int Percent) {
                return Reported(RunEvent(FEvents.OnProgress, Percent));
            };
            if (FEvents.OnLinesRead) {
                Reports.LinesRead = [&](const QImage& LinesSoFar, int PageLines) {
                    return Reported(RunEvent(FEvents.OnLinesRead, LinesSoFar, PageLines));
                };
            }
            TPageOutcome Page = ReadPage(*FDevice, Watch, Reports, Stop);
            // The page is dropped, whatever its kind, once an event has failed.
            if (!Going) // the page that was coming is not handed on
                break;
            if (Page.Kind == TPageOutcome::TKind::NoMorePages) {
                // An empty feeder before the first page is NoPaper; running out after some pages,
                // or a flatbed with no page, ends with no error.
                if (Result.Pages == 0 && FDeviceSettings.FeederEnabled) {
                    Fail(QStringLiteral("sane_start: ") +
                         QString::fromUtf8(sane_strstatus(SANE_STATUS_NO_DOCS)));
                    Result.Reason = TFailureReason::NoPaper;
                }
                break;
            }
            if (Page.Kind == TPageOutcome::TKind::Failed) {
                // Tested first, so a read that failed because of the stop is reported as
                // "cancelled" with the reason left at None.
                if (Stop.stop_requested()) {
                    Fail(QStringLiteral("cancelled"));
                } else if (Watch.TimedOut()) {
                    Fail(QStringLiteral("no data from the device within its time limit (") +
                         Page.Error + QLatin1Char(')'));
                    Result.Reason = TFailureReason::NotResponding;
                } else {
                    Fail(Page.Error);
                    Result.Reason = FailureReason(Page.Status);
                }
                break;
            }
            // Mono pages are already black and white; any other format is converted from grey.
            if (FDeviceSettings.BlackWhiteFromGray && Page.Image.format() != QImage::Format_Mono)
                Page.Image = ToBlackWhite(Page.Image).Image;
            // Counted before the event runs, so a page whose handler throws still counts as handed
            // on.
            ++Result.Pages;
            Going = Going && RunEvent(FEvents.OnPageAcquired, Page.Image, DpiX, DpiY);
            if (Going && Stop.stop_requested()) {
                Fail(QStringLiteral("cancelled"));
                break;
            }
            // A flatbed gives one page per acquisition.
            Going = Going && FDeviceSettings.FeederEnabled;
        }
    }
    // Closed here, after Watch has gone at the end of the block, so OnDeviceClosed sees a closed
    // device; the TOnExit repeats both calls.
    FDevice->Cancel();
    FDevice->Close();
    RunEvent(FEvents.OnDeviceClosed);
    FinishWork();
    return Result;
}

} // namespace vestla
