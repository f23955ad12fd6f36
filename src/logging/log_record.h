#pragma once

#include "logging/log_writer.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace vestla {

// One item between a caller and the writer thread.
struct TLogRecord {
    enum class TKind {
        Line,          // a log line: the tag's file and, by its level, standard error
        StandardError, // a line for whoever reads standard error, written there as it is
    };
    TKind Kind = TKind::Line;
    TLogType Level = TLogType::Debug;
    std::chrono::system_clock::time_point Time;
    std::uint64_t ThreadId = 0;
    std::string Tag;
    std::string Text;
};

// The kernel's id of the calling thread, as the log shows it.
inline std::uint64_t CurrentThreadId() {
    static thread_local const auto Id = static_cast<std::uint64_t>(gettid());
    return Id;
}

} // namespace vestla
