#pragma once

#include "shell/instance_request.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vestla {

// What the program was asked to do.
struct TCommandLineOptions final {
    // No windows and no tray icon; messages go to the log and standard error.
    bool Headless = false;
    // One test scan right after start; its PDF's path goes to standard output, and the
    // program ends with 0 when it succeeded.
    bool TestScan = false;
    // Image files to make one PDF of, as the file source does, without upload; its path
    // goes to standard output, and the program ends with 0 when it was written.
    QStringList ImportFiles;
    // --action: what the copy that runs is to do (the menu entry's actions); a copy started
    // for it does the same once it runs, but a copy is never started only to end.
    std::optional<TInstanceRequest> Action;
};

// The parts of the environment that tell whether Qt can reach a display.
struct TDisplayEnvironment final {
    QString Display;        // DISPLAY
    QString WaylandDisplay; // WAYLAND_DISPLAY
    QString Platform;       // QT_QPA_PLATFORM

    static TDisplayEnvironment Current();
};

// Either the options to start with, or an end before anything starts: the texts for
// standard output and standard error, and the exit code.
struct TStartDecision final {
    std::optional<TCommandLineOptions> Options;
    int ExitCode = 0;
    QString StandardOutput;
    QString StandardError;
};

// Exit codes of a start that is refused.
inline constexpr int ExitNoDisplay = 1;
inline constexpr int ExitUsage = 2;

// Decides from the arguments (the program's name first) and the environment. It runs before
// Qt's application object exists, because that object aborts the process when it cannot
// reach a display. Qt's own options (-platform, -display, -session, ...) are accepted and
// left for Qt.
TStartDecision DecideStart(const QStringList& Arguments, const TDisplayEnvironment& Environment);

QStringList CommandLineArguments(int argc, const char* const* argv);

// Writes the texts of a decision that ends the program; returns its exit code.
int FinishWithoutStart(const TStartDecision& Decision);

} // namespace vestla
