#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vestla {

// The port of the command server until the user sets another.
constexpr int DefaultPort = 19966;

// The per-user settings. One store exists per process, made by the program's wiring; it may
// be used from any thread.
class IPreferences {
public:
    virtual ~IPreferences() = default;

    virtual QString GetPrefsVersion() = 0;
    virtual QString GetScanSource() = 0;
    virtual QString GetScanSourceHash() = 0;
    virtual void SetScanSource(const QString& Value) = 0;
    virtual void SetScanSourceHash(const QString& Value) = 0;
    virtual int GetAutoClean() = 0;
    virtual int GetAutoTrim() = 0;
    virtual int GetDuplex() = 0;
    virtual int GetPixelType() = 0;
    virtual int GetResolution() = 0;
    virtual int GetSaveBitsPerPixel() = 0;
    virtual int GetSaveQuality() = 0;
    virtual int GetTwainAutoFeed() = 0;
    virtual void SetAutoClean(int Value) = 0;
    virtual void SetAutoTrim(int Value) = 0;
    virtual void SetDuplex(int Value) = 0;
    virtual void SetPixelType(int Value) = 0;
    virtual void SetResolution(int Value) = 0;
    virtual void SetSaveBitsPerPixel(int Value) = 0;
    virtual void SetSaveQuality(int Value) = 0;
    virtual void SetTwainAutoFeed(int Value) = 0;
    virtual QString GetDeviceName() = 0;
    virtual void SetDeviceName(const QString& Value) = 0;
    virtual int GetDebug() = 0;
    virtual void SetDebug(int Value) = 0;
    virtual bool GetFirstRun() = 0;
    virtual void SetFirstRun(bool Value) = 0;
    virtual bool GetAutoRun() = 0;
    virtual void SetAutorun(bool Value) = 0;
    virtual bool GetShowScanDialog() = 0;
    virtual bool GetShowScanProgressDialog() = 0;
    virtual void SetShowScanDialog(bool Value) = 0;
    virtual void SetShowScanProgressDialog(bool Value) = 0;
    virtual bool GetCompatibilityMode() = 0;
    virtual void SetCompatibilityMode(bool Value) = 0;
    virtual bool GetBufferedTransfer() = 0;
    virtual void SetBufferedTransfer(bool Value) = 0;
    virtual bool GetDoNotSendResolution() = 0;
    virtual void SetDoNotSendResolution(bool Value) = 0;
    virtual bool GetShowConfirmDialog() = 0;
    virtual void SetShowConfirmDialog(bool Value) = 0;
    // True: each PDF page gets its real size from its resolution; false: a point per pixel.
    virtual bool GetPageSizeFromResolution() = 0;
    virtual void SetPageSizeFromResolution(bool Value) = 0;
    // Scanning from the glass (the feeder off), the job asks after each page whether to scan
    // another, so a flatbed can make a document of several pages.
    virtual bool GetAskForMorePages() = 0;
    virtual void SetAskForMorePages(bool Value) = 0;
    // The user sees the pages in a window before anything is sent, and may turn, delete,
    // move and add pages there.
    virtual bool GetReviewPages() = 0;
    virtual void SetReviewPages(bool Value) = 0;
    // Web pages may choose a scan's resolution, colours, source, sides, review and blank
    // pages for their job; off, their wishes are ignored and the user's settings used.
    virtual bool GetAllowPageOptions() = 0;
    virtual void SetAllowPageOptions(bool Value) = 0;
    // Pages with next to no ink are left out, the more the higher (1 to 100; 0 never): the
    // backs of one-sided sheets scanned on both sides (IsBlankPage).
    virtual int GetSkipBlankPages() = 0;
    virtual void SetSkipBlankPages(int Value) = 0;
    virtual int GetScanSourceType() = 0;
    virtual void SetScanSourceType(int Value) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int Value) = 0;
    virtual void InitDefaults() = 0;
    virtual void Save() = 0;

    // Origins of web pages the user allowed to start scans, separated by blanks; stored
    // after the other values.
    virtual QString GetTrustedOrigins() = 0;
    virtual void SetTrustedOrigins(const QString& Value) = 0;
    // The same list, one origin each. A page trusted and pages removed are each one change
    // of their own, so that neither undoes a change made meanwhile by another thread (a page
    // trusted while the settings dialog is open stays trusted when the dialog stores).
    virtual QStringList TrustedOriginList() = 0;
    virtual bool IsTrustedOrigin(const QString& Origin) = 0;
    virtual void AddTrustedOrigin(const QString& Origin) = 0;
    virtual void RemoveTrustedOrigins(const QStringList& Origins) = 0;
};

using PPreferences = std::shared_ptr<IPreferences>;

} // namespace vestla
