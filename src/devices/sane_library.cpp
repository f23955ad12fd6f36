#include "devices/sane_library.h"

#include <mutex>
#include <pthread.h>
#include <sane/sane.h>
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

TSaneLibrary::TSaneLibrary() {
    PrepareForBackendCancellation();
    SANE_Int Version = 0;
    FInitialised = sane_init(&Version, nullptr) == SANE_STATUS_GOOD;
}

TSaneLibrary::~TSaneLibrary() {
    if (FInitialised)
        sane_exit();
}

} // namespace vestla
