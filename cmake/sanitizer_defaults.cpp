// Compiled into every executable of a sanitizer build (the top CMakeLists.txt adds it), so
// these defaults hold however the program, a test or a tool is started; ASAN_OPTIONS and
// TSAN_OPTIONS still add to them.
//
// intercept_tls_get_addr=0: the runtimes of GCC 12 track the thread-local blocks of libraries
// loaded with dlopen (SANE's backends and what they bring, Qt's plugins) by guessing each
// block's bounds: one that starts 16 bytes past a page boundary is taken for a glibc 2.19
// block, and the 16 bytes before it are read as its start and size. Under the sanitizers'
// allocators those bytes are a chunk header or a neighbour's data, so the guess gives garbage
// bounds, which LeakSanitizer's check at exit then reads and dies on ("Tracer caught signal
// 11"), and ThreadSanitizer clears as shadow memory. Where a block lands depends on what
// the process allocated before, so one machine passes and another fails every time. Without
// the tracking the blocks are still ordinary heap chunks reached from the thread's own
// table, and leaks are found in them as anywhere else.
extern "C" {
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
__attribute__((used, visibility("default"))) const char* __tsan_default_options() {
    return "intercept_tls_get_addr=0";
}
}
