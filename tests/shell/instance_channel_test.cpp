// The instance channel between real processes: later starts are the probe program, which
// sends as the program does (or as another user, when run by root); rule breakers are raw
// sockets of the test's own.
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

    QString MainLog() const {
        GetLog()->Flush();
        QFile Log(
            FHome.filePath(u"Documents/VestlaSkönnun/v1.2/instance_channel_tests.00.main.log"_s));
        return Log.open(QIODevice::ReadOnly) ? QString::fromUtf8(Log.readAll()) : QString();
    }

    QString Socket;
    std::vector<TInstanceRequest> Requests;

private:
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

TEST_F(InstanceChannel, APathNoSocketCanHaveIsReported) {
    const auto Channel = Serve(false);
    EXPECT_FALSE(Channel->Listen(Socket + QString(200, u'x')));
    EXPECT_FALSE(Channel->Listen(QString()));
    EXPECT_TRUE(MainLog().contains(u"Later starts cannot reach this program"_s));
}

} // namespace
} // namespace vestla
