#pragma once

// Points SANE at the repository's test configuration (only the "test" backend). Call
// before anything in the process initialises SANE.
//
// SANE's test backend leaks its reader buffers between pages, and SANE unloads it at
// sane_exit, after which LeakSanitizer could no longer name it and tests/lsan.supp could
// not suppress exactly that leak; sanitizer builds therefore keep it loaded.

#include <cstdlib>
#ifdef VESTLA_SANE_TEST_BACKEND
#include <dlfcn.h>
#endif

namespace vestla {

inline void UseSaneTestBackend() {
#ifdef VESTLA_SANE_TEST_BACKEND
    dlopen(VESTLA_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
#endif
    setenv("SANE_CONFIG_DIR", VESTLA_SANE_TEST_CONFIG, 1);
}

} // namespace vestla
