#pragma once

// Private to src/devices: what runs on the SANE thread for one job, and what a device offers.

#include "devices/device_watch.h"
#include "devices/sane_device.h"
#include "devices/sane_library.h"
#include "devices/scan_devices.h"

#include <QImage>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace vestla {

enum class TModeRequest { Keep, BlackWhite, Gray, Color };

using TBackendOptions = std::vector<std::pair<std::string, QString>>;

// What a job asks of a SANE device, copied from the owner thread.
struct TSaneJob final {
    std::string SaneName;
    bool SheetFed = false; // the device type says it has only a feeder
    std::optional<double> XResolution;
    std::optional<double> YResolution;
    TModeRequest Mode = TModeRequest::Keep;
    bool SourceNotSent = false; // the device's own source: Feeder and Duplex are not sent
    bool Feeder = false;
    bool Duplex = false;
    bool AutoFeed = false;
    TBackendOptions BackendOptions;
    int BackendOptionsVersion = 0; // changes whenever the options are changed
};

// The devices SANE reports (local and network), display names numbered.
std::vector<TSaneDeviceInfo> DiscoverSaneDevices(TSaneTrace& Trace);

// The sources, modes, resolutions and duplex of an open device, as its options offer them.
TScannerCapabilities ReadCapabilities(const TSaneDevice& Device, bool SheetFed);

// Sets every option this layer manages: the asked value, else the value the device showed
// when this process first opened it. Then reads back what the device took.
TDeviceSettings ApplyJob(TSaneDevice& Device, const TSaneJob& Job, TOptionSnapshot& Snapshot);
// Sets the backend options (after the standard ones), restoring those used before and not
// asked for now.
void ApplyBackendOptions(TSaneDevice& Device, const TBackendOptions& Options,
                         TOptionSnapshot& Snapshot);

struct TPageOutcome final {
    enum class TKind { Page, NoMorePages, Failed };
    TKind Kind = TKind::Failed;
    QImage Image;
    SANE_Status Status = SANE_STATUS_GOOD; // the device's status when a call failed
    QString Error;                         // what failed, for the log
};

// What ReadPage tells while a page comes in; unset members are skipped. A member that
// returns false ends the page at once (its caller's event failed).
struct TPageReports final {
    // -1 while the page's size is unknown, then the percent read as it grows (not for pages
    // of unknown height).
    std::function<bool(int Percent)> Progress;
    // The whole lines of a single-pass 1- or 8-bit frame so far (LinesSoFar, valid only
    // during the call) and its height, 0 when unknown: at a change of the percent once it
    // has grown by 2 since the last call (a frame of unknown height as if it were A4-shaped),
    // and when the frame ends; only when there are more lines than last time. Unset, no
    // image is made.
    std::function<bool(const QImage& LinesSoFar, int PageLines)> LinesRead;
};

// Reads every frame of one page, telling Watch of each call that may block, and Reports how
// far it is. Fails with SANE_STATUS_CANCELLED when a stop is requested or a report returns
// false.
TPageOutcome ReadPage(TSaneDevice& Device, TDeviceWatch& Watch, const TPageReports& Reports,
                      std::stop_token Stop);

} // namespace vestla
