#include "devices/reader_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <iterator>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

// True when the thread is gone, or blocked in a system call that is not a lock's. The kernel
// shows "running" for a thread in user space, else the number of the call it waits in.
bool Settled(pid_t Thread) {
    char Path[64];
    std::snprintf(Path, sizeof Path, "/proc/self/task/%d/syscall", static_cast<int>(Thread));
    std::FILE* File = std::fopen(Path, "re");
    if (!File)
        return true;
    long Call = -1;
    const bool Blocked = std::fscanf(File, "%ld", &Call) == 1;
    std::fclose(File);
    return Blocked && Call >= 0 && Call != SYS_futex;
}

} // namespace

std::vector<pid_t> ProcessThreads() {
    std::vector<pid_t> Threads;
    DIR* Folder = opendir("/proc/self/task");
    if (!Folder)
        return Threads;
    while (const dirent* Entry = readdir(Folder)) {
        if (Entry->d_name[0] != '.')
            Threads.push_back(static_cast<pid_t>(std::atoi(Entry->d_name)));
    }
    closedir(Folder);
    std::sort(Threads.begin(), Threads.end());
    return Threads;
}

std::vector<pid_t> NewThreads(const std::vector<pid_t>& Before) {
    const std::vector<pid_t> Now = ProcessThreads();
    std::vector<pid_t> New;
    std::set_difference(Now.begin(), Now.end(), Before.begin(), Before.end(),
                        std::back_inserter(New));
    return New;
}

namespace {

// Polls until Ready holds for every thread, for at most Limit.
template <typename TReady>
bool WaitForEach(const std::vector<pid_t>& Threads, std::chrono::milliseconds Limit, TReady Ready) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!std::all_of(Threads.begin(), Threads.end(), Ready)) {
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Gone(pid_t Thread) {
    char Path[64];
    std::snprintf(Path, sizeof Path, "/proc/self/task/%d", static_cast<int>(Thread));
    return access(Path, F_OK) != 0;
}

} // namespace

bool WaitForThreadsToSettle(const std::vector<pid_t>& Threads, std::chrono::milliseconds Limit) {
    return WaitForEach(Threads, Limit, Settled);
}

bool WaitForThreadsToEnd(const std::vector<pid_t>& Threads, std::chrono::milliseconds Limit) {
    return WaitForEach(Threads, Limit, Gone);
}

} // namespace vestla
