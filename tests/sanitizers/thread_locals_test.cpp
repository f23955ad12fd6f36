// The leak check at exit survives a thread, alive to the end, whose thread-local block of a
// library loaded with dlopen starts 16 bytes past a page boundary: the place where GCC 12's
// sanitizer runtimes, tracking such blocks, read garbage bounds and LeakSanitizer dies
// (cmake/sanitizer_defaults.cpp). SANE's backends and Qt's plugins are such libraries, and
// whether their blocks land there depends on the machine. Passing means exiting 0 after
// the leak check; the block is put there on purpose, so the check is never vacuous.
#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using THold = void* (*)();

constexpr std::uintptr_t Page = 4096;
// A small block's place after the one before it, in AddressSanitizer's allocator: its size
// class of 32 bytes, the chunk's header included.
constexpr std::uintptr_t SmallChunk = 32;

std::mutex Mutex;
std::condition_variable Placed;
bool Done = false;
bool AtTheGuessedPlace = false;

// Allocates small blocks until the next one should start 16 bytes past a page, then lets
// glibc allocate the thread's block of the library there, and stays alive to the end.
void Thread(THold Hold) {
    std::vector<void*> Padding;
    for (int Tries = 0; Tries < 10000; ++Tries) {
        void* Block = std::malloc(8);
        Padding.push_back(Block);
        if ((reinterpret_cast<std::uintptr_t>(Block) + SmallChunk) % Page == 16)
            break;
    }
    const auto Where = reinterpret_cast<std::uintptr_t>(Hold());
    {
        std::lock_guard Lock(Mutex);
        Done = true;
        AtTheGuessedPlace = Where % Page == 16;
    }
    Placed.notify_all();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

int main() {
    void* Library = dlopen(VESTLA_THREAD_LOCAL_LIBRARY, RTLD_NOW);
    if (!Library) {
        std::fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 1;
    }
    const auto Hold = reinterpret_cast<THold>(dlsym(Library, "HoldInThreadLocal"));
    std::thread(Thread, Hold).detach();
    std::unique_lock Lock(Mutex);
    Placed.wait(Lock, [] { return Done; });
    if (!AtTheGuessedPlace) {
        std::fprintf(stderr, "the thread-local block did not start 16 bytes past a page\n");
        return 1;
    }
    std::printf("a thread-local block starts 16 bytes past a page; the leak check follows\n");
    return 0;
}
