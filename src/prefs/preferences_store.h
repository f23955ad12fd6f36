#pragma once

#include "prefs/preferences.h"

#include <QString>
#include <functional>
#include <mutex>
#include <span>

class QSettings;

namespace vestla {

// Where the preferences live on disk.
struct TPrefsStorage {
    QString SettingsFile;    // INI file holding the group "2.0"
    QString AutostartFolder; // XDG autostart folder
    QString ExecutablePath;  // the program the autostart entry starts

    // The current user's locations, read from the environment at each call: the file of
    // QSettings("Dornika", "Vevara"), the autostart folder next to it and the running program.
    static TPrefsStorage Default();
};

// The preferences store: loads in the constructor, writes pending changes on Save and on
// destruction. Any thread: every call takes one lock around the store, recursive because Save
// tells the change to listeners on the same thread, which may read the preferences again.
class TPreferences final : public IPreferences {
public:
    // OnProblem receives one English line per stored value (or file) that could not be used
    // while loading (loading goes on with the default) and per place a write failed.
    explicit TPreferences(TPrefsStorage Storage = TPrefsStorage::Default(),
                          std::function<void(const QString&)> OnProblem = {});
    ~TPreferences() override;

    TPreferences(const TPreferences&) = delete;
    TPreferences& operator=(const TPreferences&) = delete;

    QString GetPrefsVersion() override;
    QString GetScanSource() override;
    QString GetScanSourceHash() override;
    void SetScanSource(const QString& Value) override;
    void SetScanSourceHash(const QString& Value) override;
    int GetAutoClean() override;
    int GetAutoTrim() override;
    int GetDuplex() override;
    int GetPixelType() override;
    int GetResolution() override;
    int GetSaveBitsPerPixel() override;
    int GetSaveQuality() override;
    int GetTwainAutoFeed() override;
    void SetAutoClean(int Value) override;
    void SetAutoTrim(int Value) override;
    void SetDuplex(int Value) override;
    void SetPixelType(int Value) override;
    void SetResolution(int Value) override;
    void SetSaveBitsPerPixel(int Value) override;
    void SetSaveQuality(int Value) override;
    void SetTwainAutoFeed(int Value) override;
    QString GetDeviceName() override;
    void SetDeviceName(const QString& Value) override;
    int GetDebug() override;
    void SetDebug(int Value) override;
    bool GetFirstRun() override;
    void SetFirstRun(bool Value) override;
    bool GetAutoRun() override;
    void SetAutorun(bool Value) override;
    bool GetShowScanDialog() override;
    bool GetShowScanProgressDialog() override;
    void SetShowScanDialog(bool Value) override;
    void SetShowScanProgressDialog(bool Value) override;
    bool GetCompatibilityMode() override;
    void SetCompatibilityMode(bool Value) override;
    bool GetBufferedTransfer() override;
    void SetBufferedTransfer(bool Value) override;
    bool GetDoNotSendResolution() override;
    void SetDoNotSendResolution(bool Value) override;
    bool GetShowConfirmDialog() override;
    void SetShowConfirmDialog(bool Value) override;
    QStringList TrustedOriginList() override;
    bool IsTrustedOrigin(const QString& Origin) override;
    void AddTrustedOrigin(const QString& Origin) override;
    void RemoveTrustedOrigins(const QStringList& Origins) override;
    bool GetPageSizeFromResolution() override;
    void SetPageSizeFromResolution(bool Value) override;
    bool GetAskForMorePages() override;
    void SetAskForMorePages(bool Value) override;
    bool GetReviewPages() override;
    void SetReviewPages(bool Value) override;
    bool GetAllowPageOptions() override;
    void SetAllowPageOptions(bool Value) override;
    int GetSkipBlankPages() override;
    void SetSkipBlankPages(int Value) override;
    int GetScanSourceType() override;
    void SetScanSourceType(int Value) override;
    QString GetTrustedOrigins() override;
    void SetTrustedOrigins(const QString& Value) override;
    int GetPort() override;
    void SetPort(int Value) override;
    void InitDefaults() override;
    void Save() override;

private:
    template <typename T> struct TStoredField;
    struct TStoredValue;
    enum class TWriteResult { Written, NotOpened, Failed };

    // The stored values in the order a write stores them.
    static std::span<const TStoredValue> StoredValues();

    void LoadFromRegistry();
    void ReadSettingsFile();
    template <typename T> void ReadStoredValue(QSettings& Settings, const TStoredField<T>& Stored);
    void WriteToRegistry();
    TWriteResult WriteSettingsFile() const;
    void ReportProblem(const QString& Problem) const;

    template <typename T> void Assign(T& Field, const T& Value);

    std::recursive_mutex FMutex;
    TPrefsStorage FStorage;
    std::function<void(const QString&)> FOnProblem;

    // Defaults are set by InitDefaults.
    bool FChanged = false;
    QString FScanSource;
    int FScanSourceType{};
    QString FScanSourceHash;
    int FPixelType{};
    int FDuplex{};
    int FResolution{};
    int FTwainAutoFeed{};
    int FAutoTrim{};
    int FAutoClean{};
    int FSaveBitsPerPixel{};
    int FSaveQuality{};
    int FDebug{};
    QString FDeviceName;
    bool FFirstRun{};
    bool FAutoRun{};
    bool FShowScanDialog{};
    bool FShowScanProgressDialog{};
    bool FBufferedTransfer{};
    bool FCompatibilityMode{};
    bool FDoNotSendResolution{};
    bool FShowConfirmDialog{};
    bool FPageSizeFromResolution{};
    bool FAskForMorePages{};
    bool FReviewPages{};
    bool FAllowPageOptions{};
    int FSkipBlankPages{};
    int FPort{};
    QString FTrustedOrigins;
};

} // namespace vestla
