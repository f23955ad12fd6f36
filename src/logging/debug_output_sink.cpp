/*
 * Writes log lines and plain text to a file descriptor, with timestamps in the environment's
 * LC_TIME format. It counts every line refused by the byte budget or by the output. The next line
 * that gets through is preceded by a warning with that count.
 */
#include "logging/debug_output_sink.h"

#include "logging/log_format.h"

#include <ctime>
#include <time.h>
#include <utility>

namespace vestla {

namespace {

// If the environment names a locale that cannot be loaded, "C" is used; if even that fails, the
// null result makes RegionalTimestamp use std::strftime with the process locale.
locale_t NewTimeLocale() {
    // The environment's LC_TIME / LANG, without touching the process-wide locale.
    if (locale_t Locale = newlocale(LC_TIME_MASK, "", locale_t{})) {
        return Locale;
    }
    return newlocale(LC_TIME_MASK, "C", locale_t{});
}

} // namespace

TDebugOutputSink::TDebugOutputSink(std::string ProgramFileName, std::optional<TByteBudget> Budget,
                                   int Fd)
    : FProgramFileName(std::move(ProgramFileName)), FTimeLocale(NewTimeLocale()), FOutput(Fd),
      FBudget(std::move(Budget)) {
}

TDebugOutputSink::~TDebugOutputSink() {
    if (FTimeLocale) {
        freelocale(FTimeLocale);
    }
}

std::string TDebugOutputSink::RegionalTimestamp(std::chrono::system_clock::time_point Time) const {
    const std::time_t Seconds = std::chrono::system_clock::to_time_t(Time);
    std::tm Local{};
    localtime_r(&Seconds, &Local);
    char Buffer[128];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty timestamp.
    const std::size_t Length =
        FTimeLocale ? strftime_l(Buffer, sizeof(Buffer), "%x %X", &Local, FTimeLocale)
                    : std::strftime(Buffer, sizeof(Buffer), "%x %X", &Local);
    return std::string(Buffer, Length);
}

void TDebugOutputSink::WriteLine(const TLogRecord& Record, std::string_view Text) {
    Put(ComposeDebugOutputLine(FProgramFileName, RegionalTimestamp(Record.Time), Record.ThreadId,
                               Record.Level, Text, Record.Tag),
        true);
}

void TDebugOutputSink::WriteText(std::string_view Text) {
    Put(EscapeControlCharacters(Text) + '\n', false);
}

// The drop report is not budgeted and goes before the line. If it cannot be written, the line is
// counted as dropped too and the count kept. Example: three lines refused, then a fourth taken:
// the report of three is written, FDropped becomes 0, then the fourth line.
void TDebugOutputSink::Put(const std::string& Line, bool Budgeted) {
    if (Budgeted && FBudget && !FBudget->Take(Line.size(), TByteBudget::TClock::now())) {
        ++FDropped;
        return;
    }
    if (FDropped > 0) {
        const std::string Report = ComposeDebugOutputLine(
            FProgramFileName, RegionalTimestamp(std::chrono::system_clock::now()),
            CurrentThreadId(), TLogType::Warning, StandardErrorDropMessage(FDropped),
            LogTag::Main.Name());
        if (!FOutput.Write(Report)) {
            ++FDropped;
            return;
        }
        FDropped = 0;
    }
    if (!FOutput.Write(Line)) {
        ++FDropped;
    }
}

} // namespace vestla
