/*
 * Starts a desktop program with QProcess and tells Done exactly one outcome: Succeeded for a
 * normal exit with code zero, Failed for a failure to start or any other exit, and Running once
 * Wait runs out first. RunDesktopProgramAndWait wraps the same call in a local event loop that
 * runs until that outcome arrives.
 */
#include "gui/desktop_program.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

namespace vestla {

void RunDesktopProgram(const QString& Program, const QStringList& Arguments,
                       std::function<void(TDesktopRun Run)> Done, std::chrono::milliseconds Wait) {
    // The application object owns it, so one left running goes when the program ends.
    auto* Process = new QProcess(QCoreApplication::instance());
    // Shared by the three handlers; std::exchange empties it, so only the first outcome reaches
    // Done. For example, once the timer has reported Running at 10 s, a later exit is dropped.
    auto Answer = std::make_shared<std::function<void(TDesktopRun)>>(std::move(Done));
    const auto Tell = [Answer](TDesktopRun Run) {
        if (auto Done = std::exchange(*Answer, nullptr))
            Done(Run);
    };
    QObject::connect(Process, &QProcess::finished, Process,
                     [Process, Tell](int Code, QProcess::ExitStatus Status) {
                         Tell(Status == QProcess::NormalExit && Code == 0 ? TDesktopRun::Succeeded
                                                                          : TDesktopRun::Failed);
                         Process->deleteLater();
                     });
    QObject::connect(Process, &QProcess::errorOccurred, Process,
                     [Process, Tell](QProcess::ProcessError Error) {
                         // For other errors, such as a crash, the finished signal follows and
                         // reports the outcome.
                         if (Error != QProcess::FailedToStart)
                             return;
                         Tell(TDesktopRun::Failed);
                         Process->deleteLater();
                     });
    // Tied to Process, so the timer is dropped if the process object is deleted first.
    QTimer::singleShot(Wait, Process, [Tell] { Tell(TDesktopRun::Running); });
    Process->setProgram(Program);
    Process->setArguments(Arguments);
    Process->setStandardInputFile(QProcess::nullDevice());
    Process->setStandardOutputFile(QProcess::nullDevice());
    Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process->start();
}

TDesktopRun RunDesktopProgramAndWait(const QString& Program, const QStringList& Arguments,
                                     std::chrono::milliseconds Wait) {
    std::optional<TDesktopRun> Result;
    QEventLoop Loop;
    RunDesktopProgram(
        Program, Arguments,
        [&](TDesktopRun Run) {
            Result = Run;
            Loop.quit();
        },
        Wait);
    // Done may already have run before this point; quitting a loop that has not yet started would
    // not end a later exec, so the loop is skipped.
    if (!Result)
        Loop.exec();
    return *Result;
}

} // namespace vestla
