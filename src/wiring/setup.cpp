#include "wiring/setup.h"

#include "common/module_path.h"
#include "logging/async_log_writer.h"
#include "prefs/preferences_store.h"
#include "prefs/prefs_change.h"

#include <QFile>
#include <QFileInfo>
#include <malloc.h>
#include <unistd.h>
#include <utility>

namespace vestla {

namespace {

// The process-wide state of this module: written only at start-up and shutdown, while no
// other thread runs; read-only in between.
PLogWriter SharedLog;
PPreferences SharedPrefs;
TPrefsChangeSubscription PrefsChangeListener;

constexpr int DebugOutputAppender = 1;

TLogType DebugOutputLevel(int DebugPreference) {
    return DebugPreference < 1 ? TLogType::Warning : TLogType::Debug;
}

void FollowDebugPreference(const TPrefsChangeMessage&) {
    const PPreferences Prefs = GetPrefs();
    const PLogWriter Log = GetLog();
    if (Prefs && Log) {
        Log->GetAppenders(DebugOutputAppender)->SetLogLevel(DebugOutputLevel(Prefs->GetDebug()));
    }
}

TLogWriterSettings LogWriterSettings(bool Headless) {
    const QFileInfo Program(GetModulePath());
    TLogWriterSettings Settings;
    Settings.StandardError = StandardErrorUseFor(Headless, ::isatty(STDERR_FILENO) == 1);
    Settings.Folder = QFile::encodeName(GetAppFolder()).toStdString();
    Settings.ProgramName = QFile::encodeName(Program.completeBaseName()).toStdString();
    Settings.ProgramFileName = Program.fileName().toStdString();
    if (Settings.ProgramName.empty()) {
        // Without /proc the program cannot see its own file; keep the log files findable.
        Settings.ProgramName = Settings.ProgramFileName = "VestlaRozedu";
    }
    return Settings;
}

} // namespace

void SetupMemory() {
    // glibc's own default, made fixed: left to itself, it raises the threshold to the size of
    // the first large buffer freed, and later pages then come from heap memory that stays
    // with the process after they are gone.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

PLogWriter GetLog() {
    return SharedLog;
}

PPreferences GetPrefs() {
    return SharedPrefs;
}

void SetupLogger(bool Headless) {
    SharedLog = std::make_shared<TAsyncLogWriter>(LogWriterSettings(Headless));
    SharedLog->GetAppenders(DebugOutputAppender)->SetLogLevel(TLogType::Warning);
    PrefsChangeListener = SubscribePrefsChange(&FollowDebugPreference);
    SharedLog->Info("Log started", LogTag::Main);
}

void SetupPreferences() {
    // Problems of loading and of every later write, also the one at shutdown.
    auto ReportProblem = [](const QString& Problem) {
        if (const PLogWriter Log = GetLog()) {
            Log->Warn(Problem, LogTag::Prefs);
        }
    };
    // The GUI thread and the job thread both use it.
    SharedPrefs = std::make_shared<TPreferences>(TPrefsStorage::Default(), ReportProblem);
    if (SharedPrefs->GetDebug() > 0 && SharedLog) {
        SharedLog->GetAppenders(DebugOutputAppender)->SetLogLevel(TLogType::Debug);
    }
}

void ReleaseLoggingAndPrefs() {
    // The store writes its pending changes while it is destroyed and may log doing so, so it
    // goes first; moving it out first means GetPrefs is already empty by then.
    PPreferences Prefs = std::move(SharedPrefs);
    Prefs.reset();
    PrefsChangeListener = TPrefsChangeSubscription();
    // The last reference writes what is still queued, then closes the files.
    PLogWriter Log = std::move(SharedLog);
    Log.reset();
}

} // namespace vestla
