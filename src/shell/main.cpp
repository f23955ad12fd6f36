#include "gui/dialogs.h"
#include "service/headless_service.h"
#include "service/scan_service.h"
#include "shell/command_line.h"
#include "shell/main_form.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"
#include "shell/tray_host.h"
#include "shell/tray_program.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace vestla;

const QString InstanceName =
    QStringLiteral("VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}");
const QString AlreadyRunningText = QStringLiteral("Forritið er þegar keyrandi!");

// Logger and preferences live for the whole run; they go last, so the preferences can
// still write pending changes and the logger can still write what is queued.
struct TLoggingAndPrefs final {
    explicit TLoggingAndPrefs(bool Headless) {
        SetupLogger(Headless);
        SetupPreferences();
    }
    ~TLoggingAndPrefs() { ReleaseLoggingAndPrefs(); }
    TLoggingAndPrefs(const TLoggingAndPrefs&) = delete;
    TLoggingAndPrefs& operator=(const TLoggingAndPrefs&) = delete;
};

struct TInstanceRelease final {
    ~TInstanceRelease() { ReleaseOneInstance(); }
};

// The end of the program takes at most three seconds: this long for the server and the job
// to stop (a device or network call that does not return is left behind), the rest for
// writing the settings and the log.
constexpr std::chrono::milliseconds ShutdownWait{2500};

TJobServices ProgramServices() {
    return TJobServices{GetLog(), GetPrefs(), GetAppFolder()};
}

// Runs the event loop until the program is asked to end, then ends the service's work.
// A test scan or an import ends the program when its job ends, and succeeds only once its PDF
// is written; a job that fails, is cancelled or is still running when the program ends leaves
// it at failure. Returns the exit code, or ends the process at once when the job thread is
// stuck.
int Serve(TScanService& Service, const TCommandLineOptions& Options) {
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
            QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        };
        Service.ScanQueue().Enqueue(std::move(Request));
    }
    QCoreApplication::exec();
    const bool Stopped = Service.Shutdown(ShutdownWait);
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

// Without a screen no widget exists, and no application object that could make one.
int RunHeadless(int argc, char** argv, const TCommandLineOptions& Options) {
    QCoreApplication App(argc, argv);
    if (!CheckOneInstance(InstanceName)) {
        std::fprintf(stderr, "%s\n", AlreadyRunningText.toUtf8().constData());
        return 0;
    }
    const TInstanceRelease InstanceRelease;
    // Before any thread exists, so every thread (the job thread, SANE's readers) starts
    // with the program's handler in place.
    TTerminationSignals Signals;
    const std::unique_ptr<TScanService> Service = StartHeadlessService(ProgramServices());
    QObject::connect(&Signals, &TTerminationSignals::Received, &App, [&Service] {
        // As "Loka" does.
        Service->StopJobs();
        QCoreApplication::quit();
    });
    if (!Service->ScanServer()->IsListening()) {
        // Without its port a program without a screen can never do its job.
        std::fprintf(stderr, "VestlaRozedu: the command server could not start; ending.\n");
        Service->Shutdown(ShutdownWait);
        return 1;
    }
    return Serve(*Service, Options);
}

int RunInTray(int argc, char** argv, const TCommandLineOptions& Options) {
    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!CheckOneInstance(InstanceName)) {
        Dialogs::ShowMessage(TMessageKind::Information, AlreadyRunningText, {});
        return 0;
    }
    const TInstanceRelease InstanceRelease;
    WarnWhenNoTrayHost(*GetLog());
    // Before any thread exists (see RunHeadless).
    TTerminationSignals Signals;
    const auto Program = std::make_unique<TTrayProgram>(ProgramServices());
    QObject::connect(&Signals, &TTerminationSignals::Received, &Program->Form(),
                     &TMainForm::QuitClick);
    QObject::connect(&App, &QGuiApplication::commitDataRequest, &Program->Form(),
                     &TMainForm::SessionEnding);
    return Serve(Program->Service(), Options);
}

} // namespace

int main(int argc, char** argv) {
    SetupMemory();
    const TStartDecision Start =
        DecideStart(CommandLineArguments(argc, argv), TDisplayEnvironment::Current());
    if (!Start.Options)
        return FinishWithoutStart(Start);
    const TCommandLineOptions Options = *Start.Options;
    const TLoggingAndPrefs LoggingAndPrefs(Options.Headless);
    return Options.Headless ? RunHeadless(argc, argv, Options) : RunInTray(argc, argv, Options);
}
