#include "devices/sane_library.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sane/sane.h>
#include <stdexcept>
#include <unistd.h>

namespace vestla {
namespace {

void* WaitForCancel(void*) {
    for (;;)
        pause();
    return nullptr;
}

// Backends stop their reader threads with asynchronous pthread_cancel. The first
// cancellation in a process makes glibc load its unwinder (libgcc_s) under the dynamic
// loader's lock; when that first happens inside a backend thread cancelled at an unlucky
// moment, the thread dies holding the lock and every later dlopen or dlclose (sane_exit
// among them) hangs for good. Cancelling one idle thread of our own first loads the
// unwinder at a safe moment.
void PrepareForBackendCancellation() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        pthread_t Idle;
        if (pthread_create(&Idle, nullptr, WaitForCancel, nullptr) == 0) {
            pthread_cancel(Idle);
            pthread_join(Idle, nullptr);
        }
    });
}

} // namespace

std::shared_ptr<TSaneLibrary> TSaneLibrary::Get() {
    // SANE itself is process-wide state; this is its one owner.
    static std::mutex Mutex;
    static std::weak_ptr<TSaneLibrary> Current;
    std::lock_guard Lock(Mutex);
    std::shared_ptr<TSaneLibrary> Library = Current.lock();
    if (!Library) {
        Library.reset(new TSaneLibrary);
        Current = Library;
    }
    return Library;
}

TSaneLibrary::TSaneLibrary() : FThread([this] { ThreadMain(); }) {
}

TSaneLibrary::~TSaneLibrary() {
    {
        std::lock_guard Lock(FMutex);
        FStopping = true;
    }
    FWake.notify_one();
    FThread.join();
}

void TSaneLibrary::ThreadMain() {
    PrepareForBackendCancellation();
    SANE_Int Version = 0;
    const bool Initialised = sane_init(&Version, nullptr) == SANE_STATUS_GOOD;
    for (;;) {
        std::function<void()> Task;
        {
            std::unique_lock Lock(FMutex);
            FWake.wait(Lock, [this] { return FStopping || !FTasks.empty(); });
            if (FTasks.empty())
                break;
            Task = std::move(FTasks.front());
            FTasks.pop_front();
        }
        Task();
    }
    if (Initialised)
        sane_exit();
}

void TSaneLibrary::Post(std::function<void()> Task) {
    {
        std::lock_guard Lock(FMutex);
        FTasks.push_back(std::move(Task));
    }
    FWake.notify_one();
}

void TSaneLibrary::RunBlocking(const std::function<void()>& Task) {
    std::packaged_task<void()> Packaged(Task);
    std::future<void> Done = Packaged.get_future();
    Post([&Packaged] { Packaged(); });
    Done.get();
}

void TSaneLibrary::RunOnSaneThread(const std::function<void(const TPostToCaller& Post)>& Task) {
    if (!QCoreApplication::instance())
        throw std::logic_error("scan devices need a QCoreApplication");
    if (FEventDepth > 0)
        throw std::logic_error("blocking scan device call from inside an acquisition event");

    QEventLoop Loop;
    bool Done = false;
    std::exception_ptr Failure;
    // Everything goes through the caller's queue, so the functions Task sends back and the
    // end of the task arrive in the order they were sent.
    const TPostToCaller PostToCaller = [&Loop](std::function<void()> Function) {
        QMetaObject::invokeMethod(&Loop, std::move(Function), Qt::QueuedConnection);
    };
    Post([&] {
        try {
            Task(PostToCaller);
        } catch (...) {
            Failure = std::current_exception();
        }
        PostToCaller([&] {
            Done = true;
            Loop.quit();
        });
    });
    while (!Done) {
        Loop.exec();
        // exec() returns at once once the application is quitting; keep delivering until
        // the task's last function has run, since it refers to this frame.
        if (!Done)
            Loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (Failure)
        std::rethrow_exception(Failure);
}

} // namespace vestla
