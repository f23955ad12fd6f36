#pragma once

// Private to src/devices: waiting for a backend's reader threads to settle.

#include <chrono>
#include <sys/types.h>
#include <vector>

namespace vestla {

// The threads of this process, by kernel id, sorted.
std::vector<pid_t> ProcessThreads();

// The threads of this process now that are not in Before (sorted).
std::vector<pid_t> NewThreads(const std::vector<pid_t>& Before);

// Backends start their reader thread in sane_start and stop it in sane_cancel with an
// asynchronous cancel. That is safe while the reader waits in a system call (it writes the
// page into a pipe, and waits when the pipe is full), but a reader cancelled while it
// allocates (just started, or just finishing) dies holding the allocator's lock, and every
// later allocation in the process hangs. Waits until each of Threads is gone or waits in a
// system call other than a lock's (futex), polling the kernel's view of them, for at most
// Limit. True when they settled.
bool WaitForThreadsToSettle(const std::vector<pid_t>& Threads, std::chrono::milliseconds Limit);

// Waits until each of Threads is gone, for at most Limit. True when they are.
bool WaitForThreadsToEnd(const std::vector<pid_t>& Threads, std::chrono::milliseconds Limit);

} // namespace vestla
