#include "gui/dialogs.h"
#include "logging/setup.h"
#include "shell/command_line.h"
#include "shell/main_form.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"
#include "shell/tray_host.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

const QString InstanceName =
    QStringLiteral("VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}");

// Logger and preferences live for the whole run; they go last, so the preferences can
// still write pending changes and the logger can still write what is queued.
struct TLoggingAndPrefs final {
    TLoggingAndPrefs() {
        vestla::SetupLogger();
        vestla::SetupPreferences();
    }
    ~TLoggingAndPrefs() { vestla::ReleaseLoggingAndPrefs(); }
    TLoggingAndPrefs(const TLoggingAndPrefs&) = delete;
    TLoggingAndPrefs& operator=(const TLoggingAndPrefs&) = delete;
};

struct TInstanceRelease final {
    ~TInstanceRelease() { vestla::ReleaseOneInstance(); }
};

} // namespace

int main(int argc, char** argv) {
    using namespace vestla;
    const TStartDecision Start =
        DecideStart(CommandLineArguments(argc, argv), TDisplayEnvironment::Current());
    if (!Start.Options)
        return FinishWithoutStart(Start);
    const TCommandLineOptions Options = *Start.Options;
    if (Options.Headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const TLoggingAndPrefs LoggingAndPrefs;

    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Dialogs::SetHeadless(Options.Headless);

    if (!CheckOneInstance(InstanceName)) {
        const QString Text = QStringLiteral("Forritið er þegar keyrandi!");
        if (Options.Headless)
            std::fprintf(stderr, "%s\n", Text.toUtf8().constData());
        else
            Dialogs::ShowMessage(TMessageKind::Information, Text, {});
        return 0;
    }
    const TInstanceRelease InstanceRelease;
    if (!Options.Headless)
        WarnWhenNoTrayHost();

    const auto Form = std::make_unique<TMainForm>();
    TTerminationSignals Signals;
    QObject::connect(&Signals, &TTerminationSignals::Received, Form.get(), &TMainForm::Close1Click);
    QObject::connect(&App, &QGuiApplication::commitDataRequest, Form.get(),
                     &TMainForm::WMEndSession);

    if (Options.TestScan) {
        QTimer::singleShot(0, Form.get(), [&Form] {
            const bool Scanned = TMainForm::RunGuarded([&Form] {
                const QString FileName = Form->Scan(QString(), QString(), QString());
                std::printf("%s\n", FileName.toUtf8().constData());
            });
            QCoreApplication::exit(Scanned ? 0 : 1);
        });
    }
    return App.exec();
}
