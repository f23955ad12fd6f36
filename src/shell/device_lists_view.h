#pragma once

#include "devices/scan_devices.h"

#include <stdexcept>

namespace vestla {

// Device lists the job thread saw, for the windows that list devices on the GUI thread; no
// device is reached through it.
class TDeviceListsView final : public IScanDevices {
public:
    explicit TDeviceListsView(TDeviceLists Lists) : FLists(std::move(Lists)) {}

    void RefreshDevices() override {}
    QStringList SourceNames(TScanApi Api) const override { return FLists.Names(Api); }
    bool SetSource(TScanApi, const QString&) override { return Unused<bool>(); }
    TSelectedSource SelectedSource() const override { return {}; }
    TAcquireParams& AcquireParams() override { return Unused<TAcquireParams&>(); }
    TTwainParams& TwainParams() override { return Unused<TTwainParams&>(); }
    void Update() override { Unused<void>(); }
    TDeviceSettings DeviceSettings() const override { return {}; }
    void SetAcquireEvents(TAcquireEvents) override { Unused<void>(); }
    TAcquireResult Acquire(std::stop_token) override { return Unused<TAcquireResult>(); }
    void SetTraceFile(const QString&) override { Unused<void>(); }

private:
    template <typename T> static T Unused() {
        throw std::logic_error("device lists only: the job thread owns the devices");
    }

    TDeviceLists FLists;
};

} // namespace vestla
