// GoogleTest entry point for the device tests: SANE pointed at the repo's configuration
// before anything initialises it.
#include "sane_test_backend.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vestla::UseSaneTestBackend();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
