#pragma once

#include "devices/device_timeouts.h"
#include "devices/sane_trace.h"
#include "devices/scan_devices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vestla {

class TSaneDevice;
class TSaneLibrary;
struct TSaneDeviceInfo;
struct TSaneJob;

// IScanDevices over SANE: the scanners are SANE's devices. All objects of a process share one SANE
// (initialised by the first, closed when the last is destroyed), taking turns when on different
// threads. Threads: as IScanDevices; SetBackendOption and ClearBackendOptions may also be called
// from any thread, and from inside an acquisition event. Do not destroy an object inside an
// acquisition event.
class TSaneScanDevices final : public IScanDevices {
public:
    explicit TSaneScanDevices(TDeviceTimeouts Timeouts = {});
    ~TSaneScanDevices() override;
    TSaneScanDevices(const TSaneScanDevices&) = delete;
    TSaneScanDevices& operator=(const TSaneScanDevices&) = delete;

    void RefreshDevices() override;
    QStringList ScannerNames() const override;
    std::vector<TScannerCapabilities> Capabilities(std::stop_token Stop) override;
    bool SelectScanner(const QString& Name) override;
    QString SelectedScanner() const override { return FSelectedName; }
    TAcquireParams& AcquireParams() override { return FAcquireParams; }
    TDriverParams& DriverParams() override { return FDriverParams; }
    void Update() override;
    TDeviceSettings DeviceSettings() const override { return FDeviceSettings; }
    void SetAcquireEvents(TAcquireEvents Events) override { FEvents = std::move(Events); }
    TAcquireResult Acquire(std::stop_token Stop = {}) override;
    void SetTraceFile(const QString& Path) override { FTrace.SetFile(Path); }

    // A backend's own option by its SANE name ("read-return-value", "lamp-switch" ...), as
    // text; set after the job's parameters at every job (so it wins over them), and from the
    // next page on when set during one. An option used once is put back to its first value
    // by later jobs that do not set it.
    void SetBackendOption(const QString& Name, const QString& Value);
    void ClearBackendOptions();

private:
    TSaneJob MakeJob() const;
    TAcquireResult AcquireLocked(std::stop_token Stop);
    std::pair<std::vector<std::pair<std::string, QString>>, int> BackendOptions() const;

    std::shared_ptr<TSaneLibrary> FLibrary;
    TSaneTrace FTrace;
    std::unique_ptr<TSaneDevice> FDevice;
    // The devices of the last discovery.
    std::vector<TSaneDeviceInfo> FDevices;

    // Empty while no scanner is selected.
    QString FSelectedName;
    std::string FSelectedSaneName;
    bool FSelectedSheetFed = false;

    TAcquireParams FAcquireParams;
    TDriverParams FDriverParams;
    TDeviceSettings FDeviceSettings;
    TAcquireEvents FEvents;
    const TDeviceTimeouts FTimeouts;
    bool FBusy = false;

    mutable std::mutex FBackendOptionsMutex;
    std::vector<std::pair<std::string, QString>> FBackendOptions;
    int FBackendOptionsVersion = 0;
};

} // namespace vestla
