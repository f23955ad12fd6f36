#pragma once

#include "logging/log_writer.h"

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace vestla {

// What the user is told when the desktop has no tray to hold the program's icon: that the
// program runs, and how to reach it.
QString NoTrayHostTitle();
QString NoTrayHostText();

// Tells the user, once per run, when the desktop has no tray to hold the program's icon: a
// desktop notification (org.freedesktop.Notifications on Bus), or, where the session has no
// notification service, ShowWindow, which shows the status window with the same text. It also
// warns in the log (LogTag::Main). It looks at the start and whenever the program goes back to
// the tray (Check): Qt does not tell when a tray goes away, and it matters only once the
// program has nothing else on the screen. GUI thread, after the application object exists.
class TTrayHostWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTrayHostWatch)

public:
    TTrayHostWatch(PLogWriter Log, QDBusConnection Bus, std::function<void()> ShowWindow,
                   QObject* Parent = nullptr);

    // Tells the user if there is no tray now and they have not been told yet.
    void Check();

private:
    void Notify();

    PLogWriter FLog;
    QDBusConnection FBus;
    std::function<void()> FShowWindow;
    bool FTold = false;
};

} // namespace vestla
