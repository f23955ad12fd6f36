#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace vestla {

// The GUI thread's queue of calls from other threads (the job thread, the HTTP threads).
// Calls run on the GUI thread one per event, in the order posted, also inside the event
// loop of a modal dialog. The calls pass through a mutex of our own rather than through Qt's
// event queue, so what a call carries is handed over visibly to thread checkers.
//
// A call that throws is reported and the calls after it run as usual: an exception must not
// unwind through Qt's event loop, which would end the program.
//
// Threads: create and destroy it on the GUI thread; Post from any thread. Calls still queued
// when it is destroyed are dropped.
class TMainThreadQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainThreadQueue)

public:
    // Told on the GUI thread what a call threw.
    using TFailureReport = std::function<void(const QString& What)>;

    explicit TMainThreadQueue(TFailureReport OnFailure) : FOnFailure(std::move(OnFailure)) {}

    void Post(std::function<void()> Call);

private Q_SLOTS:
    void RunNext();

private:
    const TFailureReport FOnFailure;
    std::mutex FMutex;
    std::deque<std::function<void()>> FCalls;
};

} // namespace vestla
