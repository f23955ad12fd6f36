#pragma once

// Internal to the logging library.

#include "logging/log_record.h"
#include "logging/standard_error_output.h"

#include <cstdint>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

namespace vestla {

// The developer's view of the log: one line per item on standard error, in the debugger-output
// layout, with the timestamp in the user's regional date and time format. Writer thread only.
//
// Nothing here waits for standard error: lines it does not take now, and lines beyond the
// budget, are dropped; the next line that goes is preceded by one that says how many.
class TDebugOutputSink final {
public:
    // Budget: none for every line (a terminal).
    TDebugOutputSink(std::string ProgramFileName, std::optional<TByteBudget> Budget,
                     int Fd = STDERR_FILENO);
    ~TDebugOutputSink();
    TDebugOutputSink(const TDebugOutputSink&) = delete;
    TDebugOutputSink& operator=(const TDebugOutputSink&) = delete;

    // A log line with the record's columns and Text (masked) instead of its own.
    void WriteLine(const TLogRecord& Record, std::string_view Text);
    // A line for whoever reads standard error (what a box says without a screen): Text as it
    // is, control characters escaped; outside the budget, which holds back the log only.
    void WriteText(std::string_view Text);

private:
    void Put(const std::string& Line, bool Budgeted);
    std::string RegionalTimestamp(std::chrono::system_clock::time_point Time) const;

    std::string FProgramFileName;
    locale_t FTimeLocale;
    TStandardErrorOutput FOutput;
    std::optional<TByteBudget> FBudget;
    std::uint64_t FDropped = 0;
};

} // namespace vestla
