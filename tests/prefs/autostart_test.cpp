/*
 * Tests autostart desktop entries: how a program path is quoted for the Exec line, the full entry
 * text, the entry's file name, and how Exists and Apply behave from each starting state of the
 * autostart folder. Each state case builds its own temporary folder, prepares it, then checks
 * Exists, the result of Apply and the entry left on disk.
 */
#include "prefs/autostart.h"
#include "qstring_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;
using vestla::DesktopEntryExecArgument;
using vestla::DesktopEntryText;
using vestla::TAutostartEntry;

namespace {

// An unreadable or missing file reads as an empty string.
QString ReadText(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

// Fails the calling test when the file cannot be created.
void WriteText(const QString& Path, const QString& Text) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    File.write(Text.toUtf8());
}

// Paths get quotes when they hold blanks or reserved characters; inside quotes, dollar, double
// quote, backtick and backslash get a backslash which string escaping doubles, so "$" becomes two
// backslashes plus "$" and one backslash becomes four, while percent is doubled with or without
// quotes and non-ASCII letters need none.
TEST(PrefsAutostartTest, ExecArgumentFollowsTheDesktopEntryQuotingRules) {
    struct TCase {
        const char* Name;
        QString Path;
        QString Expected;
    };
    const TCase Cases[] = {
        {"plain path", u"/usr/bin/VestlaRozedu"_s, u"/usr/bin/VestlaRozedu"_s},
        {"Icelandic letters need no quotes", u"/opt/Skönnun/VestlaRozedu"_s,
         u"/opt/Skönnun/VestlaRozedu"_s},
        {"blank", u"/opt/Vestla Rozedu/VestlaRozedu"_s, u"\"/opt/Vestla Rozedu/VestlaRozedu\""_s},
        {"apostrophe is quoted, not escaped", u"/opt/it's/x"_s, u"\"/opt/it's/x\""_s},
        {"dollar escaped inside quotes", u"/opt/a$b/x"_s, u"\"/opt/a\\\\$b/x\""_s},
        {"backslash becomes four", u"/opt/a\\b/x"_s, u"\"/opt/a\\\\\\\\b/x\""_s},
        {"double quote", u"/opt/a\"b/x"_s, u"\"/opt/a\\\\\"b/x\""_s},
        {"backtick", u"/opt/a`b/x"_s, u"\"/opt/a\\\\`b/x\""_s},
        {"percent doubled", u"/opt/100%/x"_s, u"/opt/100%%/x"_s},
        {"percent doubled inside quotes", u"/opt/100 %/x"_s, u"\"/opt/100 %%/x\""_s},
        {"newline escaped as a string", u"/opt/a\nb/x"_s, u"\"/opt/a\\nb/x\""_s},
        {"other reserved characters", u"/opt/a&b;c|d/x"_s, u"\"/opt/a&b;c|d/x\""_s},
        {"tilde", u"/opt/~x"_s, u"\"/opt/~x\""_s},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(DesktopEntryExecArgument(Case.Path), Case.Expected) << Case.Name;
    }
}

// The entry is a fixed set of keys in this order, with Exec holding the path as
// DesktopEntryExecArgument quotes it.
TEST(PrefsAutostartTest, EntryTextIsADesktopEntryStartingTheProgram) {
    EXPECT_EQ(DesktopEntryText(u"/opt/Vestla Rozedu/VestlaRozedu"_s),
              u"[Desktop Entry]\n"
              u"Type=Application\n"
              u"Name=VestlaRozedu\n"
              u"Exec=\"/opt/Vestla Rozedu/VestlaRozedu\"\n"
              u"Icon=vestlarozedu\n"
              u"X-GNOME-Autostart-enabled=true\n"_s);
}

// The entry file is the program's file name plus .desktop inside the given folder, which need not
// exist for the path to be formed.
TEST(PrefsAutostartTest, EntryIsNamedAfterTheProgramFile) {
    const TAutostartEntry Entry(u"/home/u/.config/autostart"_s, u"/opt/vestla/VestlaRozedu"_s);
    EXPECT_EQ(Entry.FilePath(), u"/home/u/.config/autostart/VestlaRozedu.desktop"_s);
}

// Starting state of the autostart folder.
enum class TFolder { Missing, Empty, WithEntry, WithOwnEntry, IsAFile };

// Exists gives nullopt when the folder path cannot be used; enabling keeps an entry the user
// edited, and disabling only removes, never creating the folder.
TEST(PrefsAutostartTest, ExistsAndApplyFromEachStartingState) {
    const QString Program = u"/opt/Vestla Rozedu/VestlaRozedu"_s;
    const QString OwnEntry = u"[Desktop Entry]\nExec=/somewhere/else\n"_s;
    // Passed where a case expects no entry file afterwards.
    const std::optional<QString> Absent;
    using TResult = TAutostartEntry::TApplyResult;

    struct TCase {
        const char* Name;
        TFolder Folder;
        std::optional<bool> ExpectedExists;
        bool Enabled;
        TResult ExpectedResult;
        std::optional<QString> ExpectedEntry; // entry text afterwards; nullopt: no entry
    };
    const TCase Cases[] = {
        {"enable creates the folder and entry", TFolder::Missing, false, true, TResult::Done,
         DesktopEntryText(Program)},
        {"enable in an empty folder", TFolder::Empty, false, true, TResult::Done,
         DesktopEntryText(Program)},
        {"enable keeps an entry the user edited", TFolder::WithOwnEntry, true, true, TResult::Done,
         OwnEntry},
        {"disable deletes the entry", TFolder::WithEntry, true, false, TResult::Done, Absent},
        {"disable without entry creates nothing", TFolder::Missing, false, false, TResult::Done,
         Absent},
        {"folder path is a file", TFolder::IsAFile, std::nullopt, true, TResult::FolderUnavailable,
         Absent},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        QTemporaryDir Temp;
        ASSERT_TRUE(Temp.isValid());
        const QString Folder = Temp.filePath(u"autostart"_s);
        const TAutostartEntry Entry(Folder, Program);
        switch (Case.Folder) {
        case TFolder::Missing:
            break;
        case TFolder::Empty:
            ASSERT_TRUE(QDir().mkpath(Folder));
            break;
        case TFolder::WithEntry:
            ASSERT_TRUE(QDir().mkpath(Folder));
            WriteText(Entry.FilePath(), DesktopEntryText(Program));
            break;
        case TFolder::WithOwnEntry:
            ASSERT_TRUE(QDir().mkpath(Folder));
            WriteText(Entry.FilePath(), OwnEntry);
            break;
        case TFolder::IsAFile:
            WriteText(Folder, u"not a folder"_s);
            break;
        }

        // Exists is asked before Apply so it sees the prepared state.
        EXPECT_EQ(Entry.Exists(), Case.ExpectedExists);
        EXPECT_EQ(Entry.Apply(Case.Enabled), Case.ExpectedResult);
        const bool EntryPresent = QFileInfo::exists(Entry.FilePath());
        EXPECT_EQ(EntryPresent, Case.ExpectedEntry.has_value());
        // Text is compared only where an entry should exist; the presence check above covers the
        // rest.
        if (EntryPresent && Case.ExpectedEntry) {
            EXPECT_EQ(ReadText(Entry.FilePath()), *Case.ExpectedEntry);
        }
        if (Case.Folder == TFolder::Missing && !Case.Enabled) {
            EXPECT_FALSE(QFileInfo::exists(Folder)) << "disabling must not create the folder";
        }
    }
}

// With an empty program path, Exists cannot answer and Apply fails with FolderUnavailable, leaving
// the existing folder empty.
TEST(PrefsAutostartTest, UnknownProgramPathLeavesEverythingAlone) {
    QTemporaryDir Temp;
    ASSERT_TRUE(Temp.isValid());
    const TAutostartEntry Entry(Temp.path(), QString());
    EXPECT_EQ(Entry.Exists(), std::nullopt);
    EXPECT_EQ(Entry.Apply(true), TAutostartEntry::TApplyResult::FolderUnavailable);
    EXPECT_TRUE(QDir(Temp.path()).isEmpty());
}

} // namespace
