// The process logger and preferences, as the program has them before its window exists.
// The test's HOME (set by CTest) receives the log files.
#include "wiring/setup.h"

#include <gtest/gtest.h>

namespace {

class TLoggerEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        vestla::SetupLogger();
        vestla::SetupPreferences();
    }
    void TearDown() override { vestla::ReleaseLoggingAndPrefs(); }
};

[[maybe_unused]] const ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new TLoggerEnvironment);

} // namespace
