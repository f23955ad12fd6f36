// A library with a thread-local, for thread_locals_test.cpp to load with dlopen.
#include <cstdlib>

namespace {
thread_local void* Held = nullptr;
}

// Gives the thread-local a heap block to hold, and says where the thread-local is.
extern "C" __attribute__((visibility("default"))) void* HoldInThreadLocal() {
    Held = std::malloc(100);
    return &Held;
}
