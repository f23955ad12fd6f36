#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace vestla {

enum class TDesktopRun {
    Succeeded,
    Failed, // could not be started, or ended with a failure (xdg-open: no program for it)
    Running,
};

// How long to wait for one of the desktop's programs to say whether it did its work.
inline constexpr std::chrono::seconds DesktopProgramWait{10};

// Starts one of the desktop's xdg programs (xdg-open, xdg-email) and returns at once; Done
// learns once, on the GUI thread, how it went. On some desktops these run the file manager,
// viewer or mail program in the foreground and end with it: one still running after Wait
// has most likely done its work, is told as Running and left to run.
void RunDesktopProgram(const QString& Program, const QStringList& Arguments,
                       std::function<void(TDesktopRun Run)> Done,
                       std::chrono::milliseconds Wait = DesktopProgramWait);

// The same, waiting with the event loop running until Done would be told.
TDesktopRun RunDesktopProgramAndWait(const QString& Program, const QStringList& Arguments,
                                     std::chrono::milliseconds Wait = DesktopProgramWait);

} // namespace vestla
