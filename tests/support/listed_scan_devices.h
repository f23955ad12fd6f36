#pragma once

// Device lists that SANE cannot produce (WIA and DCIM devices, one name in two lists);
// everything else of a job is done by the real SANE backend.

#include "devices/scan_devices.h"

#include <map>

namespace vestla {

class TListedScanDevices final : public IScanDevices {
public:
    explicit TListedScanDevices(std::map<TSourceType, QStringList> Lists)
        : FLists(std::move(Lists)) {}

    int Refreshes = 0;

    void RefreshDevices() override { ++Refreshes; }
    QStringList SourceNames(TSourceType Type) const override {
        const auto List = FLists.find(Type);
        return List == FLists.end() ? QStringList() : List->second;
    }
    bool SetSource(TSourceType Type, const QString& Name) override {
        FSelected =
            SourceNames(Type).contains(Name) ? TSelectedSource{Type, Name} : TSelectedSource{};
        return !FSelected.Name.isEmpty();
    }
    TSelectedSource SelectedSource() const override { return FSelected; }
    TAcquireParams& AcquireParams() override { return FAcquireParams; }
    TTwainParams& TwainParams() override { return FTwainParams; }
    void Update() override {}
    TDeviceSettings DeviceSettings() const override { return {}; }
    void SetAcquireEvents(TAcquireEvents) override {}
    TAcquireResult Acquire(std::stop_token) override { return {}; }
    void SetTraceFile(const QString&) override {}

private:
    std::map<TSourceType, QStringList> FLists;
    TSelectedSource FSelected;
    TAcquireParams FAcquireParams;
    TTwainParams FTwainParams;
};

// The lists a TListedScanDevices made of Lists shows, for the windows that list devices.
inline TDeviceLists ListedDevices(const std::map<TSourceType, QStringList>& Lists) {
    return TListedScanDevices(Lists).Lists();
}

} // namespace vestla
