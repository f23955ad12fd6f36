/*
 * Tests the preferences store against a private settings file and autostart folder: loading from
 * each starting state, setters that record a change only when a value differs, Save writing the
 * complete set, the first-run flag and device name that are never stored, the autostart entry
 * following AutoRun, failed writes kept pending, the change broadcast on Save, and the default
 * storage paths. TPrefsPlace gives each case its own temporary place and opens stores that parse
 * the file afresh; values are compared as text maps from Snapshot and from StoredOnDisk, which
 * reads the file by hand. Whether a write happened is told by MarkOnDisk, which plants a marker
 * any later write replaces.
 */
#include "prefs/autostart.h"
#include "prefs/preferences_store.h"
#include "prefs/prefs_change.h"

#include "common/module_path.h"
#include "qstring_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace Qt::StringLiterals;
using vestla::IPreferences;
using vestla::TPreferences;
using vestla::TPrefsStorage;

namespace {

using TValues = std::map<std::string, std::string>;

// The program path given to every store; its blank makes the autostart entry's Exec quoted.
const QString Program = u"/opt/Vestla Rozedu/VestlaRozedu"_s;

// A private place for one store: settings file, autostart folder and the load problems seen.
class TPrefsPlace final {
public:
    // A temporary folder that could not be made is reported, and the paths below then do not lead
    // anywhere usable.
    TPrefsPlace() { EXPECT_TRUE(FTemp.isValid()); }

    QString Path(const QString& Relative) const { return FTemp.filePath(Relative); }
    // The settings folder, settings file and autostart folder all lie inside the temporary folder,
    // so each place starts empty.
    QString SettingsFolder() const { return Path(u"config/Dornika"_s); }
    QString SettingsFile() const { return Path(u"config/Dornika/Vevara.conf"_s); }
    QString AutostartFolder() const { return Path(u"config/autostart"_s); }
    QString EntryFile() const { return AutostartFolder() + u"/VestlaRozedu.desktop"_s; }

    // QSettings keeps each parsed file per process and parses it again only when its size or
    // time changes; a new time makes each store here read the file as a new process would.
    std::unique_ptr<TPreferences> Open() {
        // Moving the time back a minute changes it without touching the bytes, so a file written
        // within the same second still counts as changed for the next store.
        if (QFileInfo(SettingsFile()).isFile()) {
            QFile File(SettingsFile());
            EXPECT_TRUE(File.open(QIODevice::ReadWrite));
            EXPECT_TRUE(
                File.setFileTime(File.fileTime(QFileDevice::FileModificationTime).addSecs(-60),
                                 QFileDevice::FileModificationTime));
        }
        // Each load or save problem the store reports is appended to Problems.
        return std::make_unique<TPreferences>(
            TPrefsStorage{SettingsFile(), AutostartFolder(), Program},
            [this](const QString& Problem) { Problems << Problem; });
    }

    // Problem texts in the order reported; tests clear it before the step whose reports they
    // count.
    QStringList Problems;

private:
    QTemporaryDir FTemp;
};

// The nineteen stored values and the trusted origins as the store holds them, in their stored text
// form.
TValues Snapshot(IPreferences& Prefs) {
    const auto Integer = [](int Value) {
        return std::to_string(Value);
    };
    // Booleans are spelled 1 or 0, as the settings file stores them.
    const auto Boolean = [](bool Value) {
        return std::string(Value ? "1" : "0");
    };
    return {
        {"Debug", Integer(Prefs.GetDebug())},
        {"ScanSourceType", Integer(Prefs.GetScanSourceType())},
        {"ScanSource", Prefs.GetScanSource().toStdString()},
        {"ScanSourceHash", Prefs.GetScanSourceHash().toStdString()},
        {"PixelType", Integer(Prefs.GetPixelType())},
        {"Duplex", Integer(Prefs.GetDuplex())},
        {"Resolution", Integer(Prefs.GetResolution())},
        {"TwainAutoFeed", Integer(Prefs.GetTwainAutoFeed())},
        {"AutoTrim", Integer(Prefs.GetAutoTrim())},
        {"AutoClean", Integer(Prefs.GetAutoClean())},
        {"SaveBitsPerPixel", Integer(Prefs.GetSaveBitsPerPixel())},
        {"SaveQuality", Integer(Prefs.GetSaveQuality())},
        {"ShowScanDialog", Boolean(Prefs.GetShowScanDialog())},
        {"ShowScanProgressDialog", Boolean(Prefs.GetShowScanProgressDialog())},
        {"BufferedTransfer", Boolean(Prefs.GetBufferedTransfer())},
        {"CompatibilityMode", Boolean(Prefs.GetCompatibilityMode())},
        {"DoNotSendResolution", Boolean(Prefs.GetDoNotSendResolution())},
        {"ShowConfirmDialog", Boolean(Prefs.GetShowConfirmDialog())},
        {"Port", Integer(Prefs.GetPort())},
        {"PageSizeFromResolution", Boolean(Prefs.GetPageSizeFromResolution())},
        {"AskForMorePages", Boolean(Prefs.GetAskForMorePages())},
        {"ReviewPages", Boolean(Prefs.GetReviewPages())},
        {"AllowPageOptions", Boolean(Prefs.GetAllowPageOptions())},
        {"SkipBlankPages", Integer(Prefs.GetSkipBlankPages())},
        {"TrustedOrigins", Prefs.GetTrustedOrigins().toStdString()},
    };
}

// What a store holds when nothing usable was stored, spelled as Snapshot spells it; a first run
// writes these values.
const TValues Defaults = {
    {"Debug", "1"},
    {"ScanSourceType", "-1"},
    {"ScanSource", ""},
    {"ScanSourceHash", ""},
    {"PixelType", "2"},
    {"Duplex", "1"},
    {"Resolution", "100"},
    {"TwainAutoFeed", "1"},
    {"AutoTrim", "-1"},
    {"AutoClean", "-1"},
    {"SaveBitsPerPixel", "24"},
    {"SaveQuality", "100"},
    {"ShowScanDialog", "0"},
    {"ShowScanProgressDialog", "1"},
    {"BufferedTransfer", "1"},
    {"CompatibilityMode", "0"},
    {"DoNotSendResolution", "0"},
    {"ShowConfirmDialog", "1"},
    {"Port", "19966"},
    {"PageSizeFromResolution", "0"},
    {"AskForMorePages", "0"},
    {"ReviewPages", "0"},
    {"AllowPageOptions", "1"},
    {"SkipBlankPages", "0"},
    {"TrustedOrigins", ""},
};

// Starts from Defaults and overrides or adds each named value, e.g. {{"Port", "8080"}} gives the
// defaults with Port 8080.
TValues DefaultsWith(const TValues& Changes) {
    TValues Values = Defaults;
    for (const auto& [Name, Text] : Changes) {
        Values[Name] = Text;
    }
    return Values;
}

// Empty bytes when the file cannot be opened, e.g. when a folder stands at the path.
QByteArray ReadBytes(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Creates the parent folders first and fails the calling test if the file cannot be opened.
void WriteBytes(const QString& Path, const QByteArray& Bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).absolutePath()));
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    File.write(Bytes);
}

// The values of the group "2.0" as the file spells them. Read by hand: QSettings would answer
// from what it keeps of the file within this process, including the keys of a failed write.
TValues StoredOnDisk(const QString& File) {
    TValues Values;
    bool InGroup = false;
    for (const QByteArray& RawLine : ReadBytes(File).split('\n')) {
        const QByteArray Line = RawLine.trimmed();
        // A group header turns collection on only for [2.0]; comment lines and lines of other
        // groups are skipped.
        if (Line.startsWith('[')) {
            InGroup = Line == "[2.0]";
            continue;
        }
        const qsizetype Equals = Line.indexOf('=');
        if (!InGroup || Equals < 0) {
            continue;
        }
        QByteArray Value = Line.mid(Equals + 1).trimmed();
        // Surrounding double quotes are stripped, so AutoTrim="7" reads as 7; escapes inside are
        // left as written.
        if (Value.size() >= 2 && Value.startsWith('"') && Value.endsWith('"')) {
            Value = Value.mid(1, Value.size() - 2);
        }
        // A key repeated in the group keeps its last value.
        Values[Line.left(Equals).trimmed().toStdString()] = Value.toStdString();
    }
    return Values;
}

// Changes a stored value behind the store's back; a later write of the store puts its own back.
constexpr const char* UntouchedMarker = "777";
// Replaces the whole line of Name with the marker and writes the rest back unchanged; the key must
// already be on disk, so the file must hold an earlier full write.
void MarkOnDisk(const QString& File, const QByteArray& Name = "AutoClean") {
    QByteArrayList Lines = ReadBytes(File).split('\n');
    bool Found = false;
    for (QByteArray& Line : Lines) {
        // Requiring "=" after Name keeps it from matching a longer key that starts with the same
        // letters.
        if (Line.startsWith(QByteArray(Name + "="))) {
            Line = Name + '=' + UntouchedMarker;
            Found = true;
        }
    }
    ASSERT_TRUE(Found) << Name.toStdString();
    WriteBytes(File, Lines.join('\n'));
}
// True while the marker still stands, meaning no write of the store replaced the file since
// MarkOnDisk.
bool NotWrittenSinceMark(const QString& File, const QByteArray& Name = "AutoClean") {
    return StoredOnDisk(File)[Name.toStdString()] == UntouchedMarker;
}

// Makes every write to a file fail with EFBIG while alive, as a full disk would; unlike
// permissions, this stops root too.
class TFileWritesFail final {
public:
    // Sets the soft file-size limit to zero so any write that would grow a file fails; SIGXFSZ is
    // ignored, since exceeding the limit would otherwise end the process instead of failing the
    // write with EFBIG.
    TFileWritesFail() {
        getrlimit(RLIMIT_FSIZE, &FPrevious);
        FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Limit = FPrevious;
        Limit.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &Limit);
    }
    // Restores the previous limit and signal handler.
    ~TFileWritesFail() {
        setrlimit(RLIMIT_FSIZE, &FPrevious);
        std::signal(SIGXFSZ, FPreviousHandler);
    }
    // Not copyable, so the limit and handler are restored exactly once.
    TFileWritesFail(const TFileWritesFail&) = delete;
    TFileWritesFail& operator=(const TFileWritesFail&) = delete;

private:
    // The limits and handler in force before construction, restored on destruction.
    rlimit FPrevious{};
    void (*FPreviousHandler)(int) = SIG_DFL;
};

// A hand-written file with every key at a non-default value, a comment line before the group and a
// Version key; FullStoreValues is what a store loads from it.
const QByteArray FullStore = "; written by hand\n"
                             "[2.0]\n"
                             "Port=8080\n"
                             "Debug=0\n"
                             "ScanSourceType=32002\n"
                             "ScanSource=Twain: HP ScanJet\n"
                             "ScanSourceHash=0123456789abcdef0123456789abcdef\n"
                             "PixelType=0\n"
                             "Duplex=0\n"
                             "Resolution=300\n"
                             "TwainAutoFeed=0\n"
                             "AutoTrim=20\n"
                             "AutoClean=3\n"
                             "SaveBitsPerPixel=8\n"
                             "SaveQuality=75\n"
                             "ShowScanDialog=1\n"
                             "ShowScanProgressDialog=0\n"
                             "BufferedTransfer=0\n"
                             "CompatibilityMode=5\n"
                             "DoNotSendResolution=1\n"
                             "ShowConfirmDialog=0\n"
                             "PageSizeFromResolution=1\n"
                             "AskForMorePages=1\n"
                             "ReviewPages=1\n"
                             "AllowPageOptions=0\n"
                             "SkipBlankPages=40\n"
                             "TrustedOrigins=https://vestla.example https://www.vestla.example\n"
                             "Version=3\n";

// CompatibilityMode=5 in the file is expected to load as 1, a nonzero value read as true; Version
// has no entry here because Snapshot does not report it.
const TValues FullStoreValues = {
    {"Debug", "0"},
    {"ScanSourceType", "32002"},
    {"ScanSource", "Twain: HP ScanJet"},
    {"ScanSourceHash", "0123456789abcdef0123456789abcdef"},
    {"PixelType", "0"},
    {"Duplex", "0"},
    {"Resolution", "300"},
    {"TwainAutoFeed", "0"},
    {"AutoTrim", "20"},
    {"AutoClean", "3"},
    {"SaveBitsPerPixel", "8"},
    {"SaveQuality", "75"},
    {"ShowScanDialog", "1"},
    {"ShowScanProgressDialog", "0"},
    {"BufferedTransfer", "0"},
    {"CompatibilityMode", "1"},
    {"DoNotSendResolution", "1"},
    {"ShowConfirmDialog", "0"},
    {"Port", "8080"},
    {"PageSizeFromResolution", "1"},
    {"AskForMorePages", "1"},
    {"ReviewPages", "1"},
    {"AllowPageOptions", "0"},
    {"SkipBlankPages", "40"},
    {"TrustedOrigins", "https://vestla.example https://www.vestla.example"},
};

// Removes one whole line with its newline; text without that line comes back unchanged.
QByteArray WithoutLine(QByteArray Text, const QByteArray& Line) {
    return Text.replace(QByteArray(Line + "\n"), QByteArray());
}

// A missing file or one without Debug counts as a first run and is written at once with the loaded
// values; a file with Debug stays byte for byte. Values of the wrong type keep their default and
// are each reported once, and loading never touches the autostart entry.
TEST(PrefsStoreTest, LoadsEachStartingState) {
    // FromText writes Text as the settings file, PathIsAFolder puts a folder at the file's path,
    // and FolderIsAFile puts a file where the settings folder belongs.
    enum class TSettings { FromText, Missing, PathIsAFolder, FolderIsAFile };
    struct TCase {
        const char* Name;
        TSettings Settings = TSettings::FromText;
        QByteArray Text{};
        bool EntryPresent = false;
        TValues Expected = Defaults;
        bool ExpectedFirstRun = false;
        bool ExpectedAutoRun = false;
        std::vector<QString> ExpectedProblems{}; // one problem line contains each
        bool ExpectedWrittenAtOnce = false;
    };
    // Loading the full store without Debug fills in Debug's default of 1 and keeps every other
    // value.
    TValues FullStoreWithDefaultDebug = FullStoreValues;
    FullStoreWithDefaultDebug["Debug"] = "1";
    // In the wrong-typed case, a comma makes a list and @ByteArray a byte array, and 12.5, true,
    // an empty value and a number beyond int are not accepted, so each keeps its default and is
    // reported; the quoted "7" and Duplex=0 are accepted.
    const TCase Cases[] = {
        {.Name = "empty store: first run",
         .Settings = TSettings::Missing,
         .ExpectedFirstRun = true,
         .ExpectedWrittenAtOnce = true},
        {.Name = "only Debug missing",
         .Text = WithoutLine(WithoutLine(FullStore, "Debug=0"), "Version=3"),
         .Expected = FullStoreWithDefaultDebug,
         .ExpectedFirstRun = true,
         .ExpectedWrittenAtOnce = true},
        {.Name = "full store", .Text = FullStore, .Expected = FullStoreValues},
        {.Name = "only Debug stored",
         .Text = "[2.0]\nDebug=0\n",
         .Expected = DefaultsWith({{"Debug", "0"}})},
        {.Name = "autostart entry present",
         .Text = "[2.0]\nDebug=1\n",
         .EntryPresent = true,
         .ExpectedAutoRun = true},
        {.Name = "wrong-typed values",
         .Text = "[2.0]\n"
                 "Debug=abc\n"
                 "Port=1, 2\n"
                 "ScanSource=a, b\n"
                 "ScanSourceHash=@ByteArray(xyz)\n"
                 "Resolution=12.5\n"
                 "ShowScanDialog=true\n"
                 "SaveQuality=\n"
                 "PixelType=99999999999\n"
                 "Duplex=0\n"
                 "AutoTrim=\"7\"\n",
         .Expected = DefaultsWith({{"Duplex", "0"}, {"AutoTrim", "7"}}),
         .ExpectedProblems = {u"\"Debug\""_s, u"\"Port\""_s, u"\"ScanSource\""_s,
                              u"\"ScanSourceHash\""_s, u"\"Resolution\""_s, u"\"ShowScanDialog\""_s,
                              u"\"SaveQuality\""_s, u"\"PixelType\""_s}},
        {.Name = "malformed file",
         .Text = "[2.0]\nDebug=0\nPort=8080\nthis line has no equals sign\n",
         .Expected = DefaultsWith({{"Debug", "0"}, {"Port", "8080"}}),
         .ExpectedProblems = {u"not well-formed"_s}},
        {.Name = "settings path is a folder",
         .Settings = TSettings::PathIsAFolder,
         .ExpectedFirstRun = true,
         // The first run's write fails as well.
         .ExpectedProblems = {u"cannot be read"_s, u"could not be written"_s}},
        {.Name = "settings folder cannot be created",
         .Settings = TSettings::FolderIsAFile,
         .ExpectedFirstRun = true,
         .ExpectedProblems = {u"keeps its default"_s, u"are not saved"_s}},
    };

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TPrefsPlace Place;
        switch (Case.Settings) {
        case TSettings::FromText:
            WriteBytes(Place.SettingsFile(), Case.Text);
            break;
        case TSettings::Missing:
            break;
        case TSettings::PathIsAFolder:
            ASSERT_TRUE(QDir().mkpath(Place.SettingsFile()));
            break;
        case TSettings::FolderIsAFile:
            WriteBytes(Place.SettingsFolder(), "a file where the folder belongs");
            break;
        }
        if (Case.EntryPresent) {
            WriteBytes(Place.EntryFile(), vestla::DesktopEntryText(Program).toUtf8());
        }

        // Open moves the file time back, so this store parses the file just written.
        const auto Prefs = Place.Open();

        EXPECT_EQ(Snapshot(*Prefs), Case.Expected);
        EXPECT_EQ(Prefs->GetFirstRun(), Case.ExpectedFirstRun);
        EXPECT_EQ(Prefs->GetAutoRun(), Case.ExpectedAutoRun);
        // The prefs version and the empty device name are the same whatever the starting state.
        EXPECT_EQ(Prefs->GetPrefsVersion(), u"10"_s);
        EXPECT_EQ(Prefs->GetDeviceName(), QString());
        // The number of problems must match, and each expected fragment must appear in exactly one
        // problem line.
        EXPECT_EQ(Place.Problems.size(), qsizetype(Case.ExpectedProblems.size())) << [&] {
            return Place.Problems.join(u'\n').toStdString();
        }();
        for (const QString& Expected : Case.ExpectedProblems) {
            EXPECT_EQ(Place.Problems.filter(Expected).size(), 1)
                << "no single problem mentions " << Expected.toStdString();
        }
        // First-run cases must find the loaded values already on disk; otherwise a file written
        // from Text must be left unchanged.
        if (Case.ExpectedWrittenAtOnce) {
            EXPECT_EQ(StoredOnDisk(Place.SettingsFile()), Case.Expected);
        } else if (Case.Settings == TSettings::FromText) {
            EXPECT_EQ(ReadBytes(Place.SettingsFile()), Case.Text) << "the file was rewritten";
        }
        EXPECT_EQ(QFileInfo::exists(Place.EntryFile()), Case.EntryPresent)
            << "loading must not change the autostart entry";
    }
}

// For each value: setting what is already held and saving writes nothing, a setter alone never
// writes, Save writes every value, a second Save after success writes nothing, and a new store
// reads the value back and is no first run.
TEST(PrefsStoreTest, EachSetterMarksARealChangeAndSaveStoresIt) {
    using TSet = void (*)(IPreferences&);
    struct TCase {
        const char* Name; // the stored value
        TSet SetSame;     // sets the value the store already holds
        TSet SetNew;
        const char* NewText;
    };
    const TCase Cases[] = {
        {"Debug", [](IPreferences& P) { P.SetDebug(1); }, [](IPreferences& P) { P.SetDebug(0); },
         "0"},
        {"ScanSourceType", [](IPreferences& P) { P.SetScanSourceType(-1); },
         [](IPreferences& P) { P.SetScanSourceType(32002); }, "32002"},
        {"ScanSource", [](IPreferences& P) { P.SetScanSource(QString()); },
         [](IPreferences& P) { P.SetScanSource(u"Twain: HP ScanJet"_s); }, "Twain: HP ScanJet"},
        {"ScanSourceHash", [](IPreferences& P) { P.SetScanSourceHash(QString()); },
         [](IPreferences& P) { P.SetScanSourceHash(u"d41d8cd98f00b204e9800998ecf8427e"_s); },
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"PixelType", [](IPreferences& P) { P.SetPixelType(2); },
         [](IPreferences& P) { P.SetPixelType(0); }, "0"},
        {"Duplex", [](IPreferences& P) { P.SetDuplex(1); }, [](IPreferences& P) { P.SetDuplex(0); },
         "0"},
        {"Resolution", [](IPreferences& P) { P.SetResolution(100); },
         [](IPreferences& P) { P.SetResolution(300); }, "300"},
        {"TwainAutoFeed", [](IPreferences& P) { P.SetTwainAutoFeed(1); },
         [](IPreferences& P) { P.SetTwainAutoFeed(0); }, "0"},
        {"AutoTrim", [](IPreferences& P) { P.SetAutoTrim(-1); },
         [](IPreferences& P) { P.SetAutoTrim(30); }, "30"},
        {"AutoClean", [](IPreferences& P) { P.SetAutoClean(-1); },
         [](IPreferences& P) { P.SetAutoClean(5); }, "5"},
        {"SaveBitsPerPixel", [](IPreferences& P) { P.SetSaveBitsPerPixel(24); },
         [](IPreferences& P) { P.SetSaveBitsPerPixel(8); }, "8"},
        {"SaveQuality", [](IPreferences& P) { P.SetSaveQuality(100); },
         [](IPreferences& P) { P.SetSaveQuality(40); }, "40"},
        {"ShowScanDialog", [](IPreferences& P) { P.SetShowScanDialog(false); },
         [](IPreferences& P) { P.SetShowScanDialog(true); }, "1"},
        {"ShowScanProgressDialog", [](IPreferences& P) { P.SetShowScanProgressDialog(true); },
         [](IPreferences& P) { P.SetShowScanProgressDialog(false); }, "0"},
        {"BufferedTransfer", [](IPreferences& P) { P.SetBufferedTransfer(true); },
         [](IPreferences& P) { P.SetBufferedTransfer(false); }, "0"},
        {"CompatibilityMode", [](IPreferences& P) { P.SetCompatibilityMode(false); },
         [](IPreferences& P) { P.SetCompatibilityMode(true); }, "1"},
        {"DoNotSendResolution", [](IPreferences& P) { P.SetDoNotSendResolution(false); },
         [](IPreferences& P) { P.SetDoNotSendResolution(true); }, "1"},
        {"ShowConfirmDialog", [](IPreferences& P) { P.SetShowConfirmDialog(true); },
         [](IPreferences& P) { P.SetShowConfirmDialog(false); }, "0"},
        {"Port", [](IPreferences& P) { P.SetPort(19966); },
         [](IPreferences& P) { P.SetPort(8080); }, "8080"},
        {"PageSizeFromResolution", [](IPreferences& P) { P.SetPageSizeFromResolution(false); },
         [](IPreferences& P) { P.SetPageSizeFromResolution(true); }, "1"},
        {"AskForMorePages", [](IPreferences& P) { P.SetAskForMorePages(false); },
         [](IPreferences& P) { P.SetAskForMorePages(true); }, "1"},
        {"ReviewPages", [](IPreferences& P) { P.SetReviewPages(false); },
         [](IPreferences& P) { P.SetReviewPages(true); }, "1"},
        {"AllowPageOptions", [](IPreferences& P) { P.SetAllowPageOptions(true); },
         [](IPreferences& P) { P.SetAllowPageOptions(false); }, "0"},
        {"SkipBlankPages", [](IPreferences& P) { P.SetSkipBlankPages(0); },
         [](IPreferences& P) { P.SetSkipBlankPages(60); }, "60"},
    };

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TPrefsPlace Place;
        const QString File = Place.SettingsFile();
        // The mark goes on another value than the one under test.
        const QByteArray Mark = Case.Name == std::string("AutoClean") ? "Port" : "AutoClean";
        {
            // An empty place is a first run and writes the defaults at once, which gives
            // MarkOnDisk the line it needs.
            const auto Prefs = Place.Open();
            MarkOnDisk(File, Mark);

            Case.SetSame(*Prefs);
            Prefs->Save();
            EXPECT_TRUE(NotWrittenSinceMark(File, Mark)) << "same value must not write";

            Case.SetNew(*Prefs);
            EXPECT_EQ(Snapshot(*Prefs)[Case.Name], Case.NewText);
            EXPECT_TRUE(NotWrittenSinceMark(File, Mark)) << "setters must not write";
            Prefs->Save();
            // Comparing the whole file shows Save wrote every value, not just the changed one.
            EXPECT_EQ(StoredOnDisk(File), DefaultsWith({{Case.Name, Case.NewText}}))
                << "Save stores the complete set";

            // Marking again after the write lets the next Save prove the change was cleared.
            MarkOnDisk(File, Mark);
            Prefs->Save();
            EXPECT_TRUE(NotWrittenSinceMark(File, Mark)) << "a completed write clears the change";
        }
        const auto Reopened = Place.Open();
        EXPECT_EQ(Snapshot(*Reopened)[Case.Name], Case.NewText);
        EXPECT_FALSE(Reopened->GetFirstRun());
    }
}

// Commas, quotes, semicolons, backslashes, newlines, blanks at the ends, a @ByteArray( prefix and
// non-ASCII letters, which the settings format spells specially, must read back identical and
// raise no problem.
TEST(PrefsStoreTest, TextsRoundTripExactly) {
    const QString Texts[] = {
        u"Twain: HP, Office"_s,    u"@ByteArray(not a byte array)"_s,
        u"  blanks around  "_s,    u"Skrá:  Velja skrá af disk ÞÆÖ"_s,
        u"quote \" semi ; eq ="_s, u"back\\slash"_s,
        u"two\nlines"_s,           u"a, b, c"_s,
    };
    for (const QString& Text : Texts) {
        SCOPED_TRACE(Text.toStdString());
        TPrefsPlace Place;
        {
            const auto Prefs = Place.Open();
            Prefs->SetScanSource(Text);
            Prefs->SetScanSourceHash(Text);
            Prefs->Save();
        }
        const auto Reopened = Place.Open();
        EXPECT_EQ(Reopened->GetScanSource(), Text);
        EXPECT_EQ(Reopened->GetScanSourceHash(), Text);
        EXPECT_TRUE(Place.Problems.isEmpty()) << Place.Problems.join(u'\n').toStdString();
    }
}

// Setting 0 and saving first makes -1 a real change, so -1 is written as a number and read back as
// -1.
TEST(PrefsStoreTest, MinusOneScanSourceTypeIsStoredAsMinusOne) {
    TPrefsPlace Place;
    {
        const auto Prefs = Place.Open();
        Prefs->SetScanSourceType(0);
        Prefs->Save();
        Prefs->SetScanSourceType(-1);
        Prefs->Save();
    }
    // Newlines on both sides make the match a whole line.
    EXPECT_TRUE(ReadBytes(Place.SettingsFile()).contains("\nScanSourceType=-1\n"));
    EXPECT_EQ(Place.Open()->GetScanSourceType(), -1);
}

// First run reads as true on an empty place, yet setting it either way changes nothing stored:
// neither Save nor destruction replaces the marker.
TEST(PrefsStoreTest, FirstRunFlagNeverCausesAWrite) {
    TPrefsPlace Place;
    {
        const auto Prefs = Place.Open();
        ASSERT_TRUE(Prefs->GetFirstRun());
        MarkOnDisk(Place.SettingsFile());
        Prefs->SetFirstRun(false);
        EXPECT_FALSE(Prefs->GetFirstRun());
        Prefs->Save();
        EXPECT_TRUE(NotWrittenSinceMark(Place.SettingsFile()));
        Prefs->SetFirstRun(true);
        EXPECT_TRUE(Prefs->GetFirstRun());
    }
    EXPECT_TRUE(NotWrittenSinceMark(Place.SettingsFile())) << "destruction wrote";
}

// Setting the device name counts as a change, so Save writes, yet the file holds only the defaults
// and a new store reads no device name.
TEST(PrefsStoreTest, DeviceNameMarksAChangeButIsNeverStored) {
    TPrefsPlace Place;
    {
        const auto Prefs = Place.Open();
        MarkOnDisk(Place.SettingsFile());
        Prefs->SetDeviceName(u"Canon LiDE"_s);
        EXPECT_EQ(Prefs->GetDeviceName(), u"Canon LiDE"_s);
        Prefs->Save();
        EXPECT_FALSE(NotWrittenSinceMark(Place.SettingsFile()));
    }
    EXPECT_EQ(StoredOnDisk(Place.SettingsFile()), Defaults);
    EXPECT_EQ(Place.Open()->GetDeviceName(), QString());
}

// Setters leave the file at the first-run defaults; the pending changes are written when the store
// is destroyed at the end of the scope.
TEST(PrefsStoreTest, DestructionWritesPendingChanges) {
    TPrefsPlace Place;
    {
        const auto Prefs = Place.Open();
        Prefs->SetScanSource(u"Twain: HP ScanJet"_s);
        Prefs->SetScanSourceHash(u"d41d8cd98f00b204e9800998ecf8427e"_s);
        EXPECT_EQ(StoredOnDisk(Place.SettingsFile()), Defaults);
    }
    EXPECT_EQ(StoredOnDisk(Place.SettingsFile()),
              DefaultsWith({{"ScanSource", "Twain: HP ScanJet"},
                            {"ScanSourceHash", "d41d8cd98f00b204e9800998ecf8427e"}}));
}

// InitDefaults resets values, first run, AutoRun and device name in memory only: the Save
// afterwards leaves the file byte for byte and the autostart entry in place.
TEST(PrefsStoreTest, InitDefaultsResetsEverythingAndWritesNothing) {
    TPrefsPlace Place;
    WriteBytes(Place.SettingsFile(), FullStore);
    WriteBytes(Place.EntryFile(), vestla::DesktopEntryText(Program).toUtf8());
    {
        const auto Prefs = Place.Open();
        Prefs->SetDeviceName(u"Canon LiDE"_s);
        Prefs->InitDefaults();
        EXPECT_EQ(Snapshot(*Prefs), Defaults);
        EXPECT_TRUE(Prefs->GetFirstRun());
        EXPECT_FALSE(Prefs->GetAutoRun());
        EXPECT_EQ(Prefs->GetDeviceName(), QString());
        Prefs->Save();
    }
    EXPECT_EQ(ReadBytes(Place.SettingsFile()), FullStore);
    EXPECT_TRUE(QFileInfo::exists(Place.EntryFile()));
}

// Save creates the entry with the standard text after SetAutorun(true) and deletes it after
// SetAutorun(false); a new store reads AutoRun from whether the entry exists.
TEST(PrefsStoreTest, AutostartEntryFollowsAutoRun) {
    TPrefsPlace Place;
    {
        const auto Prefs = Place.Open();
        Prefs->SetAutorun(true);
        EXPECT_FALSE(QFileInfo::exists(Place.EntryFile())) << "setters must not write";
        Prefs->Save();
    }
    EXPECT_EQ(ReadBytes(Place.EntryFile()), vestla::DesktopEntryText(Program).toUtf8());
    {
        const auto Prefs = Place.Open();
        EXPECT_TRUE(Prefs->GetAutoRun());
        Prefs->SetAutorun(false);
        Prefs->Save();
        EXPECT_FALSE(QFileInfo::exists(Place.EntryFile()));
    }
    EXPECT_FALSE(Place.Open()->GetAutoRun());
}

// AutoRun is read from the entry, so deleting it by hand reads as off, and an unchanged store must
// not recreate it when destroyed.
TEST(PrefsStoreTest, EntryRemovedByHandReadsAsOff) {
    TPrefsPlace Place;
    {
        const auto Prefs = Place.Open();
        Prefs->SetAutorun(true);
        Prefs->Save();
    }
    ASSERT_TRUE(QFile::remove(Place.EntryFile()));
    {
        const auto Prefs = Place.Open();
        EXPECT_FALSE(Prefs->GetAutoRun());
    }
    EXPECT_FALSE(QFileInfo::exists(Place.EntryFile())) << "an unchanged store recreated it";
}

// An entry the user wrote counts as AutoRun on and stays byte for byte when a save concerns other
// values.
TEST(PrefsStoreTest, OtherChangesLeaveAnExistingEntryAlone) {
    TPrefsPlace Place;
    const QByteArray OwnEntry = "[Desktop Entry]\nType=Application\nExec=/usr/local/bin/x\n";
    WriteBytes(Place.EntryFile(), OwnEntry);
    {
        const auto Prefs = Place.Open();
        EXPECT_TRUE(Prefs->GetAutoRun());
        Prefs->SetPort(8080);
        Prefs->Save();
    }
    EXPECT_EQ(ReadBytes(Place.EntryFile()), OwnEntry);
}

// A file at the autostart folder's path blocks the entry; the settings are still written, one
// problem naming the autostart folder is reported, and the AutoRun change is dropped rather than
// retried.
TEST(PrefsStoreTest, AutostartFolderThatCannotBeCreatedIsGivenUp) {
    TPrefsPlace Place;
    WriteBytes(Place.AutostartFolder(), "a file where the folder belongs");
    const auto Prefs = Place.Open();
    // Problems from opening are cleared so only the save's report is counted.
    Place.Problems.clear();
    Prefs->SetAutorun(true);
    Prefs->Save();
    EXPECT_EQ(StoredOnDisk(Place.SettingsFile()), Defaults) << "the settings are still written";
    ASSERT_EQ(Place.Problems.size(), 1);
    EXPECT_TRUE(Place.Problems.front().contains(u"autostart folder"_s));

    // Nothing stays pending: with the folder back, only a new change writes again.
    ASSERT_TRUE(QFile::remove(Place.AutostartFolder()));
    // No change is pending, so this Save must not create the entry even though the folder could
    // now be made.
    Prefs->Save();
    EXPECT_FALSE(QFileInfo::exists(Place.EntryFile()));
}

// A failed save leaves the file's bytes as they were, reports one problem naming the settings file
// and keeps the change; after repair the next Save succeeds without problems. Where the settings
// folder cannot be created the place is given up, and the retry writes nothing.
TEST(PrefsStoreTest, FailedWriteKeepsChangesPendingUntilItSucceeds) {
    struct TCase {
        const char* Name;
        std::function<void(TPrefsPlace&)> Break;
        std::function<void(TPrefsPlace&)> Repair;
        bool Retried;    // false: the place counts as one that cannot be opened at all
        QString Problem; // reported once for the failed save
    };
    // Declared before the cases so their lambdas can start and end the write failure by reference;
    // any limit still in force is lifted when it is destroyed at the end of the test.
    std::optional<TFileWritesFail> WritesFail;
    const TCase Cases[] = {
        {"settings path taken by a folder",
         [](TPrefsPlace& P) {
             // The file from the first-run write is removed so a folder can take its path.
             ASSERT_TRUE(QFile::remove(P.SettingsFile()));
             ASSERT_TRUE(QDir().mkpath(P.SettingsFile()));
         },
         [](TPrefsPlace& P) { ASSERT_TRUE(QDir(P.SettingsFile()).removeRecursively()); }, true,
         u"could not be written"_s},
        {"file writes fail (disk full)", [&](TPrefsPlace&) { WritesFail.emplace(); },
         [&](TPrefsPlace&) { WritesFail.reset(); }, true, u"could not be written"_s},
        {"malformed file and file writes fail",
         [&](TPrefsPlace& P) {
             // The group header lacks its closing bracket, so the file is malformed as well as
             // unwritable.
             WriteBytes(P.SettingsFile(), "[2.0\nDebug=1\n");
             WritesFail.emplace();
         },
         [&](TPrefsPlace&) { WritesFail.reset(); }, true, u"could not be written"_s},
        {"settings folder cannot be created",
         [](TPrefsPlace& P) {
             ASSERT_TRUE(QDir(P.SettingsFolder()).removeRecursively());
             WriteBytes(P.SettingsFolder(), "a file where the folder belongs");
         },
         [](TPrefsPlace& P) { ASSERT_TRUE(QFile::remove(P.SettingsFolder())); }, false,
         u"cannot be created"_s},
    };

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TPrefsPlace Place;
        const auto Prefs = Place.Open();

        Case.Break(Place);
        // The file as Break left it, empty where a folder or nothing stands at the path; the
        // failed save must leave it so.
        const QByteArray Broken = ReadBytes(Place.SettingsFile());
        Place.Problems.clear();
        Prefs->SetPort(8080);
        Prefs->Save();
        EXPECT_EQ(ReadBytes(Place.SettingsFile()), Broken) << "the file must stay as it was";
        ASSERT_EQ(Place.Problems.size(), 1) << Place.Problems.join(u'\n').toStdString();
        EXPECT_TRUE(Place.Problems.front().contains(Case.Problem))
            << Place.Problems.front().toStdString();
        EXPECT_TRUE(Place.Problems.front().contains(Place.SettingsFile()));
        Case.Repair(Place);
        // The failed save kept the new value in memory.
        EXPECT_EQ(Prefs->GetPort(), 8080);

        Place.Problems.clear();
        Prefs->Save();
        EXPECT_TRUE(Place.Problems.isEmpty()) << Place.Problems.join(u'\n').toStdString();
        if (Case.Retried) {
            EXPECT_EQ(StoredOnDisk(Place.SettingsFile()), DefaultsWith({{"Port", "8080"}}));
        } else {
            EXPECT_FALSE(QFileInfo::exists(Place.SettingsFile()));
        }
    }
}

// Every Save broadcasts, changed or not, construction never does, and after unsubscribing neither
// Save nor destruction reaches the counter.
TEST(PrefsStoreTest, SaveAlwaysBroadcastsAndConstructionNever) {
    TPrefsPlace Place;
    int Received = 0;
    std::optional<vestla::TPrefsChangeSubscription> Subscription = vestla::SubscribePrefsChange(
        [&Received](const vestla::TPrefsChangeMessage&) { ++Received; });
    auto Prefs = Place.Open();
    EXPECT_EQ(Received, 0);

    Prefs->Save(); // nothing changed
    EXPECT_EQ(Received, 1);
    Prefs->SetDebug(0);
    Prefs->Save();
    EXPECT_EQ(Received, 2);

    // Ending the subscription stops delivery before the later save and the store's destruction.
    Subscription.reset();
    Prefs->SetDebug(1);
    Prefs->Save();
    Prefs.reset();
    EXPECT_EQ(Received, 2);
}

// Default reads HOME and XDG_CONFIG_HOME at each call: a set, non-empty XDG_CONFIG_HOME wins,
// otherwise HOME/.config is used; both variables are restored afterwards for later tests.
TEST(PrefsStoreTest, DefaultStorageIsReadFromTheEnvironmentAtEachCall) {
    const QByteArray SavedHome = qgetenv("HOME");
    const QByteArray SavedConfig = qgetenv("XDG_CONFIG_HOME");
    // Kept apart from the value, since an empty variable and no variable are different cases to
    // restore.
    const bool HadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");

    struct TCase {
        const char* Name;
        std::optional<QByteArray> ConfigHome; // nullopt: unset
        QString ExpectedConfig;
    };
    const TCase Cases[] = {
        {"XDG_CONFIG_HOME set", QByteArray("/tmp/vestla-cfg"), u"/tmp/vestla-cfg"_s},
        {"XDG_CONFIG_HOME unset", std::nullopt, u"/tmp/vestla-home/.config"_s},
        {"XDG_CONFIG_HOME empty", QByteArray(), u"/tmp/vestla-home/.config"_s},
    };
    qputenv("HOME", "/tmp/vestla-home");
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.ConfigHome) {
            qputenv("XDG_CONFIG_HOME", *Case.ConfigHome);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
        const TPrefsStorage Storage = TPrefsStorage::Default();
        EXPECT_EQ(Storage.SettingsFile, Case.ExpectedConfig + u"/Dornika/Vevara.conf"_s);
        EXPECT_EQ(Storage.AutostartFolder, Case.ExpectedConfig + u"/autostart"_s);
        // The executable path comes from GetModulePath whatever the environment holds.
        EXPECT_EQ(Storage.ExecutablePath, vestla::GetModulePath());
    }
    qputenv("HOME", SavedHome);
    if (HadConfig) {
        qputenv("XDG_CONFIG_HOME", SavedConfig);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

// The default settings file must be the one QSettings picks for the same organization and
// application names, and the executable path is this test binary's.
TEST(PrefsStoreTest, DefaultSettingsFileIsTheOneOfNativeQSettings) {
    const QSettings Native(u"Dornika"_s, u"Vevara"_s);
    EXPECT_EQ(TPrefsStorage::Default().SettingsFile, Native.fileName());
    EXPECT_TRUE(TPrefsStorage::Default().ExecutablePath.endsWith(u"/vestla_prefs_tests"_s));
}

} // namespace
