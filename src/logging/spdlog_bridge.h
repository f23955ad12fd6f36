#pragma once

// Internal to the logging library: it includes spdlog, which the library links privately.

#include "logging/log_writer.h"

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include <string_view>

namespace vestla {

inline spdlog::level::level_enum ToSpdlogLevel(TLogType Level) {
    switch (Level) {
    case TLogType::Debug:
        return spdlog::level::debug;
    case TLogType::Info:
        return spdlog::level::info;
    case TLogType::Warning:
        return spdlog::level::warn;
    case TLogType::Error:
        return spdlog::level::err;
    }
    return spdlog::level::err;
}

inline TLogType FromSpdlogLevel(spdlog::level::level_enum Level) {
    if (Level <= spdlog::level::debug) {
        return TLogType::Debug;
    }
    if (Level == spdlog::level::info) {
        return TLogType::Info;
    }
    if (Level == spdlog::level::warn) {
        return TLogType::Warning;
    }
    return TLogType::Error;
}

// Each tag has a logger of its own, named after the tag.
inline std::string_view TagOf(const spdlog::details::log_msg& Msg) {
    return {Msg.logger_name.data(), Msg.logger_name.size()};
}

inline std::string_view TextOf(const spdlog::details::log_msg& Msg) {
    return {Msg.payload.data(), Msg.payload.size()};
}

} // namespace vestla
