/*
 * Keeps the per-user preferences in memory and mirrors them to an INI file and an autostart entry.
 * One static table lists each stored value with its key, the member it fills and its default, and
 * both reading and writing walk that table through std::visit. The constructor resets every field
 * to its default, reads the file, then asks the autostart entry whether start at login is on.
 * Setters only mark the store as changed; Save and the destructor write the whole table and apply
 * the autostart entry, and Save then broadcasts a change message. One recursive mutex guards every
 * field and the changed flag.
 */
#include "prefs/preferences_store.h"

#include "common/module_path.h"
#include "common/private_folder.h"
#include "prefs/autostart.h"
#include "prefs/prefs_change.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;

namespace vestla {

namespace {

// Every key is read and written inside this group; keys outside it are ignored, so a file without
// the group loads as defaults and counts as a first run.
const QString SettingsGroup = u"2.0"_s;
// Its presence in the file is what marks a run as not the first (see ReadStoredValue).
constexpr QLatin1String DebugValueName = "Debug"_L1;

// Integers and Booleans are stored as decimal integers (a Boolean as 0 or 1), strings as text.
QVariant ToStored(int Value) {
    return Value;
}
// A Boolean is written as 1 or 0 rather than as true or false, so it reads back through the
// integer path of FromStored<int>.
QVariant ToStored(bool Value) {
    return Value ? 1 : 0;
}
QVariant ToStored(const QString& Value) {
    return Value;
}

// Formats a default for problem messages; texts are put in quotes so that blanks at their ends
// stay visible.
QString StoredText(int Value) {
    return QString::number(Value);
}
QString StoredText(bool Value) {
    return Value ? u"1"_s : u"0"_s;
}
QString StoredText(const QString& Value) {
    return u'"' + Value + u'"';
}

// Only the int, bool and QString specializations below exist, so a table row of any other field
// type fails to link.
template <typename T> std::optional<T> FromStored(const QVariant& Stored);

// Accepts text in base 10 (as an INI file reads back) and integer variants that fit in int, and
// returns nullopt for anything else: "42" gives 42, "abc" and a LongLong of 3000000000 give
// nullopt.
template <> std::optional<int> FromStored<int>(const QVariant& Stored) {
    bool Ok = false;
    switch (Stored.typeId()) {
    case QMetaType::QString: {
        const int Value = Stored.toString().toInt(&Ok, 10);
        return Ok ? std::optional(Value) : std::nullopt;
    }
    // QSettings shares what it parsed or wrote within the process, so a file written here
    // reads back with the integer types it was given.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qlonglong Value = Stored.toLongLong(&Ok);
        // The range check keeps a 64-bit value from being silently cut down by the int conversion.
        const bool Fits = Ok && Value >= std::numeric_limits<int>::min() &&
                          Value <= std::numeric_limits<int>::max();
        return Fits ? std::optional(int(Value)) : std::nullopt;
    }
    // Other types, such as the list QSettings makes of an unquoted INI value with commas, are
    // rejected, and the field keeps its default.
    default:
        return std::nullopt;
    }
}

// Any nonzero integer reads as true ("2" gives true); the text "true" is not an integer, so it
// fails and the default stays.
template <> std::optional<bool> FromStored<bool>(const QVariant& Stored) {
    const std::optional<int> Value = FromStored<int>(Stored);
    return Value ? std::optional(*Value != 0) : std::nullopt;
}

// A text value containing commas that QSettings parsed into a list is rejected here rather than
// joined.
template <> std::optional<QString> FromStored<QString>(const QVariant& Stored) {
    return Stored.typeId() == QMetaType::QString ? std::optional(Stored.toString()) : std::nullopt;
}

// Chosen by the type of the row's default, this names what the row expects in a problem message.
QString ExpectedKind(int) {
    return u"an integer"_s;
}
QString ExpectedKind(bool) {
    return u"an integer (0 or 1)"_s;
}
QString ExpectedKind(const QString&) {
    return u"a text"_s;
}

// Names what was actually found, for the second half of a problem message.
QString DescribeStored(const QVariant& Stored) {
    switch (Stored.typeId()) {
    case QMetaType::QString:
        return u"the text \""_s + Stored.toString() + u'"';
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return u"a list"_s;
    case QMetaType::UnknownType:
        return u"an invalid value"_s;
    default:
        return u"a value of type "_s + QString::fromLatin1(Stored.typeName());
    }
}

// Identifies the file now at Path (none when it does not exist).
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const QString& Path) {
    struct stat Info {};
    // The device and inode pair changes when a new file is renamed over Path, which is how
    // WriteSettingsFile tells whether sync put a file in place.
    if (::stat(QFile::encodeName(Path).constData(), &Info) != 0) {
        return std::nullopt;
    }
    return std::pair(Info.st_dev, Info.st_ino);
}

} // namespace

// One table row: the key, a pointer to the member it fills and that member's default; T decides
// which FromStored, ToStored, StoredText and ExpectedKind overloads are used.
template <typename T> struct TPreferences::TStoredField {
    QLatin1String Name;
    T TPreferences::*Field;
    T Default;
};

// The variant lets one array hold rows of all three field types; std::visit hands each row to the
// template for its type.
struct TPreferences::TStoredValue {
    std::variant<TStoredField<int>, TStoredField<bool>, TStoredField<QString>> Field;
};

TPrefsStorage TPrefsStorage::Default() {
    // The folder QSettings' native format uses; QSettings itself would cache it per process.
    const QString ConfigFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Both places sit under the generic config location, and the program path comes from
    // GetModulePath, so each call reflects the current environment.
    return {ConfigFolder + u"/Dornika/Vevara.conf"_s, ConfigFolder + u"/autostart"_s,
            GetModulePath()};
}

// Loading runs here, so OnProblem may already be called before the constructor returns.
TPreferences::TPreferences(TPrefsStorage Storage, std::function<void(const QString&)> OnProblem)
    : FStorage(std::move(Storage)), FOnProblem(std::move(OnProblem)) {
    LoadFromRegistry();
}

// Writes pending changes as Save does, but sends no change message.
TPreferences::~TPreferences() {
    const std::lock_guard Lock(FMutex);
    WriteToRegistry();
}

// The local static is built once, on first use; its order is the write order, and ReadSettingsFile
// depends on the positions of its second and third rows.
std::span<const TPreferences::TStoredValue> TPreferences::StoredValues() {
    using TInteger = TStoredField<int>;
    using TBoolean = TStoredField<bool>;
    using TText = TStoredField<QString>;
    // FDeviceName, FFirstRun and FAutoRun have no row: the first two are never written, and
    // FAutoRun lives in the autostart entry.
    static const TStoredValue Values[] = {
        {TInteger{"Debug"_L1, &TPreferences::FDebug, 1}},
        {TInteger{"ScanSourceType"_L1, &TPreferences::FScanSourceType, -1}},
        {TText{"ScanSource"_L1, &TPreferences::FScanSource, {}}},
        {TText{"ScanSourceHash"_L1, &TPreferences::FScanSourceHash, {}}},
        {TInteger{"PixelType"_L1, &TPreferences::FPixelType, 2}},
        {TInteger{"Duplex"_L1, &TPreferences::FDuplex, 1}},
        {TInteger{"Resolution"_L1, &TPreferences::FResolution, 100}},
        {TInteger{"TwainAutoFeed"_L1, &TPreferences::FTwainAutoFeed, 1}},
        {TInteger{"AutoTrim"_L1, &TPreferences::FAutoTrim, -1}},
        {TInteger{"AutoClean"_L1, &TPreferences::FAutoClean, -1}},
        {TInteger{"SaveBitsPerPixel"_L1, &TPreferences::FSaveBitsPerPixel, 24}},
        {TInteger{"SaveQuality"_L1, &TPreferences::FSaveQuality, 100}},
        {TBoolean{"ShowScanDialog"_L1, &TPreferences::FShowScanDialog, false}},
        {TBoolean{"ShowScanProgressDialog"_L1, &TPreferences::FShowScanProgressDialog, true}},
        {TBoolean{"BufferedTransfer"_L1, &TPreferences::FBufferedTransfer, true}},
        {TBoolean{"CompatibilityMode"_L1, &TPreferences::FCompatibilityMode, false}},
        {TBoolean{"DoNotSendResolution"_L1, &TPreferences::FDoNotSendResolution, false}},
        {TBoolean{"ShowConfirmDialog"_L1, &TPreferences::FShowConfirmDialog, true}},
        {TInteger{"Port"_L1, &TPreferences::FPort, DefaultPort}},
        {TBoolean{"PageSizeFromResolution"_L1, &TPreferences::FPageSizeFromResolution, false}},
        {TBoolean{"AskForMorePages"_L1, &TPreferences::FAskForMorePages, false}},
        {TBoolean{"ReviewPages"_L1, &TPreferences::FReviewPages, false}},
        {TBoolean{"AllowPageOptions"_L1, &TPreferences::FAllowPageOptions, true}},
        {TInteger{"SkipBlankPages"_L1, &TPreferences::FSkipBlankPages, 0}},
        // Web pages the user allowed to start scans, separated by blanks.
        {TText{"TrustedOrigins"_L1, &TPreferences::FTrustedOrigins, {}}},
    };
    return Values;
}

// Defaults come first so that any value missing or unreadable in the file keeps its default.
void TPreferences::LoadFromRegistry() {
    InitDefaults();
    ReadSettingsFile();

    // A nullopt (the entry's state cannot be told) keeps the false that InitDefaults set.
    if (const std::optional<bool> EntryExists =
            TAutostartEntry(FStorage.AutostartFolder, FStorage.ExecutablePath).Exists()) {
        FAutoRun = *EntryExists;
    }

    // A first start stores the complete set at once.
    if (FFirstRun) {
        // InitDefaults cleared FChanged and no setter ran, so the flag is forced; the first write
        // then stores every default and applies the autostart entry, while FFirstRun stays true
        // for callers to see.
        FChanged = true;
        WriteToRegistry();
    }
}

void TPreferences::ReadSettingsFile() {
    const QString& Path = FStorage.SettingsFile;
    // On failure nothing is read; FFirstRun stays true, so LoadFromRegistry tries a write, which
    // fails at the same mkpath and is reported as NotOpened.
    if (!QDir().mkpath(QFileInfo(Path).absolutePath())) {
        ReportProblem(
            u"The folder of the settings file %1 cannot be created; every preference keeps its default."_s
                .arg(Path));
        return;
    }
    // Settings an older version left readable to others are closed to them.
    if (QFileInfo::exists(Path))
        CreateOwnerOnlyFile(Path);
    QSettings Settings(Path, QSettings::IniFormat);
    // An unreadable file ends loading with all defaults and, since "Debug" was never seen, as a
    // first run.
    if (Settings.status() == QSettings::AccessError) {
        ReportProblem(
            u"The settings file %1 cannot be read; every preference keeps its default."_s.arg(
                Path));
        return;
    }

    // Loading reads "ScanSource" before "ScanSourceType"; a write stores them the other way.
    std::vector<const TStoredValue*> LoadOrder;
    for (const TStoredValue& Value : StoredValues()) {
        LoadOrder.push_back(&Value);
    }
    // Swaps whatever rows sit at positions 1 and 2; this relies on "ScanSourceType" being second
    // and "ScanSource" third in StoredValues.
    std::swap(LoadOrder[1], LoadOrder[2]);

    Settings.beginGroup(SettingsGroup);
    for (const TStoredValue* Value : LoadOrder) {
        std::visit([&](const auto& Stored) { ReadStoredValue(Settings, Stored); }, Value->Field);
    }
    Settings.endGroup();

    // Checked after reading, because QSettings still hands out the values it parsed before the
    // malformed part.
    if (Settings.status() == QSettings::FormatError) {
        ReportProblem(
            u"The settings file %1 is not well-formed; only the values that could be read are used."_s
                .arg(Path));
    }
}

template <typename T>
void TPreferences::ReadStoredValue(QSettings& Settings, const TStoredField<T>& Stored) {
    // A missing key is no problem: the field keeps its default and nothing is reported.
    if (!Settings.contains(Stored.Name)) {
        return;
    }
    // A stored "Debug" ends the first run even when it cannot be used.
    if (Stored.Name == DebugValueName) {
        FFirstRun = false;
    }
    const QVariant Raw = Settings.value(Stored.Name);
    // For example, a stored PixelType of "abc" reports that it is not an integer but the text
    // "abc" and keeps its default 2.
    if (const std::optional<T> Value = FromStored<T>(Raw)) {
        this->*Stored.Field = *Value;
    } else {
        ReportProblem(
            u"The stored preference \"%1\" in %2 is not %3 but %4; it keeps its default %5."_s.arg(
                Stored.Name, FStorage.SettingsFile, ExpectedKind(Stored.Default),
                DescribeStored(Raw), StoredText(Stored.Default)));
    }
}

// Runs with FMutex held from Save and the destructor; without a pending change neither the file
// nor the autostart entry is touched.
void TPreferences::WriteToRegistry() {
    if (!FChanged) {
        return;
    }
    const TWriteResult Settings = WriteSettingsFile();
    // NotOpened is reported, but it does not keep FChanged set below.
    if (Settings == TWriteResult::NotOpened) {
        ReportProblem(
            u"The folder of the settings file %1 cannot be created; the settings are not saved."_s
                .arg(FStorage.SettingsFile));
    } else if (Settings == TWriteResult::Failed) {
        ReportProblem(
            u"The settings file %1 could not be written; the changes are kept and written at the next save."_s
                .arg(FStorage.SettingsFile));
    }
    // The entry is applied on every write, even when only a file value changed.
    const TAutostartEntry Autostart(FStorage.AutostartFolder, FStorage.ExecutablePath);
    const TAutostartEntry::TApplyResult Entry = Autostart.Apply(FAutoRun);
    if (Entry == TAutostartEntry::TApplyResult::FolderUnavailable) {
        ReportProblem(
            u"The autostart folder %1 cannot be used; start at login is not changed."_s.arg(
                FStorage.AutostartFolder));
    } else if (Entry == TAutostartEntry::TApplyResult::Failed) {
        ReportProblem(
            u"The autostart entry %1 could not be written; it is tried again at the next save."_s
                .arg(Autostart.FilePath()));
    }
    // For example, file Written and autostart FolderUnavailable clears FChanged, so a later Save
    // writes nothing until a setter changes a value; file Failed keeps it set, and the next Save
    // writes everything again.
    const bool SettingsFailed = Settings == TWriteResult::Failed;
    const bool AutostartFailed = Entry == TAutostartEntry::TApplyResult::Failed;
    // A place that cannot be opened at all is given up; a failed write is tried again later.
    if (!SettingsFailed && !AutostartFailed) {
        FChanged = false;
    }
}

TPreferences::TWriteResult TPreferences::WriteSettingsFile() const {
    const QString& Path = FStorage.SettingsFile;
    if (!QDir().mkpath(QFileInfo(Path).absolutePath())) {
        return TWriteResult::NotOpened;
    }
    // QSaveFile gives the file it puts in place the mode of the one it replaces, and a new
    // one the umask's: there is always one of mode 0600 to replace.
    CreateOwnerOnlyFile(Path);
    QSettings Settings(Path, QSettings::IniFormat);
    // Taken before sync so that the FormatError case below can tell whether a new file replaced
    // this one.
    const auto Before = FileIdentity(Path);
    Settings.beginGroup(SettingsGroup);
    // Every row is written, not only the changed ones, so the file always holds the full set.
    for (const TStoredValue& Value : StoredValues()) {
        std::visit(
            [&](const auto& Stored) {
                Settings.setValue(Stored.Name, ToStored(this->*Stored.Field));
            },
            Value.Field);
    }
    Settings.endGroup();
    // QSettings writes through QSaveFile: the file is replaced whole or not at all.
    Settings.sync();
    switch (Settings.status()) {
    case QSettings::NoError:
        return TWriteResult::Written;
    case QSettings::FormatError:
        // Only the first error is kept, so reading a malformed file hides a failed write; a
        // committed write always puts a new file in place.
        return FileIdentity(Path) != Before ? TWriteResult::Written : TWriteResult::Failed;
    default:
        return TWriteResult::Failed;
    }
}

// An empty callback drops the message; during writes it runs with FMutex held, so it may call back
// into the store only from the same thread.
void TPreferences::ReportProblem(const QString& Problem) const {
    if (FOnProblem) {
        FOnProblem(Problem);
    }
}

// Marks a change only when the value differs, so setting the same value again leaves nothing to
// write.
template <typename T> void TPreferences::Assign(T& Field, const T& Value) {
    if (Field != Value) {
        Field = Value;
        FChanged = true;
    }
}

// FChanged is cleared, so the defaults set here count as already stored until a setter changes a
// value.
void TPreferences::InitDefaults() {
    const std::lock_guard Lock(FMutex);
    for (const TStoredValue& Value : StoredValues()) {
        std::visit([this](const auto& Stored) { this->*Stored.Field = Stored.Default; },
                   Value.Field);
    }
    FChanged = false;
    FDeviceName.clear();
    // Stays true until ReadStoredValue finds a "Debug" key.
    FFirstRun = true;
    FAutoRun = false;
}

// The message is sent even when nothing was written, and with the lock still held; the recursive
// mutex lets listeners on this thread read the preferences again.
void TPreferences::Save() {
    const std::lock_guard Lock(FMutex);
    WriteToRegistry();
    BroadcastPrefsChange(TPrefsChangeMessage{});
}

// A constant, independent of what the file holds.
QString TPreferences::GetPrefsVersion() {
    const std::lock_guard Lock(FMutex);
    return u"10"_s;
}

// Each getter returns a copy made under the lock, so a value read is never half-written by another
// thread.
QString TPreferences::GetScanSource() {
    const std::lock_guard Lock(FMutex);
    return FScanSource;
}
QString TPreferences::GetScanSourceHash() {
    const std::lock_guard Lock(FMutex);
    return FScanSourceHash;
}
void TPreferences::SetScanSource(const QString& Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FScanSource, Value);
}
void TPreferences::SetScanSourceHash(const QString& Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FScanSourceHash, Value);
}

int TPreferences::GetAutoClean() {
    const std::lock_guard Lock(FMutex);
    return FAutoClean;
}
int TPreferences::GetAutoTrim() {
    const std::lock_guard Lock(FMutex);
    return FAutoTrim;
}
int TPreferences::GetDuplex() {
    const std::lock_guard Lock(FMutex);
    return FDuplex;
}
int TPreferences::GetPixelType() {
    const std::lock_guard Lock(FMutex);
    return FPixelType;
}
int TPreferences::GetResolution() {
    const std::lock_guard Lock(FMutex);
    return FResolution;
}
int TPreferences::GetSaveBitsPerPixel() {
    const std::lock_guard Lock(FMutex);
    return FSaveBitsPerPixel;
}
int TPreferences::GetSaveQuality() {
    const std::lock_guard Lock(FMutex);
    return FSaveQuality;
}
int TPreferences::GetTwainAutoFeed() {
    const std::lock_guard Lock(FMutex);
    return FTwainAutoFeed;
}
void TPreferences::SetAutoClean(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FAutoClean, Value);
}
void TPreferences::SetAutoTrim(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FAutoTrim, Value);
}
void TPreferences::SetDuplex(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FDuplex, Value);
}
void TPreferences::SetPixelType(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FPixelType, Value);
}
void TPreferences::SetResolution(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FResolution, Value);
}
void TPreferences::SetSaveBitsPerPixel(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FSaveBitsPerPixel, Value);
}
void TPreferences::SetSaveQuality(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FSaveQuality, Value);
}
void TPreferences::SetTwainAutoFeed(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FTwainAutoFeed, Value);
}

QString TPreferences::GetDeviceName() {
    const std::lock_guard Lock(FMutex);
    return FDeviceName;
}
void TPreferences::SetDeviceName(const QString& Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FDeviceName, Value);
}

int TPreferences::GetDebug() {
    const std::lock_guard Lock(FMutex);
    return FDebug;
}
void TPreferences::SetDebug(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FDebug, Value);
}

bool TPreferences::GetFirstRun() {
    const std::lock_guard Lock(FMutex);
    return FFirstRun;
}
void TPreferences::SetFirstRun(bool Value) {
    const std::lock_guard Lock(FMutex);
    // Never stored, so never a reason to write.
    FFirstRun = Value;
}

bool TPreferences::GetAutoRun() {
    const std::lock_guard Lock(FMutex);
    return FAutoRun;
}
// FAutoRun has no file row; marking the change makes the next write apply the autostart entry.
void TPreferences::SetAutorun(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FAutoRun, Value);
}

bool TPreferences::GetShowScanDialog() {
    const std::lock_guard Lock(FMutex);
    return FShowScanDialog;
}
bool TPreferences::GetShowScanProgressDialog() {
    const std::lock_guard Lock(FMutex);
    return FShowScanProgressDialog;
}
void TPreferences::SetShowScanDialog(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FShowScanDialog, Value);
}
void TPreferences::SetShowScanProgressDialog(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FShowScanProgressDialog, Value);
}

bool TPreferences::GetCompatibilityMode() {
    const std::lock_guard Lock(FMutex);
    return FCompatibilityMode;
}
void TPreferences::SetCompatibilityMode(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FCompatibilityMode, Value);
}

bool TPreferences::GetBufferedTransfer() {
    const std::lock_guard Lock(FMutex);
    return FBufferedTransfer;
}
void TPreferences::SetBufferedTransfer(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FBufferedTransfer, Value);
}

bool TPreferences::GetDoNotSendResolution() {
    const std::lock_guard Lock(FMutex);
    return FDoNotSendResolution;
}
void TPreferences::SetDoNotSendResolution(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FDoNotSendResolution, Value);
}

bool TPreferences::GetShowConfirmDialog() {
    const std::lock_guard Lock(FMutex);
    return FShowConfirmDialog;
}
void TPreferences::SetShowConfirmDialog(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FShowConfirmDialog, Value);
}

bool TPreferences::GetPageSizeFromResolution() {
    const std::lock_guard Lock(FMutex);
    return FPageSizeFromResolution;
}
void TPreferences::SetPageSizeFromResolution(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FPageSizeFromResolution, Value);
}

bool TPreferences::GetAskForMorePages() {
    const std::lock_guard Lock(FMutex);
    return FAskForMorePages;
}
void TPreferences::SetAskForMorePages(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FAskForMorePages, Value);
}

bool TPreferences::GetReviewPages() {
    const std::lock_guard Lock(FMutex);
    return FReviewPages;
}
void TPreferences::SetReviewPages(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FReviewPages, Value);
}

bool TPreferences::GetAllowPageOptions() {
    const std::lock_guard Lock(FMutex);
    return FAllowPageOptions;
}
void TPreferences::SetAllowPageOptions(bool Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FAllowPageOptions, Value);
}

int TPreferences::GetSkipBlankPages() {
    const std::lock_guard Lock(FMutex);
    return FSkipBlankPages;
}
void TPreferences::SetSkipBlankPages(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FSkipBlankPages, Value);
}

int TPreferences::GetScanSourceType() {
    const std::lock_guard Lock(FMutex);
    return FScanSourceType;
}
void TPreferences::SetScanSourceType(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FScanSourceType, Value);
}

QString TPreferences::GetTrustedOrigins() {
    const std::lock_guard Lock(FMutex);
    return FTrustedOrigins;
}
void TPreferences::SetTrustedOrigins(const QString& Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FTrustedOrigins, Value);
}
QStringList TPreferences::TrustedOriginList() {
    const std::lock_guard Lock(FMutex);
    // Splits on single blanks and drops empty parts, so "a  b" gives ["a", "b"].
    return FTrustedOrigins.split(u' ', Qt::SkipEmptyParts);
}
bool TPreferences::IsTrustedOrigin(const QString& Origin) {
    const std::lock_guard Lock(FMutex);
    // Matches whole entries only, so "a" is not found in "ab"; the nested call locks FMutex again,
    // which the recursive mutex allows.
    return TrustedOriginList().contains(Origin);
}
void TPreferences::AddTrustedOrigin(const QString& Origin) {
    const std::lock_guard Lock(FMutex);
    QStringList List = TrustedOriginList();
    // An empty origin, one with a blank (it would split into two) or one already present leaves
    // the store unchanged.
    if (Origin.isEmpty() || Origin.contains(u' ') || List.contains(Origin))
        return;
    // Appended last, so the stored order is the order of trusting: adding "b" to "a" stores "a b".
    List << Origin;
    Assign(FTrustedOrigins, List.join(u' '));
}
void TPreferences::RemoveTrustedOrigins(const QStringList& Origins) {
    const std::lock_guard Lock(FMutex);
    QStringList List = TrustedOriginList();
    for (const QString& Origin : Origins)
        List.removeAll(Origin);
    // Rejoining normalizes the separators: "a  b" with nothing removed becomes "a b" and counts as
    // a change.
    Assign(FTrustedOrigins, List.join(u' '));
}
int TPreferences::GetPort() {
    const std::lock_guard Lock(FMutex);
    return FPort;
}
// Only the stored value changes here, through Assign like the other setters.
void TPreferences::SetPort(int Value) {
    const std::lock_guard Lock(FMutex);
    Assign(FPort, Value);
}

} // namespace vestla
