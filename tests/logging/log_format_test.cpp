/*
 * Pins down the exact text the logging layer produces: the timestamp, the composed line for the
 * log file and for the debug output, the rotate and start markers, log file names, the
 * application-folder path join and the Icelandic dropped-line notices. Each table row is run
 * through the formatting function and compared whole. The row's name is streamed into the failure,
 * so a mismatch says which case broke. Line tests build their timestamp with FormatLogTimestamp
 * first, so they also depend on the timestamp layout.
 */
#include "logging/app_folder.h"
#include "logging/log_format.h"

#include <gtest/gtest.h>

namespace vestla {
namespace {

using namespace Qt::Literals::StringLiterals;

// Builds a broken-down local time from calendar numbers; tm_year counts from 1900 and tm_mon from
// 0, so 2021-06-16 becomes tm_year 121, tm_mon 5, tm_mday 16.
std::tm LocalTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    std::tm Time{};
    Time.tm_year = Year - 1900;
    Time.tm_mon = Month - 1;
    Time.tm_mday = Day;
    Time.tm_hour = Hour;
    Time.tm_min = Minute;
    Time.tm_sec = Second;
    // Minus one leaves daylight saving for mktime to decide, which the clock test calls on this
    // value; a fixed 0 or 1 could shift the hour by one in summer.
    Time.tm_isdst = -1;
    return Time;
}

TEST(LoggingLineLayout, ComposesEveryColumn) {
    struct Case {
        const char* Name;
        std::tm Time;
        int Milliseconds;
        std::uint64_t ThreadId;
        TLogType Level;
        std::string Message;
        std::string Tag;
        std::string Expected;
    };
    // In the file layout the thread id is right-aligned in ten columns and never cut: 4321 gets
    // six blanks, 12345678901 gets none. The level is left-aligned in eight (INFO plus four
    // blanks), the tag follows the message in brackets, and CRLF ends the line. The timestamp text
    // ends in a blank except at exactly midnight, so that row has one blank before the bracket.
    const Case Cases[] = {
        {"first line of a run", LocalTime(2021, 6, 16, 10, 54, 31), 123, 4321, TLogType::Info,
         "Log started", "main",
         "2021-06-16 10:54:31:123  [TID       4321][INFO    ] Log started [main]\r\n"},
        {"one-digit thread id, single-digit date fields", LocalTime(2021, 1, 2, 3, 4, 5), 6, 7,
         TLogType::Debug, "Url: http://x", "sc",
         "2021-01-02 03:04:05:006  [TID          7][DEBUG   ] Url: http://x [sc]\r\n"},
        {"ten-digit thread id fills the field", LocalTime(2024, 12, 31, 23, 59, 59), 999,
         4294967295u, TLogType::Warning, "w", "ss",
         "2024-12-31 23:59:59:999  [TID 4294967295][WARNING ] w [ss]\r\n"},
        {"wider thread id is not cut", LocalTime(2024, 2, 29, 12, 0, 0), 0, 12345678901u,
         TLogType::Error, "e", "ss",
         "2024-02-29 12:00:00:000  [TID 12345678901][ERROR   ] e [ss]\r\n"},
        {"exactly midnight loses the blank of the time part", LocalTime(2021, 6, 17, 0, 0, 0), 0,
         4321, TLogType::Debug, "m", "sc",
         "2021-06-17 00:00:00:000 [TID       4321][DEBUG   ] m [sc]\r\n"},
        {"a millisecond after midnight keeps it", LocalTime(2021, 6, 17, 0, 0, 0), 1, 4321,
         TLogType::Debug, "m", "sc",
         "2021-06-17 00:00:00:001  [TID       4321][DEBUG   ] m [sc]\r\n"},
        {"Icelandic text passes unchanged as UTF-8", LocalTime(2021, 6, 16, 8, 0, 0), 50, 99,
         TLogType::Debug, "Engin síða var skönnuð", "sc",
         "2021-06-16 08:00:00:050  [TID         99][DEBUG   ] Engin síða var skönnuð [sc]\r\n"},
        {"empty message", LocalTime(2021, 6, 16, 8, 0, 0), 50, 99, TLogType::Info, "", "sc",
         "2021-06-16 08:00:00:050  [TID         99][INFO    ]  [sc]\r\n"},
    };
    for (const Case& Row : Cases) {
        // Milliseconds are passed apart from the tm and padded to three digits, so 6 shows as 006
        // and 0 as 000.
        const std::string Timestamp = FormatLogTimestamp(Row.Time, Row.Milliseconds);
        EXPECT_EQ(ComposeLogLine(Timestamp, Row.ThreadId, Row.Level, Row.Message, Row.Tag),
                  Row.Expected)
            << Row.Name;
    }
}

// Outside input (paths, headers, bodies) reaches messages; a line break in it must not start
// a line of its own in either output.
TEST(LoggingLineLayout, ControlCharactersInAMessageAreWrittenVisibly) {
    struct Case {
        const char* Name;
        std::string Message;
        std::string Shown;
    };
    const Case Cases[] = {
        {"forged line after CR LF", "Document: /a\r\nforged-line [ss]",
         "Document: /a\\r\\nforged-line [ss]"},
        {"bare line feed", "a\nb", "a\\nb"},
        {"tab", "a\tb", "a\\tb"},
        {"NUL keeps the rest", std::string("a\0b", 3), "a\\x00b"},
        {"other C0 characters", "\x01\x1b[31m\x1f", "\\x01\\x1b[31m\\x1f"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 control characters in UTF-8",
         "\xc2\x9b"
         "31m\xc2\x85\xc2\x80",
         "\\u009b31m\\u0085\\u0080"},
        {"letters next to them pass", "\xc2\xa0é\xc3\x9f", "\xc2\xa0é\xc3\x9f"},
        {"UTF-8 and backslashes pass unchanged", "Slóð C:\\x\\n", "Slóð C:\\x\\n"},
    };
    const std::string Timestamp = FormatLogTimestamp(LocalTime(2021, 6, 16, 10, 54, 31), 123);
    for (const Case& Row : Cases) {
        EXPECT_EQ(ComposeLogLine(Timestamp, 7, TLogType::Debug, Row.Message, "ss"),
                  "2021-06-16 10:54:31:123  [TID          7][DEBUG   ] " + Row.Shown + " [ss]\r\n")
            << Row.Name;
        // The debug output line starts with the program name in parentheses and a caller-supplied
        // time text, pads thread id and level on the right, and ends with LF alone.
        EXPECT_EQ(ComposeDebugOutputLine("VestlaRozedu", "16.6.2021 10:54:31", 7, TLogType::Debug,
                                         Row.Message, "ss"),
                  "(VestlaRozedu) 16.6.2021 10:54:31 [TID 7       ][DEBUG     ] " + Row.Shown +
                      " [ss]\n")
            << Row.Name;
    }
}

TEST(LoggingLineLayout, MarkerLinesUseTheSameTimestampText) {
    const std::string Timestamp = FormatLogTimestamp(LocalTime(2021, 6, 16, 10, 54, 31), 123);
    // Markers wrap the same timestamp text, so its trailing blank lands before the closing
    // bracket.
    EXPECT_EQ(RotateMarkerLine(Timestamp), "#[ROTATE LOG 2021-06-16 10:54:31:123 ]\r\n");
    EXPECT_EQ(StartMarkerLine(Timestamp), "#[START LOG 2021-06-16 10:54:31:123 ]\r\n");
}

TEST(LoggingLineLayout, ClockValueIsShownInLocalTimeWithItsMilliseconds) {
    struct Case {
        const char* Name;
        std::tm Time;
        int Milliseconds;
        std::string Expected;
    };
    const Case Cases[] = {
        {"no rounding up", LocalTime(2021, 6, 16, 23, 59, 59), 999, "2021-06-16 23:59:59:999 "},
        {"midnight", LocalTime(2021, 6, 17, 0, 0, 0), 0, "2021-06-17 00:00:00:000"},
    };
    for (const Case& Row : Cases) {
        std::tm Local = Row.Time;
        // The extra 700 microseconds show that sub-millisecond time is dropped, not rounded:
        // 23:59:59 plus 999.7 ms still prints 999 and does not roll into the next day.
        const auto Time = std::chrono::system_clock::from_time_t(std::mktime(&Local)) +
                          std::chrono::milliseconds(Row.Milliseconds) +
                          std::chrono::microseconds(700);
        EXPECT_EQ(FormatLogTimestamp(Time), Row.Expected) << Row.Name;
    }
}

TEST(LoggingLineLayout, DebugOutputLine) {
    struct Case {
        const char* Name;
        std::uint64_t ThreadId;
        TLogType Level;
        std::string Expected;
    };
    // Here the thread id pads to eight columns and the level to ten, both on the right; a
    // nine-digit id runs past its field instead of being cut.
    const Case Cases[] = {
        {"short thread id and level are padded on the right", 4321, TLogType::Warning,
         "(VestlaRozedu) 16.6.2021 10:54:31 [TID 4321    ][WARNING   ] Beiðni hafnað [ss]\n"},
        {"wider thread id is not cut", 123456789, TLogType::Debug,
         "(VestlaRozedu) 16.6.2021 10:54:31 [TID 123456789][DEBUG     ] Beiðni hafnað [ss]\n"},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(ComposeDebugOutputLine("VestlaRozedu", "16.6.2021 10:54:31", Row.ThreadId,
                                         Row.Level, "Beiðni hafnað", "ss"),
                  Row.Expected)
            << Row.Name;
    }
}

TEST(LoggingFileNames, ProgramTwoDigitNumberAndTag) {
    // The file number is zero-padded to two digits, so 0 gives 00 and 10 stays 10.
    EXPECT_EQ(LogFileName("VestlaRozedu", 0, "sc"), "VestlaRozedu.00.sc.log");
    EXPECT_EQ(LogFileName("VestlaRozedu", 1, "main"), "VestlaRozedu.01.main.log");
    EXPECT_EQ(LogFileName("VestlaRozedu", 10, "ss"), "VestlaRozedu.10.ss.log");
}

TEST(LoggingAppFolder, JoinRule) {
    struct Case {
        const char* Name;
        QString Left;
        QString Right;
        QString Expected;
    };
    // A slash is inserted only when the left part lacks one at its end; an empty left or an
    // absolute right yields the right part alone.
    const Case Cases[] = {
        {"adds one separator", u"/home/anna/Documents"_s, u"VestlaSkönnun"_s,
         u"/home/anna/Documents/VestlaSkönnun"_s},
        {"keeps the separator already there", u"/home/anna/Documents/"_s, u"VestlaSkönnun"_s,
         u"/home/anna/Documents/VestlaSkönnun"_s},
        {"empty left leaves a relative path", QString(), u"VestlaSkönnun"_s, u"VestlaSkönnun"_s},
        {"relative left", u"VestlaSkönnun"_s, u"v1.2"_s, u"VestlaSkönnun/v1.2"_s},
        {"absolute right replaces left", u"/home/anna/Documents"_s, u"/srv/logs"_s, u"/srv/logs"_s},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(JoinPath(Row.Left, Row.Right), Row.Expected) << Row.Name;
    }
}

// Icelandic takes the singular after a number ending in 1, except 11.
TEST(LoggingLineLayout, DroppedLinesAreCountedInIcelandic) {
    struct Case {
        std::uint64_t Count;
        std::string Queue;
    };
    // 11 and 111 take the plural, so a number ending in 11 is the exception, while 1 and 21 take
    // the singular.
    const Case Cases[] = {
        {1, "1 línu sleppt: skráningarröðin var full"},
        {2, "2 línum sleppt: skráningarröðin var full"},
        {11, "11 línum sleppt: skráningarröðin var full"},
        {21, "21 línu sleppt: skráningarröðin var full"},
        {111, "111 línum sleppt: skráningarröðin var full"},
        {4799, "4799 línum sleppt: skráningarröðin var full"},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(QueueDropMessage(Row.Count), Row.Queue);
    }
    // The standard-error notice keeps the same number rule: 31 ends in 1 but not in 11, so it
    // takes the singular.
    EXPECT_EQ(StandardErrorDropMessage(31), "31 línu sleppt á staðalvillu: of mikið í einu eða hún "
                                            "var ekki lesin (allt er í atburðarskránum)");
}

} // namespace
} // namespace vestla
