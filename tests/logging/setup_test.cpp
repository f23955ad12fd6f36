/*
 * Tests the logging and preferences wiring end to end: where the application folder lies, the main
 * log line each start writes, the file modes of the folders and files kept for the user, the
 * warning logged when the settings cannot be written, and what reaches standard error. Each test
 * runs SetupLogger and often SetupPreferences, then ReleaseLoggingAndPrefs, so that queued lines
 * are written and the files closed before they are read back. The fixture clears the app folder,
 * the settings file and the user-dirs file before each test and releases logging after it, so
 * every test starts from nothing stored.
 */
#include "common/module_path.h"
#include "log_test_support.h"
#include "planted_folders.h"
#include "prefs/preferences_store.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pty.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace vestla {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::ReadWaiting;
using test::ReadWholeFile;
using test::SplitCrLfLines;
using test::TestHome;

// Right-aligns Text in Width columns by prefixing blanks; text already at least Width long comes
// back unchanged, e.g. "123" at width 5 gives "  123".
std::string PaddedLeft(std::string Text, std::size_t Width) {
    return Text.size() < Width ? std::string(Width - Text.size(), ' ') + Text : Text;
}

// Left-aligns Text in Width columns by appending blanks, e.g. "4242" at width 8 gives "4242    ",
// the form the thread id takes in standard error lines.
std::string PaddedRight(std::string Text, std::size_t Width) {
    return Text.size() < Width ? Text + std::string(Width - Text.size(), ' ') : Text;
}

// Builds a log file path in the app folder from the program's file name without its last suffix,
// the number padded to two digits and the tag: number 0 with tag main gives
// <folder>/<program>.00.main.log.
QString LogFilePath(int Number, const QString& Tag) {
    const QString Program = QFileInfo(GetModulePath()).completeBaseName();
    return GetAppFolder() +
           u"/%1.%2.%3.log"_s.arg(Program).arg(Number, 2, 10, QChar(u'0')).arg(Tag);
}

// Writes the Debug value to the default settings file before the code under test starts, so that
// setup reads it as a stored value.
void StoreDebugPreference(int Value) {
    TPreferences Prefs;
    Prefs.SetDebug(Value);
    Prefs.Save();
}

// Each test starts without an app folder, settings file or user-dirs file, so paths and first-run
// behaviour come from defaults; FScratch holds captured output.
class LoggingSetup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FScratch.isValid());
        // removeRecursively also succeeds when the folder does not exist, so a first run with
        // nothing left over passes this assertion.
        ASSERT_TRUE(QDir(GetAppFolder()).removeRecursively());
        QFile::remove(TPrefsStorage::Default().SettingsFile);
        QFile::remove(TestHome() + u"/.config/user-dirs.dirs"_s);
    }
    // Releasing in TearDown closes logging and preferences even when an assertion ended the test
    // early.
    void TearDown() override { ReleaseLoggingAndPrefs(); }

    QTemporaryDir FScratch;
};

// GetAppFolder follows the Documents folder named in user-dirs.dirs, and merely computing the path
// must not create anything.
TEST_F(LoggingSetup, AppFolderIsBelowDocumentsAndOnlyComposed) {
    struct Case {
        const char* Name;
        QString UserDirs; // ~/.config/user-dirs.dirs, none when empty
        QString Expected; // below HOME
    };
    const Case Cases[] = {
        {"default Documents", QString(), u"/Documents/VestlaSkönnun/v1.2"_s},
        {"Documents moved by the user", u"XDG_DOCUMENTS_DIR=\"$HOME/Skjöl\"\n"_s,
         u"/Skjöl/VestlaSkönnun/v1.2"_s},
    };
    for (const Case& Row : Cases) {
        const QString UserDirs = TestHome() + u"/.config/user-dirs.dirs"_s;
        QFile::remove(UserDirs);
        // A row with text gets a user-dirs file and the moved Documents folder; an empty row
        // leaves no file, so the default Documents below HOME is expected.
        if (!Row.UserDirs.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(TestHome() + u"/.config"_s));
            ASSERT_TRUE(QDir().mkpath(TestHome() + u"/Skjöl"_s));
            QFile File(UserDirs);
            ASSERT_TRUE(File.open(QIODevice::WriteOnly));
            File.write(Row.UserDirs.toUtf8());
        }
        const QString Folder = GetAppFolder();
        EXPECT_EQ(Folder, TestHome() + Row.Expected) << Row.Name;
        // Asking for the folder leaves the disk untouched; creating it is the logger setup's work.
        EXPECT_FALSE(QFileInfo::exists(Folder)) << Row.Name;
    }
}

// Each start appends exactly one "Log started" line to the main log, so after the n-th start the
// file holds n CRLF-terminated lines.
TEST_F(LoggingSetup, LogStartedIsTheOneLineOfTheMainFileAtEachStart) {
    // Matches the timestamp with milliseconds, an optional blank, the thread id right-aligned
    // inside its bracket (captured as group 1) and INFO padded to eight columns.
    const std::regex StartedLine(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} ? \[TID ( *\d+)\]\[INFO    \] Log started \[main\]$)");
    // The captured id must equal this thread's id right-aligned in ten columns.
    const std::string ThreadId = PaddedLeft(std::to_string(gettid()), 10);

    for (int Start = 1; Start <= 2; ++Start) {
        SetupLogger();
        ReleaseLoggingAndPrefs(); // writes what is queued and closes the files

        const std::string Text = ReadWholeFile(LogFilePath(0, u"main"_s));
        const std::vector<std::string> Lines = SplitCrLfLines(Text);
        // Start 1 expects one line and start 2 two, which shows the second start appends rather
        // than truncating the file.
        ASSERT_EQ(Lines.size(), static_cast<std::size_t>(Start)) << Text;
        // The last line must end in CRLF too, which splitting into lines alone would not reveal.
        ASSERT_EQ(Text.substr(Text.size() - 2), "\r\n");
        for (const std::string& Line : Lines) {
            std::smatch Match;
            ASSERT_TRUE(std::regex_match(Line, Match, StartedLine)) << Line;
            EXPECT_EQ(Match[1].str(), ThreadId);
        }
    }
    // The folder was made with every missing level, and holds the main file only.
    EXPECT_EQ(QDir(GetAppFolder()).entryList(QDir::Files),
              QStringList{QFileInfo(LogFilePath(0, u"main"_s)).fileName()});
}

// What the program keeps in the user's folders is the user's alone, under the umask most
// desktops have and whatever an older version left: the log folder 0700 (and the folder above
// it, when the program makes it), the logs and the settings file 0600.
TEST_F(LoggingSetup, WhatTheProgramKeepsIsTheUsersAloneWhateverTheUmask) {
    // Under a 022 umask new files would get 0644 and folders 0755, so each tighter mode expected
    // below must be set by the code under test.
    const test::TUmask Umask(022);
    const QString Settings = TPrefsStorage::Default().SettingsFile;
    const QString MainLog = LogFilePath(0, u"main"_s);
    // Leaves a file with the given content and exact mode, as an earlier run might have, creating
    // its folder first; chmod sets the mode regardless of the umask.
    const auto Leave = [](const QString& Path, mode_t Mode, const QByteArray& Content) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).path()));
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Content);
        File.close();
        ASSERT_EQ(::chmod(QFile::encodeName(Path).constData(), Mode), 0);
    };
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        QString Path;
        mode_t Expected;
    };
    const Case Cases[] = {
        {"log folder made", [] {}, GetAppFolder(), 0700},
        {"the folder above the log folder made", [] {}, QFileInfo(GetAppFolder()).absolutePath(),
         0700},
        {"log folder left open to others",
         [] { ASSERT_TRUE(test::MakeFolder(GetAppFolder(), 0755)); }, GetAppFolder(), 0700},
        {"log file made", [] {}, MainLog, 0600},
        {"log file left readable to others", [&] { Leave(MainLog, 0644, {}); }, MainLog, 0600},
        {"settings file made", [] {}, Settings, 0600},
        {"settings file left readable to others, read",
         [&] { Leave(Settings, 0644, "[2.0]\nDebug=1\n"); }, Settings, 0600},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        // Removing the folder above the app folder lets each case that checks a folder the program
        // makes see it created afresh.
        ASSERT_TRUE(QDir(QFileInfo(GetAppFolder()).absolutePath()).removeRecursively());
        QFile::remove(Settings);
        Row.Prepare();
        SetupLogger();
        SetupPreferences();
        ReleaseLoggingAndPrefs();
        EXPECT_EQ(test::ModeAt(Row.Path), Row.Expected);
    }
    // A settings file written again keeps its mode: QSaveFile takes the old one's.
    TPreferences Prefs;
    // The last case left Debug=1 on disk, so setting 0 is a real change and Save writes the file
    // again over the existing one.
    Prefs.SetDebug(0);
    Prefs.Save();
    EXPECT_EQ(test::ModeAt(Settings), 0600u);
}

// A folder at the settings path makes the first start's write fail, and the warning must land in
// the log file whose name carries the tag prefs.
TEST_F(LoggingSetup, AFailedSettingsWriteIsLoggedWithThePrefsTag) {
    // A folder where the settings file belongs: the first start's write cannot succeed.
    const QString Settings = TPrefsStorage::Default().SettingsFile;
    ASSERT_TRUE(QDir().mkpath(Settings));
    SetupLogger();
    SetupPreferences();
    ReleaseLoggingAndPrefs();
    // Removed here because the fixture's SetUp deletes only a file at this path, not a folder.
    ASSERT_TRUE(QDir(Settings).removeRecursively());

    const std::vector<std::string> Lines =
        SplitCrLfLines(ReadWholeFile(LogFilePath(0, u"prefs"_s)));
    const std::string Expected = "[WARNING ] The settings file " + Settings.toStdString() +
                                 " could not be written; the changes are kept and written at "
                                 "the next save. [prefs]";
    // Only line ends are compared, since each line begins with a timestamp and thread id.
    EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(), [&](const std::string& Line) {
        return Line.ends_with(Expected);
    })) << ReadWholeFile(LogFilePath(0, u"prefs"_s));
}

// When headless, Debug above 0 shows debug and info lines on standard error while 0 and -1 hide
// them; a save during the run takes effect at once through the broadcast change, and warnings and
// errors appear in every case.
TEST_F(LoggingSetup, StandardErrorFollowsTheDebugPreference) {
    struct Case {
        const char* Name;
        int StoredDebug;
        std::optional<int> SavedDebug; // saved while running, which broadcasts the change
        bool DebugShown;
    };
    const Case Cases[] = {
        {"stored 0", 0, std::nullopt, false}, {"stored -1", -1, std::nullopt, false},
        {"stored 1", 1, std::nullopt, true},  {"stored 5", 5, std::nullopt, true},
        {"saved from 0 to 1", 0, 1, true},    {"saved from 1 to 0", 1, 0, false},
    };
    const std::string Program = QFileInfo(GetModulePath()).fileName().toStdString();
    // Standard error lines carry the thread id left-aligned in eight columns, unlike the
    // right-aligned ten of the log file.
    const std::string ThreadId = PaddedRight(std::to_string(gettid()), 8);

    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        QFile::remove(TPrefsStorage::Default().SettingsFile);
        ASSERT_TRUE(QDir(GetAppFolder()).removeRecursively());
        StoreDebugPreference(Row.StoredDebug);

        const QString Captured = FScratch.filePath(u"stderr.txt"_s);
        {
            test::TStderrCapture Capture(Captured);
            SetupLogger(/*Headless=*/true);
            SetupPreferences();
            // Confirms the stored value was loaded before probing, so a failure below points at
            // output filtering rather than loading.
            ASSERT_EQ(GetPrefs()->GetDebug(), Row.StoredDebug);
            if (Row.SavedDebug) {
                GetPrefs()->SetDebug(*Row.SavedDebug);
                GetPrefs()->Save();
            }
            GetLog()->Debug("probe debug", LogTag::Scan);
            GetLog()->Info("probe info", LogTag::Scan);
            GetLog()->Warn("probe warn", LogTag::Server);
            GetLog()->Error("probe error", LogTag::Server);
            // Released inside the capture scope so queued lines reach the captured standard error
            // before capture ends.
            ReleaseLoggingAndPrefs();
        }
        const std::string Output = ReadWholeFile(Captured);
        EXPECT_EQ(Output.find("probe debug") != std::string::npos, Row.DebugShown) << Output;
        EXPECT_EQ(Output.find("probe info") != std::string::npos, Row.DebugShown) << Output;

        std::istringstream Lines(Output);
        std::string WarnLine;
        // Keeps the last line that contains the warning probe.
        for (std::string Line; std::getline(Lines, Line);) {
            if (Line.find("probe warn") != std::string::npos) {
                WarnLine = Line;
            }
        }
        // rfind from position 0 checks a prefix: the warning line must start with the program's
        // file name in parentheses.
        EXPECT_EQ(WarnLine.rfind("(" + Program + ") ", 0), 0u) << WarnLine;
        EXPECT_TRUE(WarnLine.ends_with(" [TID " + ThreadId + "][WARNING   ] probe warn [ss]"))
            << WarnLine;
        EXPECT_NE(Output.find("[ERROR     ] probe error [ss]\n"), std::string::npos) << Output;

        // The files receive every level whatever the preference says.
        EXPECT_NE(ReadWholeFile(LogFilePath(0, u"sc"_s)).find("][DEBUG   ] probe debug [sc]"),
                  std::string::npos);
    }
}

// The whole log goes to standard error where a person reads it as it comes (a terminal) or where
// it is the program's only view (headless); elsewhere a program with windows sends only its
// warnings and errors there, whatever the Debug preference says.
TEST_F(LoggingSetup, StandardErrorGetsTheLogByWhatItIs) {
    struct Case {
        const char* Name;
        bool Terminal;
        bool Headless;
        bool DebugShown;
    };
    const Case Cases[] = {
        {"a terminal, with windows", true, false, true},
        {"a terminal, headless", true, true, true},
        {"a file, with windows", false, false, false},
        {"a file, headless", false, true, true},
    };
    // Debug is stored as 1 in every case, so only where standard error leads and headless mode
    // decide whether debug lines appear.
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        QFile::remove(TPrefsStorage::Default().SettingsFile);
        StoreDebugPreference(1);
        int Terminal = -1;
        int TerminalSide = -1;
        if (Row.Terminal) {
            // openpty gives a pseudo-terminal pair; standard error is pointed at TerminalSide so
            // the program sees a terminal, and the output is read from the Terminal descriptor.
            ASSERT_EQ(::openpty(&Terminal, &TerminalSide, nullptr, nullptr, nullptr), 0);
        }
        const QString Captured = FScratch.filePath(u"stderr.txt"_s);
        {
            const auto Capture = Row.Terminal ? std::make_unique<test::TStderrCapture>(TerminalSide)
                                              : std::make_unique<test::TStderrCapture>(Captured);
            SetupLogger(Row.Headless);
            SetupPreferences();
            GetLog()->Debug("probe debug", LogTag::Scan);
            GetLog()->Warn("probe warn", LogTag::Server);
            ReleaseLoggingAndPrefs();
        }
        // The terminal output must be read before both descriptors are closed below.
        const std::string Output = Row.Terminal ? ReadWaiting(Terminal) : ReadWholeFile(Captured);
        if (Row.Terminal) {
            ::close(Terminal);
            ::close(TerminalSide);
        }
        EXPECT_EQ(Output.find("probe debug") != std::string::npos, Row.DebugShown) << Output;
        EXPECT_NE(Output.find("][WARNING   ] probe warn [ss]"), std::string::npos) << Output;
    }
}

} // namespace
} // namespace vestla
