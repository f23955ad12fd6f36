/*
 * Tests how scan PDFs get their names and where the private temporary folder that holds them is
 * made. NewScanFileName clears matching leftovers from the scan folder and returns an unused path
 * named from the tick count. TTempFolder::Take chooses, checks and keeps that folder: the runtime
 * folder, TMPDIR or /tmp. Each fixture test runs with its own HOME and TMPDIR, no runtime folder,
 * and the real logger. Paths that need GetLog must be taken before ScLog, because ScLog ends the
 * logger so its queued lines can be read.
 */
#include "upload/scan_file_store.h"

#include "common/private_folder.h"
#include "planted_folders.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vestla {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::ModeAt;

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
// This is what lets the dangling-link row and the no-following checks work.
bool EntryExists(const QString& Path) {
    struct stat Info {};
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0;
}

// The ASSERT returns only from this helper, so a failed open marks the test failed but the caller
// goes on.
void MakeFile(const QString& Path) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    File.write("%PDF-1.4\n");
}

// A folder that unlink cannot remove, as a PDF open in a viewer cannot be on Windows.
void MakeFullFolder(const QString& Path) {
    // mkpath makes any missing parents, such as the scan folder itself. The file inside keeps the
    // folder non-empty, so neither unlink nor rmdir can remove it.
    ASSERT_TRUE(QDir().mkpath(Path)) << Path.toStdString();
    MakeFile(Path + QStringLiteral("/inside.txt"));
}

// Each test gets its own HOME (for the log files) and TMPDIR, no runtime folder, and the real
// logger; the scan folder is where the test's temporary folder put it.
class ScanFileStore : public ::testing::Test {
protected:
    // The environment is set before SetupLogger so the log files are made under this test's HOME.
    // Leaving out XDG_RUNTIME_DIR sends the temporary folder to TMPDIR.
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid() && FTemp.isValid());
        FEnvironment.Set("HOME", FHome.path());
        FEnvironment.Set("TMPDIR", FTemp.path());
        FEnvironment.Set("XDG_RUNTIME_DIR", std::nullopt);
        SetupLogger();
    }

    // ScLog may already have released the logger, so this release must bear a second call.
    void TearDown() override { ReleaseLoggingAndPrefs(); }

    // Ends the logger, so everything queued is written, and returns the "sc" log.
    QString ScLog() {
        ReleaseLoggingAndPrefs();
        // The name is built after the release, from GetAppFolder, which follows the HOME set in
        // SetUp.
        QFile Log(GetAppFolder() + QStringLiteral("/upload_tests.00.sc.log"));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly)) << Log.fileName().toStdString();
        return QString::fromUtf8(Log.readAll());
    }

    // A line of the log whose message is Message.
    static bool HasLine(const QString& Log, const QString& Message) {
        // Requiring "] " before the message and " [sc]" after it makes the message the whole text
        // of the line. A message for "/a" therefore does not match a line for "/a/b".
        const QString Ending = QStringLiteral("] ") + Message + QStringLiteral(" [sc]");
        for (QStringView Line : QStringView(Log).split(QLatin1Char('\n'))) {
            // Lets logs written with CRLF line ends match as well.
            if (Line.endsWith(QLatin1Char('\r')))
                Line.chop(1);
            if (Line.endsWith(Ending))
                return true;
        }
        return false;
    }

    // Uses the fixture's one TTempFolder, so repeated calls in a test share one temporary folder.
    QString NewName() { return NewScanFileName(*GetLog(), FTempFolder); }
    // Take returns the folder with one trailing separator, so "Vevara/" is appended directly and
    // the result also ends in '/'.
    QString ScanFolder() { return FTempFolder.Take(*GetLog()) + QStringLiteral("Vevara/"); }

    test::TEnvironment FEnvironment;
    QTemporaryDir FHome;
    QTemporaryDir FTemp;
    // Declared last, so it is destroyed first: before FTemp and FHome remove their folders and
    // before FEnvironment is destroyed.
    TTempFolder FTempFolder;
};

// Every entry that matches the mask gets a deletion attempt, and all others are left alone. Only
// non-empty folders survive the attempt, and they are logged as failures.
TEST_F(ScanFileStore, NewNameDeletesOldPdfFilesOnly) {
    enum TKind { File, FullFolder, LinkOutside, DanglingLink };
    struct Entry {
        const char* Name;
        TKind Kind;
        // The mask "*.pdf", ignoring case, or exactly a temporary file of the PDF writer.
        bool Matches;
        bool Removed;
    };
    // Writer temporaries match only as "DUVIR_", decimal digits, ".pdf." and exactly six letters
    // or digits, with the prefix case-sensitive. Each row below the killed-job comment breaks one
    // of these: five or seven characters, a '-', a lowercase prefix, a letter or no digits, or a
    // leading character.
    const Entry Entries[] = {
        {"old.pdf", File, true, true},
        {"UPPER.PDF", File, true, true},
        {"Mixed.Pdf", File, true, true},
        {".hidden.pdf", File, true, true},
        {"link.pdf", LinkOutside, true, true},
        {"dangling.pdf", DanglingLink, true, true},
        {"stuck.pdf", FullFolder, true, false},
        {"note.txt", File, false, false},
        {"old.pdf.bak", File, false, false},
        {"pdf", File, false, false},
        {"folder", FullFolder, false, false},
        // Left by a job killed while it wrote its PDF.
        {"DUVIR_123456.pdf.a1B2c3", File, true, true},
        {"DUVIR_0.pdf.ZZZZZZ", File, true, true},
        {"DUVIR_77.pdf.Xy12ab", FullFolder, true, false},
        {"DUVIR_123456.pdf.a1B2c", File, false, false},
        {"DUVIR_123456.pdf.a1B2c3d", File, false, false},
        {"DUVIR_123456.pdf.a1-2c3", File, false, false},
        {"duvir_123456.pdf.a1B2c3", File, false, false},
        {"DUVIR_12x.pdf.a1B2c3", File, false, false},
        {"DUVIR_.pdf.a1B2c3", File, false, false},
        {"XDUVIR_1.pdf.a1B2c3", File, false, false},
    };
    // link.pdf points here. If deletion followed the link, this file would vanish, which is
    // checked at the end.
    const QString Outside = FTemp.path() + QStringLiteral("/outside.pdf");
    MakeFile(Outside);
    // Taken before the logger ends below.
    const QString Folder = ScanFolder();
    // The scan folder does not exist yet, because nothing has called NewName in this test.
    ASSERT_TRUE(QDir().mkpath(Folder));
    for (const Entry& Row : Entries) {
        const QString Path = Folder + QString::fromUtf8(Row.Name);
        switch (Row.Kind) {
        case File:
            MakeFile(Path);
            break;
        case FullFolder:
            MakeFullFolder(Path);
            break;
        case LinkOutside:
            ASSERT_TRUE(QFile::link(Outside, Path));
            break;
        case DanglingLink:
            // "gone" is never made, so this link dangles; EntryExists still sees it because it
            // uses lstat.
            ASSERT_TRUE(QFile::link(FTemp.path() + QStringLiteral("/gone"), Path));
            break;
        }
    }

    // The cleanup happens inside this call, as a side effect of choosing the name.
    const QString Name = NewName();

    const QString Log = ScLog();
    for (const Entry& Row : Entries) {
        const QString Path = Folder + QString::fromUtf8(Row.Name);
        EXPECT_EQ(EntryExists(Path), !Row.Removed) << Row.Name;
        // Matching entries are logged whether or not the deletion worked, so this holds for
        // "stuck.pdf" too.
        EXPECT_EQ(HasLine(Log, QStringLiteral("Eyði: ") + Path), Row.Matches) << Row.Name;
        EXPECT_EQ(HasLine(Log, QStringLiteral("Gat ekki eytt: ") + Path),
                  Row.Matches && !Row.Removed)
            << Row.Name;
    }
    EXPECT_TRUE(EntryExists(Outside)) << "a link was followed";
    EXPECT_TRUE(Name.startsWith(Folder));
    // The name is returned unused; the caller makes the file.
    EXPECT_FALSE(EntryExists(Name));
}

// Each round makes the file at the returned name, so the next call has to delete it.
TEST_F(ScanFileStore, EachJobGetsAFreshNameAndDeletesThePreviousPdf) {
    // Leading zeros are refused, e.g. "DUVIR_007.pdf" fails, matching ScanFileName's unpadded
    // form.
    const QRegularExpression Pattern(QStringLiteral("^DUVIR_(0|[1-9][0-9]*)\\.pdf$"));
    QString Previous;
    for (int Job = 0; Job < 3; ++Job) {
        const QString Path = NewName();
        const QFileInfo Info(Path);
        EXPECT_EQ(Info.absolutePath() + QLatin1Char('/'), ScanFolder()) << "job " << Job;
        const QRegularExpressionMatch Match = Pattern.match(Info.fileName());
        ASSERT_TRUE(Match.hasMatch()) << Info.fileName().toStdString();
        bool Fits = false;
        // toUInt fails on values above 4294967295, so Fits is false for a number wider than 32
        // bits.
        Match.captured(1).toUInt(&Fits);
        EXPECT_TRUE(Fits) << "tick count beyond 32 bits: " << Info.fileName().toStdString();
        EXPECT_FALSE(EntryExists(Path)) << "job " << Job;
        if (!Previous.isEmpty()) {
            EXPECT_FALSE(EntryExists(Previous)) << "job " << Job << " kept the previous PDF";
        }
        MakeFile(Path);
        Previous = Path;
    }
    // Three files were made, but each call removed the one before, so only the last one is left.
    EXPECT_EQ(QDir(ScanFolder()).entryList(QDir::Files).size(), 1);
}

// The injected clock returns 7, 7, 7, 8, 9. Any 7 gives the blocked name, so the first free result
// is DUVIR_8.pdf. Ticks.at throws if the clock is called more than five times.
TEST_F(ScanFileStore, TakenNameWaitsForTheNextTick) {
    // "DUVIR_7.pdf" cannot be deleted, so the counter must move on to 8.
    MakeFullFolder(ScanFolder() + QStringLiteral("DUVIR_7.pdf"));
    std::vector<std::uint32_t> Ticks{7, 7, 7, 8, 9};
    std::size_t Calls = 0;
    const QString Path = NewScanFileName(*GetLog(), FTempFolder, [&] { return Ticks.at(Calls++); });
    EXPECT_EQ(Path, ScanFolder() + QStringLiteral("DUVIR_8.pdf"));
}

// Each row sets its environment before constructing its own TTempFolder, so the choice is made
// under that row's variables.
TEST_F(ScanFileStore, LogsTheTemporaryFolderWithOneTrailingSeparator) {
    const QString Runtime = FHome.filePath(QStringLiteral("run"));
    ASSERT_TRUE(test::MakeFolder(Runtime, 0700));
    struct Case {
        const char* Name;
        std::optional<QString> RuntimeFolder;
        QString Tmpdir;
    };
    const Case Cases[] = {
        {"runtime folder", Runtime + u'/', FTemp.path()},
        {"TMPDIR", std::nullopt, FTemp.path()},
        {"TMPDIR with a trailing separator", std::nullopt, FTemp.path() + u'/'},
    };
    // Checked only after the loop, because ScLog ends the logger and the log can be read only
    // once.
    std::vector<QString> Logged;
    for (const Case& Row : Cases) {
        test::TEnvironment Environment;
        Environment.Set("XDG_RUNTIME_DIR", Row.RuntimeFolder);
        Environment.Set("TMPDIR", Row.Tmpdir);
        TTempFolder Temp;
        const QString Path = NewScanFileName(*GetLog(), Temp);
        const QString Folder = Temp.Take(*GetLog());
        EXPECT_TRUE(Folder.endsWith(u'/') && !Folder.endsWith(u"//"_s)) << Row.Name;
        EXPECT_FALSE(Folder.contains(u"//"_s)) << Row.Name;
        // The scan file lies directly in the folder's "Vevara/" subfolder.
        EXPECT_EQ(Path, Folder + QStringLiteral("Vevara/") + QFileInfo(Path).fileName())
            << Row.Name;
        Logged.push_back(Folder);
    }
    const QString Log = ScLog();
    for (const QString& Folder : Logged) {
        EXPECT_TRUE(HasLine(Log, QStringLiteral("Windows temp skráarsvæði: ") + Folder))
            << Folder.toStdString();
    }
}

TEST_F(ScanFileStore, MakesMissingLevelsAndAPrivateScanFolder) {
    // With umask 022, a plain mkdir would give 0755. Expecting 0700 on every level shows the modes
    // are set outright.
    const test::TUmask Umask(022);
    const QString Deep = FTemp.path() + QStringLiteral("/a/b");
    FEnvironment.Set("TMPDIR", Deep);
    const QString Path = NewName();
    EXPECT_TRUE(Path.startsWith(Deep + u'/' + MadeTempFolderPrefix())) << Path.toStdString();
    EXPECT_TRUE(Path.endsWith(QStringLiteral("/Vevara/") + QFileInfo(Path).fileName()));
    // The levels are "a", "a/b", the Vevara folder, and its parent, the made temporary folder.
    for (const QString& Folder :
         {QString(FTemp.path() + QStringLiteral("/a")), Deep, QFileInfo(Path).absolutePath(),
          QFileInfo(QFileInfo(Path).absolutePath()).absolutePath()})
        EXPECT_EQ(ModeAt(Folder), 0700u) << Folder.toStdString();
}

TEST_F(ScanFileStore, AnExistingScanFolderIsClosedToOthers) {
    QString Vevara = ScanFolder();
    // Drops the trailing '/' so mkpath and chmod get the folder's own path.
    Vevara.chop(1);
    ASSERT_TRUE(QDir().mkpath(Vevara));
    // A scan folder that already exists open to all must come back at 0700 after NewName.
    ASSERT_EQ(::chmod(QFile::encodeName(Vevara).constData(), 0777), 0);
    const QString Path = NewName();
    EXPECT_TRUE(Path.startsWith(Vevara + QStringLiteral("/DUVIR_")));
    EXPECT_EQ(ModeAt(Vevara), 0700u);
}

// Where the temporary folder goes: to the runtime folder only when that is ours, else to a
// folder of a new name in TMPDIR when that can keep it in place, else in /tmp.
TEST_F(ScanFileStore, TheTemporaryFolderIsPrivateWhereverItIsMade) {
    // Rows marked NeedsRoot are skipped unless folders owned by another user can be made.
    const bool Root = test::CanMakeFilesOfOtherUsers();
    const auto In = [&](const char* Name) {
        return FHome.filePath(QString::fromUtf8(Name));
    };
    ASSERT_TRUE(test::MakeFolder(In("run-ours"), 0700));
    ASSERT_TRUE(test::MakeFolder(In("run-open"), 0755));
    ASSERT_TRUE(test::MakeFolder(In("run-taken"), 0700));
    // A file takes the name the folder would have in run-taken, so that runtime folder cannot be
    // used.
    MakeFile(In("run-taken/VestlaRozedu"));
    // run-link points to a folder of ours with mode 0700, yet the link itself is refused.
    ASSERT_TRUE(QFile::link(In("run-ours"), In("run-link")));
    // The sticky bit stops others from renaming or deleting our entries, so this TMPDIR is
    // accepted. "open" (0777, no sticky bit) falls back to /tmp.
    ASSERT_TRUE(test::MakeFolder(In("shared"), 01777));
    ASSERT_TRUE(test::MakeFolder(In("open"), 0777));
    if (Root) {
        ASSERT_TRUE(test::MakeFolder(In("run-foreign"), 0700, test::OtherUser));
        ASSERT_TRUE(test::MakeFolder(In("tmp-foreign"), 0755, test::OtherUser));
    }
    MakeFile(In("file"));
    const QString Tmp = QStringLiteral("/tmp");

    struct Case {
        const char* Name;
        std::optional<QString> RuntimeFolder;
        std::optional<QString> Tmpdir;
        // The folder the temporary folder is made in; for the runtime folder, the folder itself.
        QString Expected;
        bool Made;
        bool NeedsRoot = false;
    };
    // Only the first row has Made false: a runtime folder of ours gets a fixed-name folder inside
    // it rather than a newly named one.
    const Case Cases[] = {
        {"runtime folder of ours", In("run-ours"), FTemp.path(),
         In("run-ours") + QStringLiteral("/VestlaRozedu/"), false},
        {"runtime folder open to others", In("run-open"), FTemp.path(), FTemp.path(), true},
        {"runtime folder of another user", In("run-foreign"), FTemp.path(), FTemp.path(), true,
         true},
        {"runtime folder a symbolic link", In("run-link"), FTemp.path(), FTemp.path(), true},
        {"a file of ours where the folder goes in the runtime folder", In("run-taken"),
         FTemp.path(), FTemp.path(), true},
        {"TMPDIR", std::nullopt, FTemp.path(), FTemp.path(), true},
        {"TMPDIR shared, as /tmp is", std::nullopt, In("shared"), In("shared"), true},
        {"TMPDIR others may write to and rename in", std::nullopt, In("open"), Tmp, true},
        {"TMPDIR another user's", std::nullopt, In("tmp-foreign"), Tmp, true, true},
        {"TMPDIR a file", std::nullopt, In("file"), Tmp, true},
        {"TMPDIR unset", std::nullopt, std::nullopt, Tmp, true},
    };
    for (const Case& Row : Cases) {
        if (Row.NeedsRoot && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        test::TEnvironment Environment;
        Environment.Set("XDG_RUNTIME_DIR", Row.RuntimeFolder);
        Environment.Set("TMPDIR", Row.Tmpdir);
        QString Folder;
        {
            TTempFolder Temp;
            Folder = Temp.Take(*GetLog());
            if (Row.Made) {
                // chopped(1) removes the trailing '/' so that absolutePath is the parent and
                // fileName is the made folder's own name.
                EXPECT_EQ(QFileInfo(Folder.chopped(1)).absolutePath(), Row.Expected) << Row.Name;
                EXPECT_TRUE(
                    QFileInfo(Folder.chopped(1)).fileName().startsWith(MadeTempFolderPrefix()))
                    << Row.Name;
            } else {
                EXPECT_EQ(Folder, Row.Expected) << Row.Name;
            }
            EXPECT_TRUE(IsPrivateFolder(Folder)) << Row.Name;
            EXPECT_TRUE(NewScanFileName(*GetLog(), Temp).startsWith(Folder)) << Row.Name;
        }
        // Folders made in /tmp lie outside the test's QTemporaryDir folders, so they are removed
        // here.
        if (Row.Made && Row.Expected == Tmp)
            test::RemoveEntry(Folder);
    }
    // Nothing went into a runtime folder that is not ours.
    EXPECT_TRUE(QDir(In("run-open")).isEmpty());
    if (Root) {
        EXPECT_TRUE(QDir(In("run-foreign")).isEmpty());
    }
}

// Take is called, the folder is changed behind its back, and the next Take must notice, choose
// another folder, and keep it.
TEST_F(ScanFileStore, AFolderThatNoLongerPassesIsGivenUpForANewOne) {
    const QString Runtime = FHome.filePath(QStringLiteral("run"));
    ASSERT_TRUE(test::MakeFolder(Runtime, 0700));
    const QString Elsewhere = FHome.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(test::MakeFolder(Elsewhere, 0777));
    // The real folder is moved aside and a link to an open 0777 folder takes its place. Following
    // the link would put files in Elsewhere, which is checked after the loop.
    const auto ToLink = [&](const QString& Folder) {
        ASSERT_EQ(::rename(QFile::encodeName(Folder).constData(),
                           QFile::encodeName(Folder + QStringLiteral(".moved")).constData()),
                  0);
        ASSERT_TRUE(QFile::link(Elsewhere, Folder));
    };
    struct Case {
        const char* Name;
        std::optional<QString> RuntimeFolder;
        std::function<void(const QString& Folder)> Change;
    };
    const Case Cases[] = {
        {"made folder removed", std::nullopt,
         [](const QString& Folder) {
             ASSERT_TRUE(QDir(Folder).removeRecursively());
         }},
        {"made folder put aside for a symbolic link", std::nullopt, ToLink},
        {"made folder opened to others", std::nullopt,
         [](const QString& Folder) {
             ASSERT_EQ(::chmod(QFile::encodeName(Folder).constData(), 0777), 0);
         }},
        {"folder in the runtime folder put aside for a symbolic link", Runtime, ToLink},
    };
    std::vector<QString> GivenUp;
    for (const Case& Row : Cases) {
        test::TEnvironment Environment;
        Environment.Set("XDG_RUNTIME_DIR", Row.RuntimeFolder);
        TTempFolder Temp;
        const QString First = Temp.Take(*GetLog());
        // Change gets the path without its trailing '/'.
        Row.Change(First.chopped(1));
        const QString Second = Temp.Take(*GetLog());
        EXPECT_NE(Second, First) << Row.Name;
        EXPECT_TRUE(IsPrivateFolder(Second)) << Row.Name;
        EXPECT_TRUE(NewScanFileName(*GetLog(), Temp).startsWith(Second)) << Row.Name;
        // A third Take returns the replacement, so the new folder was kept and not checked away
        // again.
        EXPECT_EQ(Temp.Take(*GetLog()), Second) << Row.Name << ": not kept";
        GivenUp.push_back(First);
    }
    EXPECT_TRUE(QDir(Elsewhere).isEmpty()) << "a symbolic link was followed";
    const QString Log = ScLog();
    for (const QString& Folder : GivenUp) {
        // First keeps its trailing '/', so the logged name must include it.
        EXPECT_TRUE(HasLine(
            Log, u"Tímabundna mappan %1 stenst ekki lengur skoðun; önnur er valin"_s.arg(Folder)))
            << Folder.toStdString();
    }
}

// A run that ended, or crashed, let go of its folder's lock: the next run that makes a folder
// there removes it. Only such folders of this user go.
TEST_F(ScanFileStore, FoldersOfEndedRunsGoAndNothingElse) {
    const bool Root = test::CanMakeFilesOfOtherUsers();
    const QString Outside = FHome.filePath(QStringLiteral("outside.pdf"));
    MakeFile(Outside);
    const QString Prefix = FTemp.path() + u'/' + MadeTempFolderPrefix();

    // Running stays alive until the test ends, so its folder is that of a run that goes on.
    TTempFolder Running;
    const QString StillRunning = Running.Take(*GetLog()).chopped(1);
    MakeFile(NewScanFileName(*GetLog(), Running));
    QString Ended;
    {
        TTempFolder Run;
        // Run is destroyed at the end of this block, which makes Ended the folder of a run that
        // ended.
        Ended = Run.Take(*GetLog()).chopped(1);
        MakeFile(NewScanFileName(*GetLog(), Run));
        // Removing Ended must delete this link, not its target Outside.
        ASSERT_TRUE(QFile::link(Outside, Ended + QStringLiteral("/Vevara/link.pdf")));
    }

    struct Case {
        const char* Name;
        QString Path;
        bool Removed;
        bool NeedsRoot = false;
    };
    // Rows 2 to 5 are set up by index below, so their order must stay as it is.
    std::vector<Case> Cases = {
        {"a run that ended", Ended, true},
        {"a run that goes on", StillRunning, false},
        {"a symbolic link by that name", Prefix + QStringLiteral("link00"), false},
        {"another user's by that name", Prefix + QStringLiteral("other0"), false, true},
        {"a name for another user id",
         FTemp.path() + QStringLiteral("/VestlaRozedu-%1-abcdef").arg(::geteuid() + 1), false},
        {"a longer name", Prefix + QStringLiteral("abcdefg"), false},
    };
    ASSERT_TRUE(QFile::link(Outside, Cases[2].Path));
    if (Root) {
        ASSERT_TRUE(test::MakeFolder(Cases[3].Path, 0700, test::OtherUser));
    }
    ASSERT_TRUE(test::MakeFolder(Cases[4].Path, 0700));
    ASSERT_TRUE(test::MakeFolder(Cases[5].Path, 0700));

    // Making a new folder in the same TMPDIR is what triggers the removal of ended runs' folders.
    TTempFolder Next;
    const QString Made = Next.Take(*GetLog());
    EXPECT_TRUE(IsPrivateFolder(Made));
    for (const Case& Row : Cases) {
        if (Row.NeedsRoot && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        EXPECT_EQ(test::EntryAt(Row.Path), !Row.Removed) << Row.Name;
    }
    EXPECT_TRUE(QFileInfo::exists(Outside)) << "a symbolic link was followed";
    const QString Log = ScLog();
    EXPECT_TRUE(HasLine(Log, QStringLiteral("Eyði tímabundinni möppu fyrri keyrslu: ") + Ended));
    EXPECT_FALSE(
        HasLine(Log, QStringLiteral("Eyði tímabundinni möppu fyrri keyrslu: ") + StillRunning));
}

// The number is written plainly: 0 gives "DUVIR_0.pdf", and the largest 32-bit value still fits.
TEST(ScanFileName, DecimalTickCountWithoutPadding) {
    struct Case {
        std::uint32_t Ticks;
        const char* Name;
    };
    const Case Cases[] = {{0, "DUVIR_0.pdf"},
                          {123456789, "DUVIR_123456789.pdf"},
                          {4294967295u, "DUVIR_4294967295.pdf"}};
    for (const Case& Row : Cases) {
        EXPECT_EQ(ScanFileName(Row.Ticks).toStdString(), Row.Name);
    }
}

// Seconds since boot as the kernel reports them, in hundredths.
std::uint64_t UptimeMilliseconds() {
    // Returns 0 when the file cannot be read, and the caller takes 0 as a reason to skip.
    QFile Uptime(QStringLiteral("/proc/uptime"));
    if (!Uptime.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray Seconds = Uptime.readAll().split(' ').value(0);
    // The first field is seconds with two decimals, e.g. "12345.67" becomes 12345670 ms.
    return std::uint64_t(Seconds.toDouble() * 1000.0);
}

TEST(GetTickCount, CountsMillisecondsSinceBoot) {
    const std::uint64_t Before = UptimeMilliseconds();
    const std::uint32_t Ticks = GetTickCount();
    const std::uint64_t After = UptimeMilliseconds();
    // GetTickCount keeps only 32 bits, so the bounds are compared after truncation. They are valid
    // only when Before and After+10 lie in the same 2^32 span. The +10 allows for uptime's
    // rounding down to hundredths.
    if (Before == 0 || (Before >> 32) != ((After + 10) >> 32))
        GTEST_SKIP() << "no /proc/uptime, or the counter wraps right now";
    // /proc/uptime is rounded down to hundredths.
    EXPECT_GE(Ticks, std::uint32_t(Before));
    // The true time at the call can be up to 10 ms past the rounded After, e.g. After 5000 allows
    // a tick of up to 5010.
    EXPECT_LE(Ticks, std::uint32_t(After + 10));
}

} // namespace
} // namespace vestla
