#include "shell/tray_host.h"

#include <QSystemTrayIcon>

namespace vestla {

void WarnWhenNoTrayHost(ILogWriter& Log) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Warnings always reach standard error too, through the log's debugger-output appender.
    Log.Warn("No system tray is available: the program keeps serving scan commands, but "
             "its tray icon and menu cannot be shown. On GNOME the extension "
             "gnome-shell-extension-appindicator provides a tray.",
             LogTag::Main);
}

} // namespace vestla
