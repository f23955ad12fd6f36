/*
 * Checks DecideStart against a table of cases, each an argument list and a display environment. It
 * checks that the program either starts with the expected options or exits with an expected code
 * and text. The helpers Starts, StartsFor, Prints and Fails build the expected outcome for each
 * row. The rows cover help and version without a display, unknown or misused options, and Qt's own
 * options. They also cover platform lists, import paths made absolute, and the --action words.
 */
#include "qstring_print.h"
#include "shell/command_line.h"

#include <QDir>
#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace vestla {
namespace {

// An environment with only Display set, as in an X11 session; the cases that need a screen run
// with it.
const TDisplayEnvironment X11{.Display = u":0"_s, .WaylandDisplay = {}, .Platform = {}};
// No display and no platform at all: the rows that must work without a screen, or must be refused
// for lack of one, use it.
const TDisplayEnvironment NoDisplay{};

// A platform with no display, so the platform text alone decides: "offscreen" or
// "wayland;offscreen" starts, while "wayland;xcb" fails with ExitNoDisplay.
TDisplayEnvironment NoDisplayOn(const QString& Platform) {
    return {.Display = {}, .WaylandDisplay = {}, .Platform = Platform};
}

// What a case expects: options to start with, or an exit code and the texts.
struct TExpected {
    // Set when the program should start; the loop then skips ExitCode and both texts.
    std::optional<TCommandLineOptions> Start;
    int ExitCode = 0;
    QString InStandardOutput; // empty: standard output stays empty
    QString InStandardError;  // empty: standard error stays empty
};

// An expectation of starting with no Action; ImportFiles must already be as DecideStart makes
// them, e.g. "b c.tif" resolved against the current folder.
TExpected Starts(bool Headless = false, bool TestScan = false, QStringList ImportFiles = {}) {
    return {.Start = TCommandLineOptions{.Headless = Headless,
                                         .TestScan = TestScan,
                                         .ImportFiles = std::move(ImportFiles),
                                         .Action = std::nullopt},
            .ExitCode = 0,
            .InStandardOutput = {},
            .InStandardError = {}};
}

// The defaults of Starts() plus one action, e.g. "--action settings" expects
// TInstanceRequest::Settings.
TExpected StartsFor(TInstanceRequest Action) {
    TExpected Expected = Starts();
    Expected.Start->Action = Action;
    return Expected;
}

// Output need only appear within standard output, so "-h" can be checked by just "--test-scan";
// standard error must stay empty.
TExpected Prints(const QString& Output) {
    return {
        .Start = std::nullopt, .ExitCode = 0, .InStandardOutput = Output, .InStandardError = {}};
}

// Error need only be part of standard error, so a fragment such as "bogus" is enough; standard
// output must stay empty.
TExpected Fails(int ExitCode, const QString& Error) {
    return {.Start = std::nullopt,
            .ExitCode = ExitCode,
            .InStandardOutput = {},
            .InStandardError = Error};
}

TEST(CommandLineTest, DecidesFromArgumentsAndDisplay) {
    // Built from the compiled-in VESTLA_VERSION_TEXT, so the expected line follows whatever the
    // build defines.
    const QString Version = u"VestlaRozedu " VESTLA_VERSION_TEXT "\n"_s;
    struct TCase {
        const char* Name;
        QStringList Arguments; // after the program's name
        TDisplayEnvironment Environment;
        TExpected Expected;
    };
    // Each row runs DecideStart afresh, so their order does not matter. Qt's own options
    // (-platform, -display, -session, -reverse) must be accepted, and -platform outweighs the
    // environment's platform.
    const TCase Cases[] = {
        {"no options on a display", {}, X11, Starts()},
        {"headless test scan needs no display",
         {u"--headless"_s, u"--test-scan"_s},
         NoDisplay,
         Starts(true, true)},
        {"test scan with windows", {u"--test-scan"_s}, X11, Starts(false, true)},
        {"help needs no display",
         {u"--help"_s},
         NoDisplay,
         Prints(u"Usage: VestlaRozedu [options]"_s)},
        {"help lists the options", {u"-h"_s}, X11, Prints(u"--test-scan"_s)},
        {"help by question mark", {u"-?"_s}, X11, Prints(u"--headless"_s)},
        {"version", {u"--version"_s}, NoDisplay, Prints(Version)},
        {"short version", {u"-v"_s}, X11, Prints(Version)},
        {"unknown option", {u"--bogus"_s}, X11, Fails(ExitUsage, u"Unknown option 'bogus'."_s)},
        {"unknown option points at help",
         {u"--headless"_s, u"-x"_s},
         X11,
         Fails(ExitUsage, u"Try 'VestlaRozedu --help'"_s)},
        {"unknown option wins over help",
         {u"--help"_s, u"--bogus"_s},
         X11,
         Fails(ExitUsage, u"bogus"_s)},
        {"argument the program does not take",
         {u"scan.pdf"_s},
         X11,
         Fails(ExitUsage, u"Unexpected argument 'scan.pdf'."_s)},
        {"value given to a switch", {u"--headless=yes"_s}, X11, Fails(ExitUsage, u"--headless"_s)},
        {"no display says to use --headless",
         {},
         NoDisplay,
         Fails(ExitNoDisplay, u"start it with --headless"_s)},
        {"no display for a test scan with windows",
         {u"--test-scan"_s},
         NoDisplay,
         Fails(ExitNoDisplay, u"--headless"_s)},
        {"a Wayland display",
         {},
         {.Display = {}, .WaylandDisplay = u"wayland-0"_s, .Platform = {}},
         Starts()},
        {"a platform that draws into memory", {}, NoDisplayOn(u"offscreen"_s), Starts()},
        {"a platform with its options", {}, NoDisplayOn(u"minimal:enable_fonts"_s), Starts()},
        {"a platform list that falls back to memory",
         {},
         NoDisplayOn(u"wayland;offscreen"_s),
         Starts()},
        {"a platform list that all needs a display",
         {},
         NoDisplayOn(u"wayland;xcb"_s),
         Fails(ExitNoDisplay, u"--headless"_s)},
        {"Qt's -platform option wins over the environment",
         {u"-platform"_s, u"offscreen"_s},
         NoDisplayOn(u"xcb"_s),
         Starts()},
        {"Qt's -platform xcb needs a display",
         {u"-platform"_s, u"xcb"_s},
         NoDisplayOn(u"offscreen"_s),
         Fails(ExitNoDisplay, u"--headless"_s)},
        {"Qt's -display names a display", {u"-display"_s, u":1"_s}, NoDisplay, Starts()},
        {"a session manager's restart", {u"-session"_s, u"1234abcd"_s}, X11, Starts()},
        {"Qt's switches", {u"-reverse"_s, u"--headless"_s}, X11, Starts(true)},
        {"Qt option without its value", {u"-session"_s}, X11, Fails(ExitUsage, u"-session"_s)},
        {"import names its files as the program sees them",
         {u"--headless"_s, u"--import"_s, u"/scans/a.png"_s, u"b c.tif"_s},
         NoDisplay,
         Starts(true, false, {u"/scans/a.png"_s, QDir::current().absoluteFilePath(u"b c.tif"_s)})},
        {"import without files", {u"--import"_s}, X11, Fails(ExitUsage, u"--import needs"_s)},
        {"import and test scan at once",
         {u"--headless"_s, u"--import"_s, u"--test-scan"_s, u"a.png"_s},
         NoDisplay,
         Fails(ExitUsage, u"cannot be used together"_s)},
        {"the menu entry's actions",
         {u"--action"_s, u"settings"_s},
         X11,
         StartsFor(TInstanceRequest::Settings)},
        {"an action joined to its option",
         {u"--action=quit"_s},
         X11,
         StartsFor(TInstanceRequest::Quit)},
        {"each word of the channel",
         {u"--action"_s, u"open-logs"_s},
         X11,
         StartsFor(TInstanceRequest::OpenLogs)},
        {"an action the program does not know",
         {u"--action"_s, u"format-disk"_s},
         X11,
         Fails(ExitUsage, u"Unknown action 'format-disk'; the actions are show, settings, "
                          u"test-scan, open-logs, quit."_s)},
        {"actions are lower case",
         {u"--action"_s, u"Quit"_s},
         X11,
         Fails(ExitUsage, u"Unknown action 'Quit'"_s)},
        {"an action without its word", {u"--action"_s}, X11, Fails(ExitUsage, u"--action"_s)},
        {"an action is for the copy with windows",
         {u"--headless"_s, u"--action"_s, u"quit"_s},
         NoDisplay,
         Fails(ExitUsage, u"--action and --headless cannot be used together."_s)},
        {"an action and a test scan at once",
         {u"--test-scan"_s, u"--action"_s, u"test-scan"_s},
         X11,
         Fails(ExitUsage, u"--action and --test-scan cannot be used together."_s)},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A program path is put first, as argv[0] would be, so Arguments hold only what follows
        // it.
        const TStartDecision Decision =
            DecideStart(QStringList{u"/usr/bin/VestlaRozedu"_s} + Case.Arguments, Case.Environment);
        // Starting and exiting exclude each other; a mismatch ends the test here rather than
        // letting the lines below read an empty optional.
        ASSERT_EQ(Decision.Options.has_value(), Case.Expected.Start.has_value());
        if (Decision.Options) {
            EXPECT_EQ(Decision.Options->Headless, Case.Expected.Start->Headless);
            EXPECT_EQ(Decision.Options->TestScan, Case.Expected.Start->TestScan);
            EXPECT_EQ(Decision.Options->ImportFiles, Case.Expected.Start->ImportFiles);
            EXPECT_EQ(Decision.Options->Action, Case.Expected.Start->Action);
            // A start has no exit code or texts to compare.
            continue;
        }
        EXPECT_EQ(Decision.ExitCode, Case.Expected.ExitCode);
        // contains() with an empty needle is always true, so this emptiness check is what makes an
        // empty expected text mean an empty stream.
        EXPECT_EQ(Decision.StandardOutput.isEmpty(), Case.Expected.InStandardOutput.isEmpty());
        EXPECT_TRUE(Decision.StandardOutput.contains(Case.Expected.InStandardOutput))
            << Decision.StandardOutput.toStdString();
        // The same pairing for standard error: a Prints row fails here if anything was written to
        // standard error.
        EXPECT_EQ(Decision.StandardError.isEmpty(), Case.Expected.InStandardError.isEmpty());
        EXPECT_TRUE(Decision.StandardError.contains(Case.Expected.InStandardError))
            << Decision.StandardError.toStdString();
    }
}

} // namespace
} // namespace vestla
