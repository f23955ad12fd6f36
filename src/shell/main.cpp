#include "gui/dialogs.h"
#include "shell/command_line.h"
#include "shell/main_form.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"
#include "shell/tray_host.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QString InstanceName =
    QStringLiteral("VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}");

// Logger and preferences live for the whole run; they go last, so the preferences can
// still write pending changes and the logger can still write what is queued.
struct TLoggingAndPrefs final {
    explicit TLoggingAndPrefs(bool Headless) {
        vestla::SetupLogger(Headless);
        vestla::SetupPreferences();
    }
    ~TLoggingAndPrefs() { vestla::ReleaseLoggingAndPrefs(); }
    TLoggingAndPrefs(const TLoggingAndPrefs&) = delete;
    TLoggingAndPrefs& operator=(const TLoggingAndPrefs&) = delete;
};

struct TInstanceRelease final {
    ~TInstanceRelease() { vestla::ReleaseOneInstance(); }
};

// The end of the program takes at most three seconds: this long for the server and the job
// to stop (a device or network call that does not return is left behind), the rest for
// writing the settings and the log.
constexpr std::chrono::milliseconds ShutdownWait{2500};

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

    const TLoggingAndPrefs LoggingAndPrefs(Options.Headless);

    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Dialogs::SetHeadless(Options.Headless, GetLog());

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
        WarnWhenNoTrayHost(*GetLog());

    // Before any thread exists, so every thread (the job thread, SANE's readers) starts
    // with the program's handler in place.
    TTerminationSignals Signals;
    auto Form = std::make_unique<TMainForm>(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
    QObject::connect(&Signals, &TTerminationSignals::Received, Form.get(), &TMainForm::Close1Click);
    QObject::connect(&App, &QGuiApplication::commitDataRequest, Form.get(),
                     &TMainForm::WMEndSession);

    if (Options.Headless && !Form->ScanServer()->IsListening()) {
        // Without its port a program without a screen can never do its job.
        std::fprintf(stderr, "VestlaRozedu: the command server could not start; ending.\n");
        Form->Shutdown(ShutdownWait);
        return 1;
    }

    // A test scan or an import succeeds only once its PDF is written; a job that fails, is
    // cancelled or is still running when the program ends leaves it at failure.
    const bool MakesOnePdf = Options.TestScan || !Options.ImportFiles.isEmpty();
    std::atomic<int> ExitCode = MakesOnePdf ? 1 : 0;
    if (MakesOnePdf) {
        TScanRequest Request;
        Request.Kind = TScanRequest::TKind::Plain;
        Request.ImportFiles = Options.ImportFiles;
        Request.OnEnd = [&ExitCode](const TJobStatus& Status, const QString& FileName) {
            // On the job thread; the main thread reads the code after its loop has ended.
            if (Status.State == TJobState::Done && QFileInfo(FileName).isFile()) {
                std::printf("%s\n", FileName.toUtf8().constData());
                std::fflush(stdout);
                ExitCode = 0;
            }
            QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
        };
        Form->ScanQueue().Enqueue(std::move(Request));
    }
    App.exec();
    const bool Stopped = Form->Shutdown(ShutdownWait);
    if (ExitCode != 0 && MakesOnePdf)
        std::fprintf(stderr, "VestlaRozedu: no PDF was written.\n");
    if (!Stopped) {
        // The pending settings and the queued log lines still reach the disk.
        GetPrefs()->Save();
        GetLog()->Flush();
        std::_Exit(ExitCode);
    }
    return ExitCode;
}
