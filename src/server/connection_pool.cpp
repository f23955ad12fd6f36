/*
 * Wraps httplib's thread pool so each queued task runs with its own TConnectionState, reachable
 * through CurrentConnection on that thread, and hands that state to the close callback after the
 * task returns.
 */
#include "server/connection_pool.h"

#include <utility>

namespace vestla {

namespace {
thread_local TConnectionState* ServedConnection = nullptr;
} // namespace

TConnectionState* CurrentConnection() {
    return ServedConnection;
}

TConnectionPool::TConnectionPool(std::size_t Threads, TClosed OnClosed)
    : FInner(Threads), FOnClosed(std::move(OnClosed)) {
}

void TConnectionPool::enqueue(std::function<void()> Task) {
    FInner.enqueue([this, Task = std::move(Task)] {
        TConnectionState State;
        ServedConnection = &State;
        Task();
        ServedConnection = nullptr;
        FOnClosed(State);
    });
}

void TConnectionPool::shutdown() {
    FInner.shutdown();
}

} // namespace vestla
