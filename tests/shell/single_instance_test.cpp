#include "common/private_folder.h"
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

extern char** environ;

namespace vestla {
namespace {

const QString InstanceName =
    QStringLiteral("VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}");

constexpr int ProbeFree = 0;
constexpr int ProbeRefused = 3;

// The probe program as a real second process, with pipes to its standard input and output.
class TProbe final {
public:
    explicit TProbe(const std::vector<std::string>& Arguments) {
        int Input[2], Output[2];
        if (::pipe2(Input, O_CLOEXEC) != 0 || ::pipe2(Output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&Actions, Output[1], STDOUT_FILENO);

        std::vector<std::string> Words{SINGLE_INSTANCE_PROBE};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        std::vector<char*> Argv;
        for (std::string& Word : Words)
            Argv.push_back(Word.data());
        Argv.push_back(nullptr);

        const int Error =
            posix_spawn(&FPid, SINGLE_INSTANCE_PROBE, &Actions, nullptr, Argv.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        ::close(Input[0]);
        ::close(Output[1]);
        FInput = Input[1];
        FOutput = Output[0];
        if (Error != 0)
            throw std::runtime_error("posix_spawn failed");
    }

    ~TProbe() {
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
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
};

int ProbeCheck(const QString& Name) {
    TProbe Probe({"check", Name.toStdString()});
    return Probe.Wait();
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FRuntimeFolder.isValid());
        FOldRuntimeFolder = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntimeFolder.path()));
    }
    void TearDown() override {
        ReleaseOneInstance();
        qputenv("XDG_RUNTIME_DIR", FOldRuntimeFolder);
    }

    QTemporaryDir FRuntimeFolder;
    QByteArray FOldRuntimeFolder;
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

TEST_F(SingleInstance, WithoutARuntimeFolderTheLockGoesToThePrivateTempFolder) {
    QFile NotAFolder(FRuntimeFolder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(NotAFolder.open(QIODevice::WriteOnly));
    struct Case {
        const char* Name;
        std::optional<QString> RuntimeFolder;
    };
    const Case Cases[] = {
        {"unset", std::nullopt},
        {"empty", QString()},
        {"missing", FRuntimeFolder.filePath(QStringLiteral("missing"))},
        {"a file", NotAFolder.fileName()},
    };
    const QString LockName = QStringLiteral("single_instance_tests %1").arg(::getpid());
    for (const Case& Row : Cases) {
        if (Row.RuntimeFolder)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(*Row.RuntimeFolder));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        const QString Path = OneInstanceLockFile(LockName);
        EXPECT_EQ(QFileInfo(Path).absolutePath(), PrivateTempFolder()) << Row.Name;

        struct stat Info {};
        ASSERT_EQ(::lstat(QFile::encodeName(PrivateTempFolder()).constData(), &Info), 0);
        EXPECT_TRUE(S_ISDIR(Info.st_mode)) << Row.Name;
        EXPECT_EQ(Info.st_uid, ::geteuid()) << Row.Name;
        EXPECT_EQ(Info.st_mode & 077, 0u) << Row.Name;

        EXPECT_TRUE(CheckOneInstance(LockName)) << Row.Name;
        EXPECT_EQ(ProbeCheck(LockName), ProbeRefused) << Row.Name;
        ReleaseOneInstance();
        QFile::remove(Path);
    }
}

TEST_F(SingleInstance, StartsWhenTheLockFileCannotBeMade) {
    const QString TooLong(300, QLatin1Char('x'));
    ASSERT_TRUE(QDir(FRuntimeFolder.path()).mkdir(QStringLiteral("folder.lock")));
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
        EXPECT_TRUE(CheckOneInstance(Row.LockName)) << Row.Name;
        ReleaseOneInstance();
    }
    EXPECT_FALSE(QFileInfo::exists(FRuntimeFolder.filePath(QStringLiteral("elsewhere"))))
        << "the lock followed the symbolic link";
}

} // namespace
} // namespace vestla
