/*
 * Decides how the program starts, before any Qt application object exists. The arguments are
 * parsed with the program's own options together with Qt's options, which are hidden from help.
 * Usage errors, help and version become a TStartDecision that carries an exit code and texts for
 * standard output and standard error. A start that would need a display it cannot reach is
 * refused, and every other start yields the chosen options. FinishWithoutStart prints an ending
 * decision, and CommandLineArguments turns argv into the list DecideStart reads.
 */
#include "shell/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>
#include <utility>

using namespace Qt::StringLiterals;

namespace vestla {
namespace {

// Qt's own command-line options, which the application object takes out of the arguments
// itself. A session manager restarts the program with -session, for one.
struct TQtOption {
    const char* Name;
    bool TakesValue;
};
// Each of these is registered as a hidden option so the parser accepts it instead of failing with
// an unknown-option error. Entries marked true consume the following argument as their value.
constexpr TQtOption QtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"widgetcount", false},
    {"sync", false},
    {"nograb", false},
    {"dograb", false},
};

// Qt leaves the description's lines as they are.
const QString Description =
    u"Scans paper for a web application in the browser and delivers it, as one PDF, to\n"
    u"the web service that the application names. It lives in the tray and takes scan\n"
    u"commands on a local HTTP port (19966 unless the settings name another).\n"
    u"Qt's own options (-platform, -display, -style, ...) are passed on to Qt."_s;

QString ProgramName(const QStringList& Arguments) {
    // Only the file name of the first argument is kept, so "/opt/x/prog" gives "prog". A missing
    // or empty first argument falls back to the fixed name.
    const QString Name = Arguments.isEmpty() ? QString() : QFileInfo(Arguments.first()).fileName();
    return Name.isEmpty() ? u"VestlaRozedu"_s : Name;
}

// Qt's platforms that draw through a display server; the others draw into memory or
// straight to a screen device.
bool PlatformNeedsDisplay(const QString& Name) {
    // Only the part before any ':' options is passed in, so "xcb:foo" counts as xcb.
    return Name.startsWith(u"xcb"_s) || Name.startsWith(u"wayland"_s);
}

// PlatformList is QT_QPA_PLATFORM's form: names (each with ":options") separated by ';',
// tried in turn; empty for Qt's default, xcb.
bool DisplayMissing(const QString& PlatformList, const TDisplayEnvironment& Environment,
                    bool DisplayOption) {
    // A -display option or either display variable means a display can be reached, and no platform
    // is checked.
    if (DisplayOption || !Environment.Display.isEmpty() || !Environment.WaylandDisplay.isEmpty())
        return false;
    // One entry that needs no display is enough to start. For example, "offscreen;xcb" returns
    // false, while "xcb;wayland" returns true. An empty list has no entries and returns true,
    // which matches xcb being the default.
    for (const QString& Entry : PlatformList.split(u';', Qt::SkipEmptyParts)) {
        if (!PlatformNeedsDisplay(Entry.section(u':', 0, 0).trimmed()))
            return false;
    }
    return true;
}

// The decision built here has no Options, which marks it as an end with this exit code instead of
// a start.
TStartDecision Ending(int ExitCode, QString StandardOutput, QString StandardError) {
    TStartDecision Decision;
    Decision.ExitCode = ExitCode;
    Decision.StandardOutput = std::move(StandardOutput);
    Decision.StandardError = std::move(StandardError);
    return Decision;
}

TStartDecision Refuse(const QString& Program, const QString& Problem) {
    // Nothing goes to standard output. The message and a hint to use --help go to standard error,
    // with the usage exit code.
    return Ending(ExitUsage, QString(),
                  Program + u": "_s + Problem + u"\nTry '"_s + Program +
                      u" --help' for the options.\n"_s);
}

} // namespace

TDisplayEnvironment TDisplayEnvironment::Current() {
    return {.Display = qEnvironmentVariable("DISPLAY"),
            .WaylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY"),
            .Platform = qEnvironmentVariable("QT_QPA_PLATFORM")};
}

TStartDecision DecideStart(const QStringList& Arguments, const TDisplayEnvironment& Environment) {
    const QString Program = ProgramName(Arguments);
    QCommandLineParser Parser;
    // Qt's own options are words after a single dash.
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.setApplicationDescription(Description);
    const QCommandLineOption Help({u"h"_s, u"help"_s, u"?"_s}, u"Shows this help and ends."_s);
    const QCommandLineOption Version({u"v"_s, u"version"_s}, u"Shows the version and ends."_s);
    const QCommandLineOption Headless(
        u"headless"_s, u"Runs without windows or tray icon: messages go to the log and to "
                       u"standard error, and web pages not yet trusted are refused."_s);
    const QCommandLineOption TestScan(
        u"test-scan"_s, u"Scans once right after the start, prints the PDF's path and ends; "
                        u"the exit code is 0 when a PDF was written."_s);
    const QCommandLineOption Import(
        u"import"_s, u"Makes one PDF of the image files named after the options, page by page "
                     u"as a scan from files makes it, without sending it; prints the PDF's path "
                     u"and ends. The exit code is 0 when the PDF was written."_s);
    const QCommandLineOption Action(
        u"action"_s,
        u"Asks the program that runs to show its window (show), open the settings (settings), "
        u"scan once as \"Prófa skönnun\" does (test-scan), open the log folder (open-logs) or "
        u"end (quit). When none runs, it starts and does it; to end, nothing is started."_s,
        u"word"_s);
    Parser.addOptions({Help, Version, Headless, TestScan, Import, Action});
    Parser.addPositionalArgument(u"files"_s, u"The image files of --import."_s, u"[files...]"_s);
    for (const TQtOption& QtOption : QtOptions) {
        QCommandLineOption Option(QString::fromLatin1(QtOption.Name));
        if (QtOption.TakesValue)
            Option.setValueName(u"value"_s);
        Option.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(Option);
    }

    // Parse errors come before everything else, including --help, so "prog --help --bogus" is
    // refused.
    if (!Parser.parse(Arguments))
        return Refuse(Program, Parser.errorText());
    const QStringList Files = Parser.positionalArguments();
    // Positional file names are accepted only together with --import.
    if (!Parser.isSet(Import) && !Files.isEmpty())
        return Refuse(Program, u"Unexpected argument '"_s + Files.first() + u"'."_s);
    // Help wins over every later check; for example, "--import --help" with no files prints help
    // and exits 0.
    if (Parser.isSet(Help)) {
        // Without an application object Qt cannot name the program in its usage line.
        QString Text = Parser.helpText();
        Text.replace(u"<executable_name>"_s, Program);
        return Ending(0, Text, QString());
    }
    if (Parser.isSet(Version))
        return Ending(0, Program + u' ' + QStringLiteral(VESTLA_VERSION_TEXT) + u'\n', QString());

    if (Parser.isSet(Import) && Files.isEmpty())
        return Refuse(Program, u"--import needs the image files to make the PDF of."_s);
    if (Parser.isSet(Import) && Parser.isSet(TestScan))
        return Refuse(Program, u"--import and --test-scan cannot be used together."_s);
    std::optional<TInstanceRequest> Request;
    if (Parser.isSet(Action)) {
        const QString Word = Parser.value(Action);
        // The word is checked against InstanceRequestWords. An unknown word is refused with the
        // list of known words, built from the same table.
        Request = InstanceRequestFromWord(Word.toStdString());
        if (!Request) {
            QStringList Words;
            for (const TInstanceRequestWord& Entry : InstanceRequestWords)
                Words << QString::fromLatin1(Entry.Word.data(), qsizetype(Entry.Word.size()));
            return Refuse(Program, u"Unknown action '"_s + Word + u"'; the actions are "_s +
                                       Words.join(u", "_s) + u'.');
        }
        // --action only hands work to the copy that is running, so it is refused together with any
        // option that starts local work.
        for (const QCommandLineOption* Other : {&Headless, &TestScan, &Import}) {
            if (Parser.isSet(*Other))
                return Refuse(Program, u"--action and --"_s + Other->names().constFirst() +
                                           u" cannot be used together."_s);
        }
    }
    QStringList ImportFiles;
    // Files are made absolute against the current directory at start, so a later directory change
    // or a hand-off does not change what they name.
    for (const QString& File : Files)
        ImportFiles << QFileInfo(File).absoluteFilePath();
    const TCommandLineOptions Options{.Headless = Parser.isSet(Headless),
                                      .TestScan = Parser.isSet(TestScan),
                                      .ImportFiles = ImportFiles,
                                      .Action = Request};
    // A -platform option takes precedence over QT_QPA_PLATFORM.
    const QString Platform =
        Parser.isSet(u"platform"_s) ? Parser.value(u"platform"_s) : Environment.Platform;
    // Headless runs skip the check because they create no windows.
    if (!Options.Headless && DisplayMissing(Platform, Environment, Parser.isSet(u"display"_s))) {
        return Ending(ExitNoDisplay, QString(),
                      Program +
                          u": there is no display to show windows on (neither DISPLAY nor "
                          u"WAYLAND_DISPLAY is set).\nTo run without windows, start it with "
                          u"--headless:  "_s +
                          Program + u" --headless\n"_s);
    }
    // Options set and exit code 0 mean the program goes on to start.
    TStartDecision Decision;
    Decision.Options = Options;
    return Decision;
}

QStringList CommandLineArguments(int argc, const char* const* argv) {
    QStringList Arguments;
    for (int i = 0; i < argc; ++i)
        Arguments.append(QString::fromLocal8Bit(argv[i]));
    return Arguments;
}

int FinishWithoutStart(const TStartDecision& Decision) {
    // Both streams are written, and an empty text writes nothing.
    std::fputs(Decision.StandardOutput.toLocal8Bit().constData(), stdout);
    std::fputs(Decision.StandardError.toLocal8Bit().constData(), stderr);
    return Decision.ExitCode;
}

} // namespace vestla
