#include "gui/dialogs.h"
#include "service/headless_service.h"
#include "service/scan_service.h"
#include "shell/command_line.h"
#include "shell/instance_channel.h"
#include "shell/main_form.h"
#include "shell/single_instance.h"
#include "shell/termination_signals.h"
#include "shell/tray_host.h"
#include "shell/tray_program.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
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
const QString NotTakenText =
    QStringLiteral(" Það tók ekki við beiðninni; reyndu aftur eftir smástund.");
// How long a later start waits for the running copy to take its request, also while that
// copy is still starting.
constexpr std::chrono::seconds RunningCopyWait{5};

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

// Another copy holds the lock: it is told what this start was for. A plain start still says
// that the program runs; a box says so only when the copy could not be told (one without the
// channel, such as a headless one), since else its own window answers.
int TellRunningCopy(const TCommandLineOptions& Options) {
    const bool Taken =
        SendInstanceRequest(OneInstanceSocketFile(InstanceName),
                            Options.Action.value_or(TInstanceRequest::Show), RunningCopyWait);
    if (!Options.Action)
        std::fprintf(stderr, "%s\n", AlreadyRunningText.toUtf8().constData());
    if (!Taken) {
        Dialogs::ShowMessage(TMessageKind::Information, Options.Action
                                                            ? AlreadyRunningText + NotTakenText
                                                            : AlreadyRunningText);
    }
    return 0;
}

int RunInTray(int argc, char** argv, const TCommandLineOptions& Options) {
    QApplication App(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!CheckOneInstance(InstanceName))
        return TellRunningCopy(Options);
    // Nothing runs that could be ended.
    if (Options.Action == TInstanceRequest::Quit)
        return 0;
    const TInstanceRelease InstanceRelease;
    // Before any thread exists (see RunHeadless).
    TTerminationSignals Signals;
    const auto Program = std::make_unique<TTrayProgram>(ProgramServices());
    TMainForm& Form = Program->Form();
    QObject::connect(&Signals, &TTerminationSignals::Received, &Form, &TMainForm::Quit);
    QObject::connect(&App, &QGuiApplication::commitDataRequest, &Form, &TMainForm::SessionEnding);
    TTrayHostWatch TrayHost(GetLog(), QDBusConnection::sessionBus(),
                            [&Form] { Form.ShowStatusWindow(); });
    QObject::connect(&Form, &TMainForm::SentToTray, &TrayHost, &TTrayHostWatch::Check);
    TrayHost.Check();
    TInstanceChannel Channel(GetLog());
    QObject::connect(&Channel, &TInstanceChannel::Requested, &Form,
                     [&Program](TInstanceRequest Request) { Program->Perform(Request); });
    Channel.Listen(OneInstanceSocketFile(InstanceName));
    if (Options.Action) {
        // Once the program runs, as a later start's request would be done.
        QMetaObject::invokeMethod(
            &Form, [&Program, Request = *Options.Action] { Program->Perform(Request); },
            Qt::QueuedConnection);
    }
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
