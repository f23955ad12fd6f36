#pragma once

// Scanner lists that SANE's test backend cannot produce (names of network scanners, none at
// all); everything else of a job is done by the real SANE backend.

#include "devices/scan_devices.h"

namespace vestla {

class TListedScanDevices final : public IScanDevices {
public:
    explicit TListedScanDevices(QStringList Scanners) : FScanners(std::move(Scanners)) {}

    void RefreshDevices() override {}
    QStringList ScannerNames() const override { return FScanners; }
    // None can be opened to be asked.
    std::vector<TScannerCapabilities> Capabilities(std::stop_token) override { return {}; }
    bool SelectScanner(const QString& Name) override {
        FSelected = FScanners.contains(Name) ? Name : QString();
        return !FSelected.isEmpty();
    }
    QString SelectedScanner() const override { return FSelected; }
    TAcquireParams& AcquireParams() override { return FAcquireParams; }
    TDriverParams& DriverParams() override { return FDriverParams; }
    void Update() override {}
    TDeviceSettings DeviceSettings() const override { return {}; }
    void SetAcquireEvents(TAcquireEvents) override {}
    TAcquireResult Acquire(std::stop_token) override { return {}; }
    void SetTraceFile(const QString&) override {}

private:
    QStringList FScanners;
    QString FSelected;
    TAcquireParams FAcquireParams;
    TDriverParams FDriverParams;
};

} // namespace vestla
