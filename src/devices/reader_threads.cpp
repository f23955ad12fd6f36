#include "devices/reader_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <iterator>
#include <sys/syscall.h>
#include <thread>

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

bool WaitForThreadsToSettle(const std::vector<pid_t>& Threads, std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!std::all_of(Threads.begin(), Threads.end(), Settled)) {
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace vestla
