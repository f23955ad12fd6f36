#include "upload/worker_call.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <thread>

namespace vestla {

void RunKeepingEventsFlowing(const std::function<void()>& Work) {
    const QCoreApplication* Application = QCoreApplication::instance();
    if (!Application || QThread::currentThread() != Application->thread()) {
        Work();
        return;
    }

    constexpr auto Flags = QEventLoop::ExcludeUserInputEvents;
    QEventLoop Loop;
    bool Done = false;
    std::exception_ptr Failure;
    std::thread Worker([&] {
        try {
            Work();
        } catch (...) {
            Failure = std::current_exception();
        }
        // Through the loop's own queue, so the end cannot slip in before exec() starts.
        QMetaObject::invokeMethod(
            &Loop,
            [&] {
                Done = true;
                Loop.quit();
            },
            Qt::QueuedConnection);
    });
    while (!Done) {
        Loop.exec(Flags);
        // exec() returns at once while the application is quitting; keep delivering until
        // the worker's last call has run, since it refers to this frame.
        if (!Done)
            Loop.processEvents(Flags | QEventLoop::WaitForMoreEvents);
    }
    Worker.join();
    if (Failure)
        std::rethrow_exception(Failure);
}

} // namespace vestla
