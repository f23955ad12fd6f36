/*
 * Tests the one-instance lock across real processes: a probe program started as a second process
 * tries the same lock name, and its exit code tells whether the lock was free or refused. TProbe
 * spawns that program with pipes on its standard input and output, so a test can read the lines it
 * prints, end it by closing its input or kill it, and collect its exit code. The fixture points
 * XDG_RUNTIME_DIR and HOME at fresh temporary folders, which this process and each probe both see,
 * so both compute the same lock file. The tests cover release on exit or kill, children not
 * inheriting the lock, how names map to files, where the lock goes when the runtime folder is
 * unusable, and starting anyway when no lock file can be made.
 */
#include "common/private_folder.h"
#include "planted_folders.h"
#include "shell/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn so the probe gets the environment the fixture changed; without it the
// probe would look for its lock in another folder.
extern char** environ;

namespace vestla {
namespace {

// Also the first name in LockFileStaysInTheRuntimeFolder, whose last check expects it kept as it
// stands, colon, spaces and braces included, with ".lock" added.
const QString InstanceName =
    QStringLiteral("VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}");

// The exit codes of the probe's check command: 0 when it could take the lock, 3 when it was
// refused.
constexpr int ProbeFree = 0;
constexpr int ProbeRefused = 3;

// The probe program as a real second process, with pipes to its standard input and output.
class TProbe final {
public:
    explicit TProbe(const std::vector<std::string>& Arguments) {
        int Input[2], Output[2];
        // Both pipes are close-on-exec so the originals do not leak into the probe; the copies
        // adddup2 makes on descriptors 0 and 1 do not carry that flag, so they survive the exec.
        if (::pipe2(Input, O_CLOEXEC) != 0 || ::pipe2(Output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], STDOUT_FILENO);

        // The probe's path serves both as the program to run and as its argv[0].
        std::vector<std::string> Words{SINGLE_INSTANCE_PROBE};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        // Argv points into the strings held by Words, so Words must not change or go away before
        // posix_spawn has run.
        std::vector<char*> Argv;
        for (std::string& Word : Words)
            Argv.push_back(Word.data());
        Argv.push_back(nullptr);

        const int Error =
            posix_spawn(&FPid, SINGLE_INSTANCE_PROBE, &Actions, nullptr, Argv.data(), environ);
        // The parent keeps only its own ends: once the probe ends, ReadLine sees end of file, and
        // once FInput is closed, the probe's reads of its input see end of file too.
        posix_spawn_file_actions_destroy(&Actions);
        ::close(Input[0]);
        ::close(Output[1]);
        FInput = Input[1];
        FOutput = Output[0];
        if (Error != 0)
            throw std::runtime_error("posix_spawn failed");
    }

    ~TProbe() {
        // Closing the input first lets a probe that waits on it end by itself; SIGKILL then covers
        // one still running, and Wait reaps it. A probe already collected by Wait has FPid -1 and
        // is left alone.
        CloseInput();
        if (FOutput >= 0)
            ::close(FOutput);
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
    }

    TProbe(const TProbe&) = delete;
    TProbe& operator=(const TProbe&) = delete;

    // Reads one byte at a time up to the newline, which is dropped; on end of file or error it
    // returns what it has, so a probe that ended without printing gives an empty string.
    std::string ReadLine() {
        std::string Line;
        char Byte;
        while (::read(FOutput, &Byte, 1) == 1 && Byte != '\n')
            Line += Byte;
        return Line;
    }

    // The probe ends when its input closes.
    void CloseInput() {
        if (FInput >= 0)
            ::close(FInput);
        FInput = -1;
    }

    void Kill() { ::kill(FPid, SIGKILL); }

    // The exit code, or -1 when a signal ended the process.
    int Wait() {
        int Status = 0;
        // Retries when a signal interrupts the wait.
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
        // FPid of -1 tells the destructor there is nothing left to kill. A probe that exits with 3
        // gives 3; one ended by SIGKILL gives -1.
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
};

// Runs the probe's check command to its end and returns ProbeFree or ProbeRefused.
int ProbeCheck(const QString& Name) {
    TProbe Probe({"check", Name.toStdString()});
    return Probe.Wait();
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FRuntimeFolder.isValid() && FHome.isValid());
        // This process and every probe spawned from it read these values, so both reach the same
        // lock file; XDG_CACHE_HOME gets no value, so the cache fallback is looked for under the
        // temporary HOME.
        FEnvironment.Set("XDG_RUNTIME_DIR", FRuntimeFolder.path());
        FEnvironment.Set("HOME", FHome.path());
        FEnvironment.Set("XDG_CACHE_HOME", std::nullopt);
    }
    // Releases the lock even when an assertion ended the test early, so the next test starts with
    // none held.
    void TearDown() override { ReleaseOneInstance(); }

    // Declared first, so it is destroyed after the two temporary folders.
    test::TEnvironment FEnvironment;
    QTemporaryDir FRuntimeFolder;
    QTemporaryDir FHome;
};

TEST_F(SingleInstance, SecondStartIsRefusedUntilTheFirstReleases) {
    ASSERT_TRUE(CheckOneInstance(InstanceName));
    EXPECT_EQ(ProbeCheck(InstanceName), ProbeRefused) << "while this process holds the lock";
    ReleaseOneInstance();
    EXPECT_EQ(ProbeCheck(InstanceName), ProbeFree) << "after release";
}

TEST_F(SingleInstance, LockOfAnotherProcessEndsWithThatProcess) {
    struct Case {
        const char* Name;
        bool Killed;
    };
    // In the killed row no release code runs in the holder, so the lock has to go away with the
    // process itself.
    const Case Cases[] = {{"ends normally", false}, {"is killed", true}};
    for (const Case& Row : Cases) {
        TProbe Holder({"hold", InstanceName.toStdString()});
        ASSERT_EQ(Holder.ReadLine(), "held") << Row.Name;
        EXPECT_FALSE(CheckOneInstance(InstanceName)) << Row.Name << ": while the other runs";
        if (Row.Killed)
            Holder.Kill();
        else
            Holder.CloseInput();
        Holder.Wait();
        EXPECT_TRUE(CheckOneInstance(InstanceName)) << Row.Name << ": after the other " << Row.Name;
        ReleaseOneInstance();
    }
}

TEST_F(SingleInstance, ProgramsStartedWhileHoldingDoNotKeepTheLock) {
    ASSERT_TRUE(CheckOneInstance(InstanceName));
    // The child is still running, waiting on its input, when the lock is released; a refused check
    // here would mean it had inherited the lock.
    TProbe Child({"wait"});
    ASSERT_EQ(Child.ReadLine(), "ready");
    ReleaseOneInstance();
    EXPECT_EQ(ProbeCheck(InstanceName), ProbeFree) << "the child still holds the lock";
}

TEST_F(SingleInstance, EachNameIsALockOfItsOwn) {
    struct Case {
        const char* Held;
        const char* Probed;
        int Expected;
    };
    // Each row is released before the next. "a/b" differs from "a%2Fb" and from "a_b", so whatever
    // stands in for the slash does not collide with them; case counts, the empty name is a lock of
    // its own, and ".." is not ".".
    const Case Cases[] = {
        {"a", "a", ProbeRefused},    {"a", "b", ProbeFree},     {"a/b", "a/b", ProbeRefused},
        {"a/b", "a%2Fb", ProbeFree}, {"a/b", "a_b", ProbeFree}, {"a", "A", ProbeFree},
        {"", "", ProbeRefused},      {"..", ".", ProbeFree},
    };
    for (const Case& Row : Cases) {
        ASSERT_TRUE(CheckOneInstance(QString::fromUtf8(Row.Held))) << Row.Held;
        EXPECT_EQ(ProbeCheck(QString::fromUtf8(Row.Probed)), Row.Expected)
            << "held \"" << Row.Held << "\", probed \"" << Row.Probed << '"';
        ReleaseOneInstance();
    }
}

TEST_F(SingleInstance, LockFileStaysInTheRuntimeFolder) {
    const char* Names[] = {"VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}",
                           "a/b",
                           "../escape",
                           "/",
                           "..",
                           "",
                           "100%"};
    for (const char* Name : Names) {
        // Names with slashes, dots, or nothing at all still give a file directly inside the
        // runtime folder.
        const QString Path = OneInstanceLockFile(QString::fromUtf8(Name));
        EXPECT_EQ(QFileInfo(Path).absolutePath(), FRuntimeFolder.path()) << '"' << Name << '"';
        ASSERT_TRUE(CheckOneInstance(QString::fromUtf8(Name))) << '"' << Name << '"';
        EXPECT_TRUE(QFileInfo(Path).isFile()) << '"' << Name << '"';
        ReleaseOneInstance();
    }
    // Nothing but the lock files was made.
    EXPECT_EQ(QDir(FRuntimeFolder.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .size(),
              qsizetype(std::size(Names)));
    EXPECT_TRUE(QFileInfo::exists(FRuntimeFolder.path() + QStringLiteral("/") + InstanceName +
                                  QStringLiteral(".lock")));
}

// Without a runtime folder of ours the lock goes where every start of the user finds it and
// no other user can put anything first: the user's cache folder. A runtime folder that is not
// ours, and whatever is planted in /tmp, are not used.
TEST_F(SingleInstance, WithoutARuntimeFolderOfOursTheLockIsInTheCacheFolder) {
    // Rows that need a folder owned by another user are skipped when this is false.
    const bool Root = test::CanMakeFilesOfOtherUsers();
    const auto In = [&](const char* Name) {
        return FRuntimeFolder.filePath(QString::fromUtf8(Name));
    };
    QFile NotAFolder(In("file"));
    ASSERT_TRUE(NotAFolder.open(QIODevice::WriteOnly));
    ASSERT_TRUE(test::MakeFolder(In("open"), 0755));
    ASSERT_TRUE(test::MakeFolder(In("ours"), 0700));
    ASSERT_TRUE(QFile::link(In("ours"), In("link")));
    if (Root) {
        ASSERT_TRUE(test::MakeFolder(In("foreign"), 0700, test::OtherUser));
    }
    // Some rows plant a folder or link at this name in /tmp; the lock must never end up there.
    const QString OldName = QStringLiteral("/tmp/VestlaRozedu-%1").arg(::geteuid());
    // World-writable target of the planted link; it must stay empty.
    const QString Elsewhere = FHome.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(test::MakeFolder(Elsewhere, 0777));

    // The expected fallback: VestlaRozedu inside $HOME/.cache, or inside XDG_CACHE_HOME when that
    // is set.
    const QString Cache = FHome.filePath(QStringLiteral(".cache/VestlaRozedu"));
    const QString OwnCache = FHome.filePath(QStringLiteral("own cache"));
    enum TPlant { Nothing, LinkInTmp, ForeignInTmp };
    struct Case {
        const char* Name;
        std::optional<QString> RuntimeFolder;
        std::optional<QString> CacheHome;
        TPlant Plant;
        QString Expected;
        bool NeedsRoot = false;
    };
    // A relative path, a symbolic link, a folder open to others and another user's folder are all
    // refused as runtime folder, even though "link" leads to a 0700 folder of ours.
    const Case Cases[] = {
        {"unset", std::nullopt, std::nullopt, Nothing, Cache},
        {"empty", QString(), std::nullopt, Nothing, Cache},
        {"missing", In("missing"), std::nullopt, Nothing, Cache},
        {"a file", NotAFolder.fileName(), std::nullopt, Nothing, Cache},
        {"relative", QStringLiteral("ours"), std::nullopt, Nothing, Cache},
        {"open to others", In("open"), std::nullopt, Nothing, Cache},
        {"another user's", In("foreign"), std::nullopt, Nothing, Cache, true},
        {"a symbolic link to a folder of ours", In("link"), std::nullopt, Nothing, Cache},
        {"XDG_CACHE_HOME", std::nullopt, OwnCache, Nothing,
         OwnCache + QStringLiteral("/VestlaRozedu")},
        {"unset, the old name in /tmp a symbolic link", std::nullopt, std::nullopt, LinkInTmp,
         Cache},
        {"unset, the old name in /tmp another user's folder", std::nullopt, std::nullopt,
         ForeignInTmp, Cache, true},
    };
    // The process id keeps concurrent runs of these tests from sharing a lock.
    const QString LockName = QStringLiteral("single_instance_tests %1").arg(::getpid());
    for (const Case& Row : Cases) {
        if ((Row.NeedsRoot || Row.Plant == ForeignInTmp) && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        if (Row.Plant != Nothing && !test::TmpIsOurOwn()) {
            test::SkipRow(Row.Name, test::NeedsOwnTmp);
            continue;
        }
        test::TEnvironment Environment;
        Environment.Set("XDG_RUNTIME_DIR", Row.RuntimeFolder);
        Environment.Set("XDG_CACHE_HOME", Row.CacheHome);
        const test::TPlanted Planted(OldName);
        if (Row.Plant == LinkInTmp) {
            ASSERT_TRUE(QFile::link(Elsewhere, OldName));
        }
        if (Row.Plant == ForeignInTmp) {
            ASSERT_TRUE(test::MakeFolder(OldName, 0777, test::OtherUser));
        }

        const QString Path = OneInstanceLockFile(LockName);
        EXPECT_EQ(QFileInfo(Path).absolutePath(), Row.Expected) << Row.Name;
        // The chosen folder must be private, and a second process must be refused there, so that
        // separate starts find each other.
        EXPECT_TRUE(IsPrivateFolder(Row.Expected)) << Row.Name;
        EXPECT_TRUE(CheckOneInstance(LockName)) << Row.Name;
        EXPECT_EQ(ProbeCheck(LockName), ProbeRefused) << Row.Name;
        ReleaseOneInstance();
        // The lock file is removed so the next row, which may expect the same folder, makes its
        // own.
        QFile::remove(Path);
    }
    // Nothing went into a runtime folder that is not ours, nor where a link points.
    for (const char* Name : {"open", "ours", "foreign"}) {
        EXPECT_TRUE(QDir(In(Name)).isEmpty()) << Name;
    }
    EXPECT_TRUE(QDir(Elsewhere).isEmpty());
}

TEST_F(SingleInstance, StartsWhenTheLockFileCannotBeMade) {
    // No lock file can be opened in any row: the name is longer than a file name may be, or a
    // folder or a symbolic link sits at the name plus ".lock".
    const QString TooLong(300, QLatin1Char('x'));
    ASSERT_TRUE(QDir(FRuntimeFolder.path()).mkdir(QStringLiteral("folder.lock")));
    // The link points at a file that does not exist; making the lock through it would create that
    // file.
    ASSERT_TRUE(QFile::link(FRuntimeFolder.filePath(QStringLiteral("elsewhere")),
                            FRuntimeFolder.filePath(QStringLiteral("link.lock"))));
    struct Case {
        const char* Name;
        QString LockName;
    };
    const Case Cases[] = {
        {"name too long", TooLong},
        {"a folder in the way", QStringLiteral("folder")},
        {"a symbolic link in the way", QStringLiteral("link")},
    };
    for (const Case& Row : Cases) {
        // The start goes on without a lock rather than being refused.
        EXPECT_TRUE(CheckOneInstance(Row.LockName)) << Row.Name;
        ReleaseOneInstance();
    }
    EXPECT_FALSE(QFileInfo::exists(FRuntimeFolder.filePath(QStringLiteral("elsewhere"))))
        << "the lock followed the symbolic link";
}

} // namespace
} // namespace vestla
