#include "log_tools/log_tools.h"
#include "planted_folders.h"
#include "private_home.h"

#include "gui/dialogs.h"
#include "logging/async_log_writer.h"
#include "qstring_print.h"
#include "upload/identity.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <zip.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

const test::TPrivateHome PrivateHome;

// Beginnings of the information boxes; tests compare with startsWith, so text after them, such as
// a path, may vary.
const QString NoLogFiles = u"Fann engar atburðarskrár"_s;
const QString NoMailProgram =
    u"Fann ekki tölvupóstforrit sem ég gat notað til að senda tölvupóst"_s;
const QString HandedOver = u"Atburðarskrárnar eru í skránni "_s;

struct TEntry {
    std::string Name;
    int Method = -1;
    int OpSys = -1;
    // Attributes starts at 1 and Method and OpSys at -1, so a field never filled cannot match the
    // expected 0, deflate or DOS values.
    unsigned Attributes = 1;
    QByteArray Data;
};

// Every entry of the archive at Path as libzip reads it; reading the data checks its CRC.
std::vector<TEntry> ReadArchive(const QString& Path) {
    int Error = 0;
    // ZIP_CHECKCONS has libzip check the archive's directory for consistency on open; zip_discard
    // closes without writing anything back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> Zip(
        zip_open(QFile::encodeName(Path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &Error),
        &zip_discard);
    if (!Zip) {
        ADD_FAILURE() << "cannot open " << Path.toStdString() << ", libzip error " << Error;
        return {};
    }
    std::vector<TEntry> Entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(Zip.get(), 0); ++i) {
        const auto Index = static_cast<zip_uint64_t>(i);
        zip_stat_t Stat;
        zip_stat_init(&Stat);
        // ZIP_FL_ENC_RAW gives the name bytes as stored, without conversion.
        EXPECT_EQ(zip_stat_index(Zip.get(), Index, ZIP_FL_ENC_RAW, &Stat), 0);
        TEntry Entry;
        Entry.Name = Stat.name;
        Entry.Method = Stat.comp_method;
        zip_uint8_t OpSys = 0;
        zip_uint32_t Attributes = 0;
        EXPECT_EQ(zip_file_get_external_attributes(Zip.get(), Index, 0, &OpSys, &Attributes), 0);
        Entry.OpSys = OpSys;
        Entry.Attributes = Attributes;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> File(
            zip_fopen_index(Zip.get(), Index, 0), &zip_fclose);
        if (!File) {
            ADD_FAILURE() << "cannot open entry " << Entry.Name;
            continue;
        }
        Entry.Data.resize(static_cast<qsizetype>(Stat.size));
        const zip_int64_t Read = zip_fread(File.get(), Entry.Data.data(), Stat.size);
        EXPECT_EQ(Read, static_cast<zip_int64_t>(Stat.size)) << Entry.Name;
        // One more read must return 0, so the data ends exactly at the stated size; that end is
        // where libzip compares the CRC.
        char Extra;
        EXPECT_EQ(zip_fread(File.get(), &Extra, 1), 0) << Entry.Name << ": CRC or length wrong";
        Entries.push_back(std::move(Entry));
    }
    return Entries;
}

QByteArray ReadFile(const QString& Path) {
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void WriteFile(const QString& Path, const QByteArray& Data) {
    // Parent folders are made first so files in subfolders can be written directly; a failed
    // ASSERT returns only from this helper, and the caller goes on.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).path()));
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Data);
}

// The logger of the program writing into the application folder; small files so that a few
// hundred lines rotate every tag.
std::unique_ptr<TAsyncLogWriter> StartLogger(std::uint64_t MaxFileSize) {
    TLogWriterSettings Settings;
    Settings.Folder = QFile::encodeName(GetAppFolder()).toStdString();
    Settings.ProgramName = Settings.ProgramFileName = "VestlaRozedu";
    // A small MaxFileSize makes the logger rotate after a few kilobytes per tag.
    Settings.MaxFileSize = MaxFileSize;
    return std::make_unique<TAsyncLogWriter>(Settings);
}

// A fresh application folder, the boxes recorded, and a stand-in for the mail program (there is
// none on this machine) that keeps its arguments and a copy of the attachment.
class LogTools : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FScratch.isValid());
        // Removing and recreating the folder gives each test an empty one, since every test uses
        // the same application folder.
        ASSERT_TRUE(QDir(Folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Folder));
        // The hook records every box and fails the test for any kind other than Information.
        FPreviousHook = Dialogs::SetMessageHook([this](TMessageKind Kind, const QString& Text) {
            EXPECT_EQ(Kind, TMessageKind::Information) << Text.toStdString();
            Messages << Text;
            return false;
        });
    }
    void TearDown() override { Dialogs::SetMessageHook(FPreviousHook); }

    // Keeps its arguments, and a copy of the attachment when there is one.
    QString StandIn(int ExitCode) {
        const QString Program = Scratch(u"desktop-%1"_s.arg(ExitCode));
        // The script writes each argument followed by a NUL to the arguments file. Given six or
        // more arguments, it copies the sixth, the path after --subject, --body and --attach with
        // their values, to the attached copy.
        WriteFile(Program, u"#!/bin/sh\n"
                           "printf '%s\\0' \"$@\" > '%1'\n"
                           "[ $# -lt 6 ] || cp \"$6\" '%2'\n"
                           "exit %3\n"_s.arg(ArgumentsFile(), AttachedCopy())
                               .arg(ExitCode)
                               .toUtf8());
        QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return Program;
    }
    QString Scratch(const QString& Name) const { return FScratch.filePath(Name); }
    QString ArgumentsFile() const { return Scratch(u"arguments"_s); }
    QString AttachedCopy() const { return Scratch(u"attached.zip"_s); }
    std::optional<QStringList> MailArguments() const {
        QFile File(ArgumentsFile());
        if (!File.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList Arguments = QString::fromUtf8(File.readAll()).split(QChar(0));
        Arguments.removeLast(); // after the last terminator
        return Arguments;
    }

    const QString Folder = GetAppFolder();
    // The archive lies inside the folder it packs, so the list of log files must leave it out.
    const QString Archive = Folder + u"/RozeduLogs.zip"_s;
    QStringList Messages;

private:
    QTemporaryDir FScratch;
    Dialogs::TMessageHook FPreviousHook;
};

TEST_F(LogTools, ArchiveHoldsEveryLogFileDeflatedUnderItsBareName) {
    {
        // The logger lives in an inner scope so that destroying it finishes writing every file
        // before the listing below. 150 lines per tag at 2000 bytes rotate each tag to at least
        // file 02, which the checks below require.
        const auto Log = StartLogger(2000);
        for (int i = 0; i < 150; ++i) {
            for (const TLogTag Tag : {LogTag::Main, LogTag::Scan, LogTag::Server})
                Log->Debug("Línan " + std::to_string(i) + " í atburðarskrá", Tag);
        }
    }
    // An empty .log file must be included. The .txt file, the log in a subfolder and the folder
    // named like a log must be left out, and the old file at the archive path must be replaced.
    WriteFile(Folder + u"/tomt.log"_s, {});
    WriteFile(Folder + u"/ScanAPIlog.txt"_s, "sane_open\n");
    WriteFile(Folder + u"/eldri/VestlaRozedu.00.sc.log"_s, "in a subfolder\n");
    ASSERT_TRUE(QDir().mkpath(Folder + u"/mappa.log"_s));
    WriteFile(Archive, "not an archive from before");

    // Every regular "*.log" file directly in the folder, sorted as a file manager lists them.
    std::vector<std::string> Expected;
    for (const auto& Item : std::filesystem::directory_iterator(Folder.toStdString())) {
        if (Item.is_regular_file() && Item.path().extension() == ".log")
            Expected.push_back(Item.path().filename().string());
    }
    // Lowercasing byte by byte gives a case-insensitive order for ASCII names only.
    const auto Lower = [](std::string Text) {
        std::transform(Text.begin(), Text.end(), Text.begin(),
                       [](unsigned char C) { return char(std::tolower(C)); });
        return Text;
    };
    std::sort(Expected.begin(), Expected.end(),
              [&](const std::string& A, const std::string& B) { return Lower(A) < Lower(B); });
    for (const char* Tag : {"main", "sc", "ss"}) {
        for (const char* Number : {"00", "01", "02"}) {
            const std::string Name = std::string("VestlaRozedu.") + Number + "." + Tag + ".log";
            ASSERT_TRUE(std::count(Expected.begin(), Expected.end(), Name)) << Name;
        }
    }

    // The second run must not take the first archive in.
    for (int Run = 1; Run <= 2; ++Run) {
        SCOPED_TRACE("run " + std::to_string(Run));
        Messages.clear();
        SendLogsByEmail(StandIn(0));
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_TRUE(Messages[0].startsWith(HandedOver + Archive)) << Messages[0].toStdString();
        const std::vector<TEntry> Entries = ReadArchive(Archive);
        std::vector<std::string> Names;
        for (const TEntry& Entry : Entries) {
            Names.push_back(Entry.Name);
            // Each entry must be deflated, marked as made on DOS with external attributes 0, and
            // hold exactly the bytes of the file of the same name.
            EXPECT_EQ(Entry.Method, ZIP_CM_DEFLATE) << Entry.Name;
            EXPECT_EQ(Entry.OpSys, ZIP_OPSYS_DOS) << Entry.Name;
            EXPECT_EQ(Entry.Attributes, 0u) << Entry.Name;
            EXPECT_EQ(Entry.Data, ReadFile(Folder + u'/' + QString::fromStdString(Entry.Name)))
                << Entry.Name;
        }
        EXPECT_EQ(Names, Expected);
        // The mail program got the finished archive.
        EXPECT_EQ(ReadFile(AttachedCopy()), ReadFile(Archive));
    }
}

// The archive holds the logs: it is the user's alone under the umask most desktops have, also
// when an older version left one readable to others.
TEST_F(LogTools, TheArchiveIsTheUsersAloneWhateverTheUmask) {
    // Both rows must end with mode 0600 on the archive, whether made fresh or replacing one
    // chmodded to 0644 beforehand.
    const test::TUmask Umask(022);
    WriteFile(Folder + u"/VestlaRozedu.00.sc.log"_s, "Línan\r\n");
    struct Case {
        const char* Name;
        mode_t Before; // 0: none there
    };
    const Case Cases[] = {{"made", 0}, {"left readable to others", 0644}};
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        // Removing first makes the first row start with no archive at all.
        QFile::remove(Archive);
        if (Row.Before != 0) {
            WriteFile(Archive, "an archive from before");
            ASSERT_EQ(::chmod(QFile::encodeName(Archive).constData(), Row.Before), 0);
        }
        Messages.clear();
        SendLogsByEmail(StandIn(0));
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_EQ(ReadArchive(Archive).size(), 1u);
        EXPECT_EQ(test::ModeAt(Archive), 0600u);
    }
}

TEST_F(LogTools, EveryOutcomeEndsInItsOneBox) {
    const QString Missing = Scratch(u"no-such-mail-program"_s);
    struct Case {
        const char* Name;
        std::function<void(const QString& Folder)> Prepare;
        std::function<QString()> Program;
        QString Message;   // how the one box begins
        bool NamesArchive; // the box names the archive
        bool MailRun;
        bool ArchiveLeft;
    };
    const auto OneLog = [](const QString& F) {
        WriteFile(F + u"/VestlaRozedu.00.main.log"_s, "x");
    };
    const auto Succeeds = [this] {
        return StandIn(0);
    };
    const auto Fails = [this] {
        return StandIn(3);
    };
    const auto Absent = [&] {
        return Missing;
    };
    // Exit code 3 gives the same box as a missing program, yet the archive stays and the box names
    // it. With no log file, whether the folder is empty, holds only near-miss names or is gone,
    // nothing runs and no archive is made.
    const Case Cases[] = {
        {"mail handed over", OneLog, Succeeds, HandedOver, true, true, true},
        {"mail program fails", OneLog, Fails, NoMailProgram, true, true, true},
        {"no mail program", OneLog, Absent, NoMailProgram, true, false, true},
        {"empty folder", [](const QString&) {}, Succeeds, NoLogFiles, false, false, false},
        {"no log among other files",
         [](const QString& F) {
             WriteFile(F + u"/ScanAPIlog.txt"_s, "x");
             WriteFile(F + u"/VestlaRozedu.00.main.log.txt"_s, "x");
         },
         Succeeds, NoLogFiles, false, false, false},
        {"folder missing", [](const QString& F) { QDir(F).removeRecursively(); }, Succeeds,
         u"Mappan %1 er ekki til"_s.arg(Folder), false, false, false},
        {"archive cannot be written",
         [&](const QString& F) {
             OneLog(F);
             // A file inside RozeduLogs.zip makes that path a non-empty folder, so no archive can
             // be created there; the box names the archive and isFile stays false.
             WriteFile(F + u"/RozeduLogs.zip/inside"_s, "x");
         },
         Succeeds, u"Gat ekki búið til "_s + Archive, true, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each row rebuilds the folder and deletes the arguments file so nothing carries over from
        // the row before.
        ASSERT_TRUE(QDir(Folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Folder));
        QFile::remove(ArgumentsFile());
        Messages.clear();
        C.Prepare(Folder);
        SendLogsByEmail(C.Program());
        ASSERT_EQ(Messages.size(), 1) << Messages.join(u'\n').toStdString();
        EXPECT_TRUE(Messages[0].startsWith(C.Message)) << Messages[0].toStdString();
        EXPECT_EQ(Messages[0].contains(Archive), C.NamesArchive) << Messages[0].toStdString();
        EXPECT_EQ(QFileInfo(Archive).isFile(), C.ArchiveLeft);
        const std::optional<QStringList> Arguments = MailArguments();
        EXPECT_EQ(Arguments.has_value(), C.MailRun);
        if (Arguments) {
            EXPECT_EQ(*Arguments,
                      (QStringList{u"--subject"_s, u"Vuvedor atburðarskrá"_s, u"--body"_s,
                                   u"Útgáfa: "_s + GetFileVersionStr(), u"--attach"_s, Archive}));
        }
    }
}

TEST_F(LogTools, ArchivesWhileTheLoggerWritesAndRotates) {
    const auto Log = StartLogger(3000);
    std::atomic<bool> Stop = false;
    // The writer alternates the Scan and Server tags until Stop is set, so files rotate while the
    // archives are made.
    std::thread Writer([&] {
        for (int i = 0; !Stop; ++i)
            Log->Debug("Skrifað á meðan pakkað er " + std::to_string(i),
                       i % 2 ? LogTag::Scan : LogTag::Server);
    });
    // Waits up to 60 seconds for a rotated .01 file of a tag starting with s, so the archiving
    // below overlaps rotation.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !QDir(Folder).entryList({u"*.01.s?.log"_s}).isEmpty(); }, 60'000))
        << "the logger never rotated";
    const QString Program = StandIn(0);
    for (int Run = 0; Run < 5; ++Run) {
        SendLogsByEmail(Program);
        // Whatever the rotation has reached, every entry must still end in .log.
        for (const TEntry& Entry : ReadArchive(Archive))
            EXPECT_TRUE(QString::fromStdString(Entry.Name).endsWith(u".log"_s)) << Entry.Name;
    }
    Stop = true;
    // The thread is joined before the boxes are checked; five calls must give five handed-over
    // boxes.
    Writer.join();
    ASSERT_EQ(Messages.size(), 5);
    for (const QString& Message : Messages)
        EXPECT_TRUE(Message.startsWith(HandedOver)) << Message.toStdString();
}

// The folder goes to the desktop's opener; when there is none that works, the box says where
// the folder is.
TEST_F(LogTools, OpensTheApplicationFolderOrSaysWhereItIs) {
    struct Case {
        const char* Name;
        std::function<QString()> Program;
        bool Run;
        bool Told;
    };
    const Case Cases[] = {
        {"a file manager opens it", [this] { return StandIn(0); }, true, false},
        {"no program for folders", [this] { return StandIn(3); }, true, true},
        {"no opener", [this] { return Scratch(u"no-such-opener"_s); }, false, true},
    };
    EXPECT_TRUE(Folder.contains(u"VestlaSkönnun"_s));
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        QFile::remove(ArgumentsFile());
        Messages.clear();
        OpenAppFolder(C.Program());
        // A run leaves one recorded argument, the folder; without a run, no arguments file exists.
        EXPECT_EQ(MailArguments(), C.Run ? std::optional(QStringList{Folder}) : std::nullopt);
        // Only a failing or missing opener brings a box, and it starts with the failure text and
        // ends with the folder path.
        if (!C.Told) {
            EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(Messages.size(), 1);
        EXPECT_TRUE(Messages[0].startsWith(u"Ekki tókst að opna möppu atburðarskráa"_s))
            << Messages[0].toStdString();
        EXPECT_TRUE(Messages[0].endsWith(Folder)) << Messages[0].toStdString();
    }
}

} // namespace
} // namespace vestla
