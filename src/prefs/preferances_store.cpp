/*
 * Keeps the program's preferences in memory, loads them from an INI file through QSettings and
 * writes them back, together with a login autostart entry. A static table maps each stored name to
 * a member, its type and its default, and the loops that load, write and set defaults all walk it
 * through std::visit. Construction sets defaults, then reads the file and the autostart entry.
 * Setters go through Assign, which sets FChanged only on a real change. Save and the destructor
 * write both places only while FChanged is set, and problems reach the OnProblem callback as
 * sentences, never as exceptions.
 */
#include "prefs/preferances_store.h"

#include "common/module_path.h"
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
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;

namespace vestla {

namespace {

// Every stored value lives under this group; keys outside it are never read.
const QString SettingsGroup = u"2.0"_s;
// A stored Debug value is what tells a later start from the first one (see ReadStoredValue).
constexpr QLatin1String DebugValueName = "Debug"_L1;

// Integers and Booleans are stored as decimal integers (a Boolean as 0 or 1), strings as text.
QVariant ToStored(int Value) {
    return Value;
}
QVariant ToStored(bool Value) {
    return Value ? 1 : 0;
}
QVariant ToStored(const QString& Value) {
    return Value;
}

// Used only in problem messages, to show a default the way it would be stored.
QString StoredText(int Value) {
    return QString::number(Value);
}
QString StoredText(bool Value) {
    return Value ? u"1"_s : u"0"_s;
}
QString StoredText(const QString& Value) {
    return u'"' + Value + u'"';
}

template <typename T> std::optional<T> FromStored(const QVariant& Stored);

// Text must be a whole base-10 integer: "12" gives 12, while "12a" or "" gives nothing. Integer
// types are range-checked, so a LongLong of 3000000000 gives nothing rather than wrapping.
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
        const bool Fits = Ok && Value >= std::numeric_limits<int>::min() &&
                          Value <= std::numeric_limits<int>::max();
        return Fits ? std::optional(int(Value)) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Any non-zero integer is true, so a stored "2" reads as true; text that is no integer fails just
// as it does for int.
template <> std::optional<bool> FromStored<bool>(const QVariant& Stored) {
    const std::optional<int> Value = FromStored<int>(Stored);
    return Value ? std::optional(*Value != 0) : std::nullopt;
}

// Only text is accepted; a list or a number type gives nothing.
template <> std::optional<QString> FromStored<QString>(const QVariant& Stored) {
    return Stored.typeId() == QMetaType::QString ? std::optional(Stored.toString()) : std::nullopt;
}

// The overload is picked by the type of the field's Default, so each message names the kind that
// field expects.
QString ExpectedKind(int) {
    return u"an integer"_s;
}
QString ExpectedKind(bool) {
    return u"an integer (0 or 1)"_s;
}
QString ExpectedKind(const QString&) {
    return u"a text"_s;
}

// Names what was found, for a problem message: text is quoted whole, and other types are named by
// QVariant's type name.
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
    if (::stat(QFile::encodeName(Path).constData(), &Info) != 0) {
        return std::nullopt;
    }
    return std::pair(Info.st_dev, Info.st_ino);
}

} // namespace

// One stored preference: its key, a pointer to the member it fills, and the value that member gets
// before loading.
template <typename T> struct TPreferances::TStoredField {
    QLatin1String Name;
    T TPreferances::*Field;
    T Default;
};

// The variant lets one table hold fields of all three types; std::visit then picks the ToStored,
// FromStored and ExpectedKind overloads for the matching T.
struct TPreferances::TStoredValue {
    std::variant<TStoredField<int>, TStoredField<bool>, TStoredField<QString>> Field;
};

// The settings file and the autostart folder both sit under the generic config location; the
// program path from GetModulePath names the autostart entry.
TPrefsStorage TPrefsStorage::Default() {
    // The folder QSettings' native format uses; QSettings itself would cache it per process.
    const QString ConfigFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return {ConfigFolder + u"/Dornika/Vevara.conf"_s, ConfigFolder + u"/autostart"_s,
            GetModulePath()};
}

// Loading happens here, so a constructed object already holds file values or defaults, and any
// problems found reach OnProblem during construction.
TPreferances::TPreferances(TPrefsStorage Storage, std::function<void(const QString&)> OnProblem)
    : FStorage(std::move(Storage)), FOnProblem(std::move(OnProblem)) {
    LoadFromRegistry();
}

// Writes only when something changed since the last successful write, since WriteToRegistry checks
// FChanged.
TPreferances::~TPreferances() {
    WriteToRegistry();
}

std::span<const TPreferances::TStoredValue> TPreferances::StoredValues() {
    using TInteger = TStoredField<int>;
    using TBoolean = TStoredField<bool>;
    using TText = TStoredField<QString>;
    // Order matters: the entries at index 1 and 2 are swapped for loading in ReadSettingsFile,
    // while writing follows this order. As a function-local static, the table is built once and
    // shared by every instance.
    static const TStoredValue Values[] = {
        {TInteger{"Debug"_L1, &TPreferances::FDebug, 1}},
        {TInteger{"ScanSourceType"_L1, &TPreferances::FScanSourceType, -1}},
        {TText{"ScanSource"_L1, &TPreferances::FScanSource, {}}},
        {TText{"ScanSourceHash"_L1, &TPreferances::FScanSourceHash, {}}},
        {TInteger{"PixelType"_L1, &TPreferances::FPixelType, 2}},
        {TInteger{"Duplex"_L1, &TPreferances::FDuplex, 1}},
        {TInteger{"Resolution"_L1, &TPreferances::FResolution, 100}},
        {TInteger{"TwainAutoFeed"_L1, &TPreferances::FTwainAutoFeed, 1}},
        {TInteger{"AutoTrim"_L1, &TPreferances::FAutoTrim, -1}},
        {TInteger{"AutoClean"_L1, &TPreferances::FAutoClean, -1}},
        {TInteger{"SaveBitsPerPixel"_L1, &TPreferances::FSaveBitsPerPixel, 24}},
        {TInteger{"SaveQuality"_L1, &TPreferances::FSaveQuality, 100}},
        {TBoolean{"ShowScanDialog"_L1, &TPreferances::FShowScanDialog, false}},
        {TBoolean{"ShowScanProgressDialog"_L1, &TPreferances::FShowScanProgressDialog, true}},
        {TBoolean{"BufferedTransfer"_L1, &TPreferances::FBufferedTransfer, true}},
        {TBoolean{"CompatibilityMode"_L1, &TPreferances::FCompatibilityMode, false}},
        {TBoolean{"DoNotSendResolution"_L1, &TPreferances::FDoNotSendResolution, false}},
        {TBoolean{"ShowConfirmDialog"_L1, &TPreferances::FShowConfirmDialog, true}},
        {TInteger{"Port"_L1, &TPreferances::FPort, DefaultPort}},
        {TBoolean{"PageSizeFromResolution"_L1, &TPreferances::FPageSizeFromResolution, false}},
        // Web pages the user allowed to start scans, separated by blanks.
        {TText{"TrustedOrigins"_L1, &TPreferances::FTrustedOrigins, {}}},
    };
    return Values;
}

// Defaults come first, so any key missing from the file keeps its default. The autostart state is
// taken from the entry only when Exists can tell; otherwise FAutoRun stays false.
void TPreferances::LoadFromRegistry() {
    InitDefaults();
    ReadSettingsFile();

    if (const std::optional<bool> EntryExists =
            TAutostartEntry(FStorage.AutostartFolder, FStorage.ExecutablePath).Exists()) {
        FAutoRun = *EntryExists;
    }

    // A first start stores the complete set at once.
    if (FFirstRun) {
        // FFirstRun is still true only when no Debug key was found, so the whole table and the
        // autostart entry are written even though nothing was assigned.
        FChanged = true;
        WriteToRegistry();
    }
}

void TPreferances::ReadSettingsFile() {
    const QString& Path = FStorage.SettingsFile;
    // mkpath also succeeds when the folder already exists; it fails only when the folder cannot be
    // made.
    if (!QDir().mkpath(QFileInfo(Path).absolutePath())) {
        ReportProblem(
            u"The folder of the settings file %1 cannot be created; every preference keeps its default."_s
                .arg(Path));
        return;
    }
    QSettings Settings(Path, QSettings::IniFormat);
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
    // Index 1 is ScanSourceType and index 2 is ScanSource in StoredValues; moving entries in that
    // table changes what this swap exchanges.
    std::swap(LoadOrder[1], LoadOrder[2]);

    Settings.beginGroup(SettingsGroup);
    for (const TStoredValue* Value : LoadOrder) {
        // Each entry is read with its own type; a bad value is reported and skipped, and the rest
        // are still read.
        std::visit([&](const auto& Stored) { ReadStoredValue(Settings, Stored); }, Value->Field);
    }
    Settings.endGroup();

    // Checked after the reads, because a malformed file still yields the keys QSettings could
    // parse.
    if (Settings.status() == QSettings::FormatError) {
        ReportProblem(
            u"The settings file %1 is not well-formed; only the values that could be read are used."_s
                .arg(Path));
    }
}

template <typename T>
void TPreferances::ReadStoredValue(QSettings& Settings, const TStoredField<T>& Stored) {
    // A missing key is not a problem: the default set by InitDefaults stays, with no report.
    if (!Settings.contains(Stored.Name)) {
        return;
    }
    // A stored "Debug" ends the first run even when it cannot be used.
    if (Stored.Name == DebugValueName) {
        FFirstRun = false;
    }
    const QVariant Raw = Settings.value(Stored.Name);
    if (const std::optional<T> Value = FromStored<T>(Raw)) {
        this->*Stored.Field = *Value;
    } else {
        // For example, a Resolution stored as "high" is reported as not an integer but the text
        // "high", and it keeps its default 100.
        ReportProblem(
            u"The stored preference \"%1\" in %2 is not %3 but %4; it keeps its default %5."_s.arg(
                Stored.Name, FStorage.SettingsFile, ExpectedKind(Stored.Default),
                DescribeStored(Raw), StoredText(Stored.Default)));
    }
}

void TPreferances::WriteToRegistry() {
    // When nothing changed, neither the file nor the autostart entry is touched.
    if (!FChanged) {
        return;
    }
    const TWriteResult Settings = WriteSettingsFile();
    if (Settings == TWriteResult::NotOpened) {
        ReportProblem(
            u"The folder of the settings file %1 cannot be created; the settings are not saved."_s
                .arg(FStorage.SettingsFile));
    } else if (Settings == TWriteResult::Failed) {
        ReportProblem(
            u"The settings file %1 could not be written; the changes are kept and written at the next save."_s
                .arg(FStorage.SettingsFile));
    }
    // The autostart entry is applied whatever became of the settings file.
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
    // Failed keeps FChanged set, so Save or the destructor writes everything again. NotOpened and
    // FolderUnavailable clear it along with success, and the next write then waits for a new
    // change.
    const bool SettingsFailed = Settings == TWriteResult::Failed;
    const bool AutostartFailed = Entry == TAutostartEntry::TApplyResult::Failed;
    // A place that cannot be opened at all is given up; a failed write is tried again later.
    if (!SettingsFailed && !AutostartFailed) {
        FChanged = false;
    }
}

// Writes every field of the table, not only the changed ones, so the file always ends up holding
// the complete set.
TPreferances::TWriteResult TPreferances::WriteSettingsFile() const {
    const QString& Path = FStorage.SettingsFile;
    if (!QDir().mkpath(QFileInfo(Path).absolutePath())) {
        return TWriteResult::NotOpened;
    }
    QSettings Settings(Path, QSettings::IniFormat);
    // Taken before sync, to be compared after it. A missing file gives nullopt, so a first write
    // that creates the file counts as a change.
    const auto Before = FileIdentity(Path);
    Settings.beginGroup(SettingsGroup);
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
    // The same device and inode after sync mean no new file replaced the old one, so the write is
    // taken as failed.
    case QSettings::FormatError:
        // Only the first error is kept, so reading a malformed file hides a failed write; a
        // committed write always puts a new file in place.
        return FileIdentity(Path) != Before ? TWriteResult::Written : TWriteResult::Failed;
    default:
        return TWriteResult::Failed;
    }
}

void TPreferances::ReportProblem(const QString& Problem) const {
    if (FOnProblem) {
        FOnProblem(Problem);
    }
}

// An equal value leaves FChanged as it is, so setting a preference to what it already holds causes
// no write.
template <typename T> void TPreferances::Assign(T& Field, const T& Value) {
    if (Field != Value) {
        Field = Value;
        FChanged = true;
    }
}

// FDeviceName, FFirstRun and FAutoRun are not in the table, so they get their starting values
// here. FChanged is cleared so that defaults alone cause no write.
void TPreferances::InitDefaults() {
    for (const TStoredValue& Value : StoredValues()) {
        std::visit([this](const auto& Stored) { this->*Stored.Field = Stored.Default; },
                   Value.Field);
    }
    FChanged = false;
    FDeviceName.clear();
    FFirstRun = true;
    FAutoRun = false;
}

// The broadcast is sent even when nothing was written or a write failed.
void TPreferances::Save() {
    WriteToRegistry();
    BroadcastPrefsChange(TPrefsChangeMessage{});
}

QString TPreferances::GetPrefsVersion() {
    return u"10"_s;
}

QString TPreferances::GetScanSource() {
    return FScanSource;
}
QString TPreferances::GetScanSourceHash() {
    return FScanSourceHash;
}
void TPreferances::SetScanSource(const QString& Value) {
    Assign(FScanSource, Value);
}
void TPreferances::SetScanSourceHash(const QString& Value) {
    Assign(FScanSourceHash, Value);
}

int TPreferances::GetAutoClean() {
    return FAutoClean;
}
int TPreferances::GetAutoTrim() {
    return FAutoTrim;
}
int TPreferances::GetDuplex() {
    return FDuplex;
}
int TPreferances::GetPixelType() {
    return FPixelType;
}
int TPreferances::GetResolution() {
    return FResolution;
}
int TPreferances::GetSaveBitsPerPixel() {
    return FSaveBitsPerPixel;
}
int TPreferances::GetSaveQuality() {
    return FSaveQuality;
}
int TPreferances::GetTwainAutoFeed() {
    return FTwainAutoFeed;
}
void TPreferances::SetAutoClean(int Value) {
    Assign(FAutoClean, Value);
}
void TPreferances::SetAutoTrim(int Value) {
    Assign(FAutoTrim, Value);
}
void TPreferances::SetDuplex(int Value) {
    Assign(FDuplex, Value);
}
void TPreferances::SetPixelType(int Value) {
    Assign(FPixelType, Value);
}
void TPreferances::SetResolution(int Value) {
    Assign(FResolution, Value);
}
void TPreferances::SetSaveBitsPerPixel(int Value) {
    Assign(FSaveBitsPerPixel, Value);
}
void TPreferances::SetSaveQuality(int Value) {
    Assign(FSaveQuality, Value);
}
void TPreferances::SetTwainAutoFeed(int Value) {
    Assign(FTwainAutoFeed, Value);
}

QString TPreferances::GetDeviceName() {
    return FDeviceName;
}
// FDeviceName is not in StoredValues, so the settings file never holds it, though a change still
// sets FChanged.
void TPreferances::SetDeviceName(const QString& Value) {
    Assign(FDeviceName, Value);
}

int TPreferances::GetDebug() {
    return FDebug;
}
void TPreferances::SetDebug(int Value) {
    Assign(FDebug, Value);
}

bool TPreferances::GetFirstRun() {
    return FFirstRun;
}
void TPreferances::SetFirstRun(bool Value) {
    // Never stored, so never a reason to write.
    FFirstRun = Value;
}

bool TPreferances::GetAutoRun() {
    return FAutoRun;
}
// The autostart entry follows this value at the next write: true creates it, false deletes it.
void TPreferances::SetAutorun(bool Value) {
    Assign(FAutoRun, Value);
}

bool TPreferances::GetShowScanDialog() {
    return FShowScanDialog;
}
bool TPreferances::GetShowScanProgressDialog() {
    return FShowScanProgressDialog;
}
void TPreferances::SetShowScanDialog(bool Value) {
    Assign(FShowScanDialog, Value);
}
void TPreferances::SetShowScanProgressDialog(bool Value) {
    Assign(FShowScanProgressDialog, Value);
}

bool TPreferances::GetCompatibilityMode() {
    return FCompatibilityMode;
}
void TPreferances::SetCompatibilityMode(bool Value) {
    Assign(FCompatibilityMode, Value);
}

bool TPreferances::GetBufferedTransfer() {
    return FBufferedTransfer;
}
void TPreferances::SetBufferedTransfer(bool Value) {
    Assign(FBufferedTransfer, Value);
}

bool TPreferances::GetDoNotSendResolution() {
    return FDoNotSendResolution;
}
void TPreferances::SetDoNotSendResolution(bool Value) {
    Assign(FDoNotSendResolution, Value);
}

bool TPreferances::GetShowConfirmDialog() {
    return FShowConfirmDialog;
}
void TPreferances::SetShowConfirmDialog(bool Value) {
    Assign(FShowConfirmDialog, Value);
}

bool TPreferances::GetPageSizeFromResolution() {
    return FPageSizeFromResolution;
}
void TPreferances::SetPageSizeFromResolution(bool Value) {
    Assign(FPageSizeFromResolution, Value);
}

int TPreferances::GetScanSourceType() {
    return FScanSourceType;
}
void TPreferances::SetScanSourceType(int Value) {
    Assign(FScanSourceType, Value);
}

QString TPreferances::GetTrustedOrigins() {
    return FTrustedOrigins;
}
void TPreferances::SetTrustedOrigins(const QString& Value) {
    Assign(FTrustedOrigins, Value);
}
// Blanks separate origins and empty parts are skipped, so "a  b " gives [a, b].
QStringList TPreferances::TrustedOriginList() {
    return FTrustedOrigins.split(u' ', Qt::SkipEmptyParts);
}
bool TPreferances::IsTrustedOrigin(const QString& Origin) {
    return TrustedOriginList().contains(Origin);
}
void TPreferances::AddTrustedOrigin(const QString& Origin) {
    QStringList List = TrustedOriginList();
    // An origin holding a blank would split into two when read back, so it is refused, as are
    // empty and duplicate origins.
    if (Origin.isEmpty() || Origin.contains(u' ') || List.contains(Origin))
        return;
    List << Origin;
    Assign(FTrustedOrigins, List.join(u' '));
}
// Every copy of each origin is removed, and the text is rebuilt with single blanks: a stored "a
// b" with nothing removed becomes "a b", which differs and so sets FChanged.
void TPreferances::RemoveTrustedOrigins(const QStringList& Origins) {
    QStringList List = TrustedOriginList();
    for (const QString& Origin : Origins)
        List.removeAll(Origin);
    Assign(FTrustedOrigins, List.join(u' '));
}
int TPreferances::GetPort() {
    return FPort;
}
void TPreferances::SetPort(int Value) {
    Assign(FPort, Value);
}

} // namespace vestla
