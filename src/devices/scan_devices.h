#pragma once

#include "common/errors.h"
#include "common/scan_options.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <stop_token>
#include <vector>

namespace vestla {

// Parameters every scanner understands. A job starts from TAcquireParams{} so that
// nothing of an earlier job is sent again; a value left "not sent" gives the device's own
// default, never what an earlier job chose.
struct TAcquireParams final {
    bool VisibleDialog = false; // the device's own dialogue; SANE has none, so only kept
    double XResolution = 0;     // dots per inch; 0 = not sent
    double YResolution = 0;
    int PixelType = -1; // 0 black/white, 1 grey 8, 2 grey 16, 3 colour 24, 4 colour 48; -1 not sent
    bool FeederEnabled = false;
    // No source is sent, so the device reads from its own default source (FeederEnabled and
    // DuplexEnabled are then left out: SANE chooses both sides through the source);
    // TDeviceSettings tells which source that was.
    bool SourceNotSent = false;
    bool AutoFeed = false;
    bool DuplexEnabled = false;
};

// What a scanner driver on Windows (TWAIN) is also told: the application's identity, its own
// progress window, buffered transfer, compatibility mode, and the mode in the driver's own
// codes. Of these only PixelType reaches a SANE scanner, and when sent it decides the mode
// over TAcquireParams::PixelType (it is the one set last); everything else is kept for the
// log.
struct TDriverParams final {
    QString AppProductName;
    QString AppManufacturer;
    QString AppVersionInfo;
    bool CompatibilityMode = false;
    int PixelType = -1; // 0 black/white, 1 grey, 2 colour; -1 not sent; other codes leave the mode
    bool ProgressIndicators = false;
    bool BufferedTransfer = false;
};

// What the device took after the parameters were pushed (Update or Acquire).
struct TDeviceSettings final {
    double XResolution = 0; // 0 when the device has no resolution option
    double YResolution = 0;
    int PixelType = 5; // unified code of the frames the device announces; 5 = other / unknown
    bool FeederEnabled = false;
    bool AutoFeed = false;
    bool DuplexEnabled = false;
    bool DuplexSupported = false;
    QString Source; // the SANE values in use, empty where the device has no such option
    QString Mode;
    int Depth = 0;
    // Black and white was asked of a device without a line-art mode: it scans grey, and
    // the pages are made black and white before they are handed on.
    bool BlackWhiteFromGray = false;
};

// The acquisition events; all run on the thread that called Acquire, in the order the
// device produced them. Unset members are skipped.
struct TAcquireEvents final {
    // One call per page. 1-bit pages are QImage::Format_Mono with colour 0 white and 1 black
    // (the scanner's own bits, 1 = black); grey pages Format_Grayscale8; colour Format_RGB888.
    // The handler may change the image (trimming); nothing keeps it afterwards.
    std::function<void(QImage& Page, int DpiX, int DpiY)> OnPageAcquired{};
    // Of the page being read: 0 to 100, or -1 while the device has not told the page's size.
    std::function<void(int Percent)> OnProgress{};
    // While a page is read, for a live preview: the lines that have come so far (a view of
    // the device's own bytes, valid only during the call: 1-bit as Format_Mono with colour 0
    // white and 1 black, grey Format_Grayscale8, colour Format_RGB888) and the page's height
    // in lines (0 when the device did not tell it). At most about fifty calls a page; none
    // for three-pass or 16-bit frames.
    std::function<void(const QImage& LinesSoFar, int PageLines)> OnLinesRead{};
    std::function<void()> OnDeviceClosed{};        // the device was closed
    std::function<void()> OnAcquisitionFinished{}; // once at the end of every Acquire
};

struct TAcquireResult final {
    int Pages = 0; // pages handed to OnPageAcquired
    // Why the batch ended early ("sane_read: Document feeder jammed", an exception text
    // from a handler ...), for the log; empty when the device simply had no more pages.
    QString Error;
    // What a failure means to the user; None when the batch ended as it should, or was
    // stopped by the stop request.
    TFailureReason Reason = TFailureReason::None;
};

// The scanners: their list, the selected one, its parameters and the acquisition.
//
// Threads: one thread at a time creates, uses and destroys it (the job thread in the
// program); every call does its device work on that thread and returns when it is done.
// RefreshDevices, Capabilities, Update and Acquire must not be called from inside an acquisition
// event (std::logic_error).
class IScanDevices {
public:
    virtual ~IScanDevices() = default;

    // Asks the system for its scanners anew (may take seconds with network scanners). The
    // list stays as it is between calls; it is empty before the first.
    virtual void RefreshDevices() = 0;
    // The scanners' display names, in the system's order.
    virtual QStringList ScannerNames() const = 0;

    // What each listed scanner can do, in the list's order, read from its options: each is
    // opened for a moment (not the one the last Update left open, which is read as it is), so
    // call it between jobs. A scanner that cannot be opened now (busy, gone) is left out.
    // Opening cannot be cancelled: the backend's own time limit bounds it (sane-airscan gives
    // up on a silent device after about five seconds). A stop is seen before each scanner and
    // throws EVestlaError, so a stopped list is never taken for a whole one.
    virtual std::vector<TScannerCapabilities> Capabilities(std::stop_token Stop) = 0;

    // Selects the scanner of that name; false, and none selected, when there is none.
    virtual bool SelectScanner(const QString& Name) = 0;
    // The selected scanner's name; empty when none is selected.
    virtual QString SelectedScanner() const = 0;

    virtual TAcquireParams& AcquireParams() = 0;
    virtual TDriverParams& DriverParams() = 0;

    // Opens the selected scanner and sets its options from the parameters now, so that
    // DeviceSettings tells what it took. Throws EVestlaError when no scanner is selected or
    // it cannot be opened (with the reason why).
    virtual void Update() = 0;
    virtual TDeviceSettings DeviceSettings() const = 0;

    virtual void SetAcquireEvents(TAcquireEvents Events) = 0;
    // Sets the parameters again and reads every page the device gives: one page from a
    // flatbed, from a feeder until it is empty (a feeder empty from the start is the
    // failure NoPaper). A device failure, or a device silent beyond its time limit
    // (NotResponding), ends the batch with the pages already delivered; it is reported in
    // the result, never thrown. A stop request cancels the device at once, also while it
    // blocks, and ends the batch with the error "cancelled".
    virtual TAcquireResult Acquire(std::stop_token Stop = {}) = 0;

    // Writes one line per device call and its status to Path, created anew now; an empty
    // path turns the trace off.
    virtual void SetTraceFile(const QString& Path) = 0;
};

} // namespace vestla
