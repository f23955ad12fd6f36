// The notice of a desktop without a tray (there is none under the offscreen platform). The
// session bus is a private dbus-daemon; its notification service is the test's own, since
// none is installed here.
#include "shell/tray_host.h"
#include "wiring/setup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace vestla {

// What a desktop's notification daemon is told.
class TNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One Notify call as the service saw it. The replaces-id, actions and timeout arguments are
    // dropped, so only these fields can be checked.
    struct TNotification {
        QString Application;
        QString Icon;
        QString Summary;
        QString Body;
        QVariantMap Hints;
    };
    // Each Notify call, in the order it came; the tests count these to see that the notice was
    // sent only once.
    std::vector<TNotification> Received;

public Q_SLOTS:
    // Exported as a D-Bus slot by registerObject with ExportAllSlots. The id returned is the size
    // after the push, so the first notice gets 1, the second 2, and no id repeats within a run.
    uint Notify(const QString& Application, uint, const QString& Icon, const QString& Summary,
                const QString& Body, const QStringList&, const QVariantMap& Hints, int) {
        Received.push_back({Application, Icon, Summary, Body, Hints});
        return uint(Received.size());
    }
};

namespace {

using namespace Qt::StringLiterals;

// Milliseconds, thirty seconds, used for every wait on the daemon, the bus and the watch.
constexpr int Patience = 30'000;

// A session bus of the test's own, gone with it.
class TPrivateBus final {
public:
    // The daemon runs in the foreground and prints its bus address as the first line on standard
    // output. Address stays empty when the daemon does not start or prints nothing within
    // Patience; each test checks this before it connects.
    TPrivateBus() {
        FDaemon.setProcessChannelMode(QProcess::SeparateChannels);
        FDaemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        if (FDaemon.waitForStarted(Patience) && FDaemon.waitForReadyRead(Patience))
            Address = QString::fromUtf8(FDaemon.readLine().trimmed());
    }
    // Kills the daemon and waits for it, so no daemon outlives the object.
    ~TPrivateBus() {
        FDaemon.kill();
        FDaemon.waitForFinished(Patience);
    }
    // Not copyable: one object owns the one daemon process.
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    // Each Name gives a separate connection to the private bus. The same name is what
    // disconnectFromBus takes later.
    QDBusConnection Connect(const QString& Name) const {
        return QDBusConnection::connectToBus(Address, Name);
    }

    QString Address;

private:
    QProcess FDaemon;
};

class TrayHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests are about a desktop without a tray, which only holds where the platform offers
        // none.
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray under offscreen";
        ASSERT_TRUE(FHome.isValid());
        // HOME points into a temporary directory removed with the fixture, set before SetupLogger
        // runs.
        qputenv("HOME", FHome.path().toUtf8());
        SetupLogger();
    }
    void TearDown() override {
        ReleaseLoggingAndPrefs();
        // Drops the named connections the tests opened, so the next test's connections with these
        // names are new.
        QDBusConnection::disconnectFromBus(u"program"_s);
        QDBusConnection::disconnectFromBus(u"service"_s);
    }

    // Watches with Bus; counts the status windows it shows.
    std::unique_ptr<TTrayHostWatch> Watch(const QDBusConnection& Bus) {
        // The callback stands in for the status window and only counts how often it is shown.
        return std::make_unique<TTrayHostWatch>(GetLog(), Bus, [this] { ++WindowsShown; });
    }

    int WindowsShown = 0;

private:
    QTemporaryDir FHome;
};

// When a notification service answers, the notice goes there once, however often the watch checks,
// and no status window is shown.
TEST_F(TrayHostTest, ADesktopNotificationTellsOncePerRun) {
    const TPrivateBus Bus;
    ASSERT_FALSE(Bus.Address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection ServiceSide = Bus.Connect(u"service"_s);
    TNotificationService Service;
    ASSERT_TRUE(ServiceSide.registerObject(u"/org/freedesktop/Notifications"_s, &Service,
                                           QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(ServiceSide.registerService(u"org.freedesktop.Notifications"_s));

    const auto Watcher = Watch(Bus.Connect(u"program"_s));
    // At the start, and each time the program goes back to the tray.
    for (int Look = 0; Look < 3; ++Look)
        Watcher->Check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Service.Received.empty(); }, Patience));
    // A short extra wait gives a second notice that is still on its way time to arrive before the
    // count is checked.
    QTest::qWait(300);
    ASSERT_EQ(Service.Received.size(), 1u);
    const TNotificationService::TNotification& Told = Service.Received.front();
    EXPECT_EQ(Told.Application, u"VestlaRozedu"_s);
    EXPECT_EQ(Told.Icon, u"vestlarozedu"_s);
    EXPECT_EQ(Told.Summary, NoTrayHostTitle());
    EXPECT_EQ(Told.Body, NoTrayHostText());
    EXPECT_EQ(Told.Hints.value(u"desktop-entry"_s).toString(), u"VestlaRozedu"_s);
    EXPECT_EQ(WindowsShown, 0);
}

// Without a notification service the status window takes the notice's place, and it is also shown
// only once.
TEST_F(TrayHostTest, WithoutANotificationServiceTheStatusWindowTellsOnce) {
    const TPrivateBus Bus;
    ASSERT_FALSE(Bus.Address.isEmpty()) << "dbus-daemon did not start";
    struct Case {
        const char* Name;
        QDBusConnection Connection;
    };
    // The second connection points at a socket path that does not exist, so it never connects.
    const Case Cases[] = {
        {"a session bus without the service", Bus.Connect(u"program"_s)},
        {"no session bus", QDBusConnection::connectToBus(u"unix:path=/nonexistent"_s, u"none"_s)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        WindowsShown = 0;
        const auto Watcher = Watch(C.Connection);
        Watcher->Check();
        ASSERT_TRUE(QTest::qWaitFor([&] { return WindowsShown > 0; }, Patience));
        // A second Check after the window was shown must not show it again.
        Watcher->Check();
        QTest::qWait(300);
        EXPECT_EQ(WindowsShown, 1);
    }
    // TearDown drops only "program" and "service", so this test's own connection is dropped here.
    QDBusConnection::disconnectFromBus(u"none"_s);
}

} // namespace
} // namespace vestla

#include "tray_host_test.moc"
