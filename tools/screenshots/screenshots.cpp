// Draws the program's windows with their real classes and saves them as PNG files, for the
// README: screenshots <folder>. Run it through scripts/screenshots, which gives it a display
// (Xvfb), a private home and SANE's test device.
#include "devices/sane_scan_devices.h"
#include "gui/dialogs.h"
#include "logging/setup.h"
#include "prefs/settings_dialog.h"
#include "server/version_form.h"
#include "shell/main_form.h"
#include "sources/source_chooser.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

namespace {

using namespace vestla;

void Settle() {
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool Save(QWidget& Window, const QDir& Folder, const char* Name) {
    Settle();
    const QString Path = Folder.filePath(QString::fromLatin1(Name));
    const bool Saved = Window.grab().save(Path);
    std::printf("%s %s\n", Saved ? "wrote" : "could not write", Path.toUtf8().constData());
    return Saved;
}

// Shows each modal dialog without its own event loop, photographs it and closes it.
bool SaveModal(const std::function<void()>& Open, const QDir& Folder, const char* Name) {
    bool Saved = false;
    const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
        Dialog.show();
        Saved = Save(Dialog, Folder, Name);
        Dialog.close();
        return int(QDialog::Rejected);
    });
    Open();
    Dialogs::SetExecHook(Previous);
    return Saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots <folder>\n");
        return 2;
    }
    const QDir Folder(QString::fromLocal8Bit(argv[1]));
    SetupLogger();
    SetupPreferences();
    // A port of the system's choosing, so a running copy of the program does not matter;
    // boxes go to standard output instead of waiting for a click nobody makes.
    GetPrefs()->SetPort(0);
    Dialogs::SetMessageHook([](TMessageKind, const QString& Text) {
        std::printf("box: %s\n", Text.toUtf8().constData());
        return false;
    });
    bool Saved = true;
    {
        TMainForm Form;
        IScanDevices& Devices = Form.ImageEnIOScan();
        Devices.RefreshDevices();

        Form.ShowScForm();
        Form.SetStatusText(QStringLiteral("Vevara: 40 %"));
        Form.StartActivity();
        Saved &= Save(Form, Folder, "status-window.png");
        Form.MinimizeToTray();

        Form.PopupMenuTry->popup(QPoint(40, 40));
        Saved &= Save(*Form.PopupMenuTry, Folder, "tray-menu.png");
        Form.PopupMenuTry->hide();

        Saved &= SaveModal([&] { TFFaTwainSource().Opna(Devices); }, Folder, "source-chooser.png");
        // The settings as a user would have them.
        GetPrefs()->SetPort(19966);
        GetPrefs()->SetScanSource(Devices.SourceNames(TScanApi::Twain).value(0));
        GetPrefs()->SetScanSourceType(static_cast<int>(TScanApi::Twain));
        GetPrefs()->SetTrustedOrigins(QStringLiteral("https://vestla.example"));
        Saved &= SaveModal([&] { TFSettings(Devices).ShowModal(); }, Folder, "settings.png");
        Saved &= SaveModal([&] { (new TFVersion)->Open(Form.ScanServer()); }, Folder,
                           "version-window.png");
    }
    ReleaseLoggingAndPrefs();
    return Saved ? 0 : 1;
}
