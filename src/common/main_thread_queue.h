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
// Threads: create and destroy it on the GUI thread; Post from any thread. Calls still queued
// when it is destroyed are dropped.
class TMainThreadQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainThreadQueue)

public:
    TMainThreadQueue() = default;

    void Post(std::function<void()> Call);

private Q_SLOTS:
    void RunNext();

private:
    std::mutex FMutex;
    std::deque<std::function<void()>> FCalls;
};

} // namespace vestla
