#pragma once

// Internal to the logging library (includes spdlog).

#include <spdlog/sinks/base_sink.h>

#include <locale.h>
#include <mutex>
#include <string>

namespace vestla {

// The developer's view of the log: one line per item on standard error, in the debugger-output
// layout, with the timestamp in the user's regional date and time format.
class TDebugOutputSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit TDebugOutputSink(std::string ProgramFileName);
    ~TDebugOutputSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& Msg) override;
    void flush_() override {}

private:
    std::string RegionalTimestamp(const spdlog::details::log_msg& Msg) const;

    std::string FProgramFileName;
    locale_t FTimeLocale;
};

} // namespace vestla
