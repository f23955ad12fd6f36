#include "logging/debug_output_sink.h"

#include "logging/log_format.h"
#include "logging/spdlog_bridge.h"

#include <cerrno>
#include <ctime>
#include <string_view>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace vestla {

namespace {

locale_t NewTimeLocale() {
    // The environment's LC_TIME / LANG, without touching the process-wide locale.
    if (locale_t Locale = newlocale(LC_TIME_MASK, "", locale_t{})) {
        return Locale;
    }
    return newlocale(LC_TIME_MASK, "C", locale_t{});
}

} // namespace

TDebugOutputSink::TDebugOutputSink(std::string ProgramFileName)
    : FProgramFileName(std::move(ProgramFileName)), FTimeLocale(NewTimeLocale()) {
}

TDebugOutputSink::~TDebugOutputSink() {
    if (FTimeLocale) {
        freelocale(FTimeLocale);
    }
}

std::string TDebugOutputSink::RegionalTimestamp(const spdlog::details::log_msg& Msg) const {
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Msg.time);
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    char Buffer[128];
    const std::size_t Length =
        FTimeLocale ? strftime_l(Buffer, sizeof(Buffer), "%x %X", &Local, FTimeLocale)
                    : std::strftime(Buffer, sizeof(Buffer), "%x %X", &Local);
    return std::string(Buffer, Length);
}

void TDebugOutputSink::sink_it_(const spdlog::details::log_msg& Msg) {
    const std::string Line =
        ComposeDebugOutputLine(FProgramFileName, RegionalTimestamp(Msg), Msg.thread_id,
                               FromSpdlogLevel(Msg.level), TextOf(Msg), TagOf(Msg));
    // One write per line keeps lines whole next to other writers of the same stream.
    std::string_view Rest = Line;
    while (!Rest.empty()) {
        const ssize_t Written = ::write(STDERR_FILENO, Rest.data(), Rest.size());
        if (Written < 0 && errno == EINTR) {
            continue;
        }
        if (Written <= 0) {
            return; // nowhere else to report it
        }
        Rest.remove_prefix(static_cast<std::size_t>(Written));
    }
}

} // namespace vestla
