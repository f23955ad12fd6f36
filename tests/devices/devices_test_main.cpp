// GoogleTest entry point for the device tests: a Qt event loop for the device calls, and
// SANE pointed at the repo's configuration before anything initialises it.
#include "sane_test_backend.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vestla::UseSaneTestBackend();
    QCoreApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
