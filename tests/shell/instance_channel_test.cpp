// The instance channel between real processes: later starts are the probe program, which
// sends as the program does (or as another user, when run by root); rule breakers are raw
// sockets of the test's own.
#include "common/descriptor.h"
#include "planted_folders.h"
#include "shell/instance_channel.h"
#include "shell/single_instance.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// Short, so the socket's path fits however deep the temporary folder lies.
const QString InstanceName = u"channel test"_s;
// Waits in these tests are bounds for a loaded machine, never the time a step should take.
constexpr int Patience = 30'000;

class InstanceChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        ASSERT_TRUE(FRuntime.isValid());
        qputenv("HOME", QFile::encodeName(FHome.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.path()));
        SetupLogger();
        Socket = OneInstanceSocketFile(InstanceName);
    }
    void TearDown() override { ReleaseLoggingAndPrefs(); }

    // A channel with short limits, so a silent peer is dropped soon; it records the requests.
    std::unique_ptr<TInstanceChannel> Serve(bool Listening = true) {
        auto Channel = std::make_unique<TInstanceChannel>(
            GetLog(),
            TInstanceChannelLimits{.MaxLine = 32, .Time = std::chrono::milliseconds(500)});
        QObject::connect(Channel.get(), &TInstanceChannel::Requested,
                         [this](TInstanceRequest Request) { Requests.push_back(Request); });
        if (Listening) {
            EXPECT_TRUE(Channel->Listen(Socket));
        }
        return Channel;
    }

    // The probe, running on its own while the test's event loop serves the channel.
    std::unique_ptr<QProcess> Probe(const QStringList& Arguments) {
        auto Process = std::make_unique<QProcess>();
        Process->setProcessChannelMode(QProcess::ForwardedChannels);
        Process->start(QStringLiteral(SINGLE_INSTANCE_PROBE), Arguments);
        EXPECT_TRUE(Process->waitForStarted(Patience));
        return Process;
    }
    // Its exit code, once it has ended; -1 when it did not end in time.
    static int ExitCode(QProcess& Process) {
        if (!QTest::qWaitFor([&] { return Process.state() == QProcess::NotRunning; }, Patience))
            return -1;
        return Process.exitCode();
    }

    QString MainLog(const QString& Program = u"instance_channel_tests"_s) const {
        GetLog()->Flush();
        QFile Log(FHome.filePath(u"Documents/VestlaSkönnun/v1.2/%1.00.main.log"_s.arg(Program)));
        return Log.open(QIODevice::ReadOnly) ? QString::fromUtf8(Log.readAll()) : QString();
    }

    // The probe serving the channel in a process of its own, with Spare descriptors left.
    std::unique_ptr<QProcess> Server(const QString& At, int Spare) {
        auto Process = std::make_unique<QProcess>();
        Process->setProcessChannelMode(QProcess::SeparateChannels);
        Process->setReadChannel(QProcess::StandardOutput);
        Process->start(QStringLiteral(SINGLE_INSTANCE_PROBE),
                       {u"serve"_s, At, QString::number(Spare)});
        EXPECT_TRUE(Process->waitForStarted(Patience));
        return Process;
    }
    // Waits until the server says Line; what it said so far.
    static bool Says(QProcess& Server, const QByteArray& Line, QByteArray& Said) {
        return QTest::qWaitFor(
            [&] {
                Said += Server.readAllStandardOutput();
                return Said.split('\n').contains(Line);
            },
            Patience);
    }

    QString Socket;
    std::vector<TInstanceRequest> Requests;
    QTemporaryDir FHome;
    QTemporaryDir FRuntime;
};

TEST_F(InstanceChannel, EachRequestOfALaterStartIsTakenOnce) {
    const auto Channel = Serve();
    for (const TInstanceRequestWord& Entry : InstanceRequestWords) {
        const QString Word = QString::fromLatin1(Entry.Word.data(), qsizetype(Entry.Word.size()));
        SCOPED_TRACE(Word.toStdString());
        Requests.clear();
        const auto Start = Probe({u"send"_s, Socket, Word});
        EXPECT_EQ(ExitCode(*Start), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Requests.empty(); }, Patience));
        QTest::qWait(100);
        EXPECT_EQ(Requests, std::vector<TInstanceRequest>{Entry.Request});
        EXPECT_TRUE(MainLog().contains(u"A later start asks: "_s + Word));
    }
}

TEST_F(InstanceChannel, APeerThatBreaksTheRulesIsDroppedWhileTheChannelServesOthers) {
    struct Case {
        const char* Name;
        QByteArray Sent;
        QString Logged;
    };
    const Case Cases[] = {
        {"a word that is no request", "format-disk\n", u"\"format-disk\" is no request"_s},
        {"a request in capitals", "SHOW\n", u"\"SHOW\" is no request"_s},
        // The log writes control characters visibly: no terminal sequence reaches it.
        {"a terminal's escape sequence", "\x1b[2Jquit\n", u"\"\\x1b[2Jquit\" is no request"_s},
        {"a line too long", QByteArray(40, 'x') + "\n", u"more than 32 bytes"_s},
        {"bytes without end", QByteArray(100000, 'x'), u"more than 32 bytes"_s},
        {"half a word", "sho", u"no whole line within 500 ms"_s},
        {"nothing", "", u"no whole line within 500 ms"_s},
    };
    const auto Channel = Serve();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Requests.clear();
        QLocalSocket Peer;
        Peer.connectToServer(Socket);
        ASSERT_TRUE(Peer.waitForConnected(Patience));
        Peer.write(C.Sent);
        // While that peer is connected, a later start is still served.
        const auto Start = Probe({u"send"_s, Socket, u"show"_s});
        EXPECT_EQ(ExitCode(*Start), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Peer.state() == QLocalSocket::UnconnectedState; },
                                    Patience))
            << "the peer was not dropped";
        QTest::qWait(100);
        EXPECT_TRUE(Peer.readAll().isEmpty()) << "the peer got an answer";
        EXPECT_EQ(Requests, std::vector<TInstanceRequest>{TInstanceRequest::Show});
        const QString Log = MainLog();
        EXPECT_TRUE(
            Log.contains(u"A connection on the instance channel was dropped: "_s + C.Logged))
            << Log.toStdString();
        EXPECT_FALSE(Log.contains(QChar(0x1b)));
    }
}

TEST_F(InstanceChannel, APeerOfAnotherUserIsDropped) {
    const auto Channel = Serve();
    const auto Stranger = Probe({u"send-as"_s, u"65534"_s, Socket, u"quit"_s});
    const int Code = ExitCode(*Stranger);
    if (Code == 77)
        GTEST_SKIP() << "only root can connect as another user";
    EXPECT_EQ(Code, 4);
    QTest::qWait(100);
    EXPECT_TRUE(Requests.empty());
    EXPECT_TRUE(MainLog().contains(u"dropped: its user is 65534"_s)) << MainLog().toStdString();
}

TEST_F(InstanceChannel, ASocketLeftBehindIsReplacedByOneOnlyTheUserCanUse) {
    // What a copy that was killed leaves: the file of a socket nobody listens on.
    {
        const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strncpy(Address.sun_path, QFile::encodeName(Socket).constData(),
                     sizeof Address.sun_path - 1);
        ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
        ::close(Fd);
    }
    auto Channel = Serve();
    struct stat Info {};
    ASSERT_EQ(::lstat(QFile::encodeName(Socket).constData(), &Info), 0);
    EXPECT_TRUE(S_ISSOCK(Info.st_mode));
    EXPECT_EQ(Info.st_mode & 077, 0u) << std::oct << Info.st_mode;
    const auto Start = Probe({u"send"_s, Socket, u"settings"_s});
    EXPECT_EQ(ExitCode(*Start), 0);

    // The copy ends: its socket goes with it.
    Channel.reset();
    EXPECT_FALSE(QFile::exists(Socket));
}

TEST_F(InstanceChannel, ALaterStartReachesACopyStillStartingAndGivesUpOnNone) {
    const auto Channel = Serve(false);
    const auto Early = Probe({u"send"_s, Socket, u"open-logs"_s});
    QTest::qWait(500);
    ASSERT_TRUE(Channel->Listen(Socket));
    EXPECT_EQ(ExitCode(*Early), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Requests.empty(); }, Patience));

    // A copy that never listens (a headless one): the later start gives up on its own.
    const QString Nowhere = QDir(QFileInfo(Socket).path()).filePath(u"nobody.socket"_s);
    const auto Late = Probe({u"send"_s, Nowhere, u"show"_s});
    EXPECT_EQ(ExitCode(*Late), 4);
}

// A flood of connections from the user's own processes, or a process that has run out of
// descriptors (a flood of the command server, say), never stops the channel for good: a later
// start is answered during the flood, or once it is over.
TEST_F(InstanceChannel, AFloodNeverStopsTheChannel) {
    struct Case {
        const char* Name;
        int Spare;
        int Flood;
        bool AnsweredDuringTheFlood;
        QString Logged;
    };
    const Case Cases[] = {
        {"more peers than the channel keeps", 24, 40, true,
         u"more than 8 connections wait for their answer; the oldest goes"_s},
        {"no descriptor left to take a connection", 3, 8, false,
         u"The instance channel cannot take a connection now"_s},
    };
    int Number = 0;
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        const QString At = QFileInfo(Socket).path() + u"/flood-%1.socket"_s.arg(++Number);
        const auto Copy = Server(At, Row.Spare);
        QByteArray Said;
        ASSERT_TRUE(Says(*Copy, "listening", Said));

        std::vector<TDescriptor> Flood;
        for (int Peer = 0; Peer < Row.Flood; ++Peer) {
            TDescriptor Connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un Address{};
            Address.sun_family = AF_UNIX;
            std::strncpy(Address.sun_path, QFile::encodeName(At).constData(),
                         sizeof Address.sun_path - 1);
            ASSERT_EQ(
                ::connect(Connection.Get(), reinterpret_cast<sockaddr*>(&Address), sizeof Address),
                0);
            Flood.push_back(std::move(Connection));
        }
        if (!Row.AnsweredDuringTheFlood) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return MainLog(u"single_instance_probe"_s).contains(Row.Logged); },
                Patience));
        }
        const auto Start = Probe({u"send"_s, At, u"show"_s});
        if (!Row.AnsweredDuringTheFlood)
            Flood.clear();
        EXPECT_EQ(ExitCode(*Start), 0);
        EXPECT_TRUE(Says(*Copy, "request show", Said)) << Said.toStdString();
        const QString Log = MainLog(u"single_instance_probe"_s);
        EXPECT_TRUE(Log.contains(Row.Logged)) << Log.toStdString();
        if (!Row.AnsweredDuringTheFlood) {
            EXPECT_TRUE(Log.contains(u"The instance channel takes connections again"_s));
        }

        Flood.clear();
        Copy->closeWriteChannel();
        EXPECT_EQ(ExitCode(*Copy), 0);
        EXPECT_FALSE(QFile::exists(At)) << "the socket outlived its copy";
        ASSERT_TRUE(QFile::remove(
            FHome.filePath(u"Documents/VestlaSkönnun/v1.2/single_instance_probe.00.main.log"_s)));
    }
}

// A socket's address holds 107 bytes of path: in a deep folder the socket gets a short name,
// which the later start finds the same way.
TEST_F(InstanceChannel, ALaterStartReachesTheCopyHoweverDeepItsFolder) {
    const QString Program = u"VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}"_s;
    const QString CacheFolder = u"/.cache/VestlaRozedu"_s;
    // Deep enough that the program's own name does not fit, not so deep that a short one
    // would not.
    const qsizetype Depth =
        80 - QFile::encodeName(FHome.path()).size() - 1 - qsizetype(CacheFolder.size());
    if (Depth < 1)
        GTEST_SKIP() << "the temporary folder's path is too long for this test";
    const QString Deep = FHome.filePath(QString(Depth, u'd'));
    ASSERT_TRUE(test::MakeFolder(Deep + u"/run"_s, 0700));
    struct Case {
        const char* Name;
        std::optional<QString> RuntimeFolder;
        QString Folder;
    };
    const Case Cases[] = {
        {"runtime folder", Deep + u"/run"_s, Deep + u"/run"_s},
        {"cache folder", std::nullopt, Deep + CacheFolder},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        test::TEnvironment Environment;
        Environment.Set("HOME", Deep);
        Environment.Set("XDG_RUNTIME_DIR", Row.RuntimeFolder);
        Socket = OneInstanceSocketFile(Program);
        EXPECT_EQ(QFileInfo(Socket).path(), Row.Folder);
        EXPECT_GT(QFile::encodeName(Row.Folder + u'/' + Program + u".socket"_s).size(), 107);
        EXPECT_LE(QFile::encodeName(Socket).size(), 107);
        Requests.clear();
        const auto Channel = Serve();
        const auto Start = Probe({u"send"_s, OneInstanceSocketFile(Program), u"quit"_s});
        EXPECT_EQ(ExitCode(*Start), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Requests.empty(); }, Patience));
    }
}

TEST_F(InstanceChannel, APathNoSocketCanHaveIsReported) {
    const auto Channel = Serve(false);
    EXPECT_FALSE(Channel->Listen(Socket + QString(200, u'x')));
    EXPECT_FALSE(Channel->Listen(QString()));
    EXPECT_TRUE(MainLog().contains(u"Later starts cannot reach this program"_s));
}

} // namespace
} // namespace vestla
