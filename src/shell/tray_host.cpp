/*
 * Tells the user, once, that the desktop has no system tray. Check does nothing after the user has
 * been told, or while a tray exists; otherwise it logs a warning and calls Notify. Notify sends a
 * desktop notification over the session bus with the NoTrayHostTitle and NoTrayHostText texts.
 * With no bus, or when the call fails or gets no answer in time, the ShowWindow callback shows the
 * status window instead.
 */
#include "shell/tray_host.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSystemTrayIcon>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// A notification service answers at once; one that does not within this is as good as none.
constexpr int NotifyTimeoutMs = 5000;

} // namespace

QString NoTrayHostTitle() {
    return u"VestlaRozedu er í gangi"_s;
}

QString NoTrayHostText() {
    return u"Það tekur við skönnunum þótt skjáborðið hafi ekkert tilkynningasvæði fyrir tákn "
           u"þess. Hægrismelltu á VestlaRozedu í forritalista skjáborðsins: þar eru Stillingar, "
           u"Prófa skönnun, Opna staðsetningu atburðarskráa og Loka. Ef VestlaRozedu er ræst "
           u"aftur opnast gluggi þess."_s;
}

TTrayHostWatch::TTrayHostWatch(PLogWriter Log, QDBusConnection Bus,
                               std::function<void()> ShowWindow, QObject* Parent)
    : QObject(Parent), FLog(std::move(Log)), FBus(std::move(Bus)),
      FShowWindow(std::move(ShowWindow)) {
}

void TTrayHostWatch::Check() {
    // FTold is set only when the tray is missing, so while a tray exists every later Check looks
    // again.
    if (FTold || QSystemTrayIcon::isSystemTrayAvailable())
        return;
    FTold = true;
    FLog->Warn("No system tray is available: the program keeps serving scan commands, but "
               "its tray icon and menu cannot be shown. On GNOME the extension "
               "gnome-shell-extension-appindicator provides a tray.",
               LogTag::Main);
    Notify();
}

void TTrayHostWatch::Notify() {
    // Copied into the reply handler, which runs after Notify has returned.
    const auto InWindow = [this](const QString& Why) {
        FLog->Info(u"The user is told in the status window that there is no tray ("_s + Why +
                       u")."_s,
                   LogTag::Main);
        FShowWindow();
    };
    if (!FBus.isConnected()) {
        InWindow(u"no session bus"_s);
        return;
    }
    QDBusMessage Call = QDBusMessage::createMethodCall(
        u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
        u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // The hint names the menu entry, whose actions the text points at.
    const QVariantMap Hints{{u"desktop-entry"_s, u"VestlaRozedu"_s}};
    // Notify's arguments in order: application name, 0 for a new notification rather than a
    // replacement, icon, summary, body, no actions, hints, and -1 to let the server choose how
    // long it stays.
    Call << u"VestlaRozedu"_s << 0u << QStringLiteral(VESTLA_ICON_NAME) << NoTrayHostTitle()
         << NoTrayHostText() << QStringList() << Hints << -1;
    // The watcher is a child of this object and deletes itself once a reply or an error arrives; a
    // call with no answer in 5000 ms ends as an error.
    auto* Watcher = new QDBusPendingCallWatcher(FBus.asyncCall(Call, NotifyTimeoutMs), this);
    connect(Watcher, &QDBusPendingCallWatcher::finished, this,
            [this, InWindow](QDBusPendingCallWatcher* Finished) {
                Finished->deleteLater();
                if (Finished->isError()) {
                    InWindow(Finished->error().message());
                    return;
                }
                FLog->Info("The user is told by a desktop notification that there is no tray.",
                           LogTag::Main);
            });
}

} // namespace vestla
