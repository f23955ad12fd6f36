#include "common/main_thread_queue.h"

#include "common/exception_text.h"

#include <QMetaObject>

namespace vestla {

// One RunNext is pending exactly while calls wait, so each call costs one event and a call
// posted during a modal dialog still runs inside that dialog's loop.
void TMainThreadQueue::Post(std::function<void()> Call) {
    std::lock_guard Lock(FMutex);
    FCalls.push_back(std::move(Call));
    if (FCalls.size() == 1)
        QMetaObject::invokeMethod(this, "RunNext", Qt::QueuedConnection);
}

void TMainThreadQueue::RunNext() {
    std::function<void()> Call;
    {
        std::lock_guard Lock(FMutex);
        if (FCalls.empty())
            return;
        Call = std::move(FCalls.front());
        FCalls.pop_front();
        if (!FCalls.empty())
            QMetaObject::invokeMethod(this, "RunNext", Qt::QueuedConnection);
    }
    try {
        Call();
    } catch (...) {
        FOnFailure(DescribeException(std::current_exception()));
    }
}

} // namespace vestla
