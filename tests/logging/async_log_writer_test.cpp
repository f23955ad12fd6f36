/*
 * Tests the asynchronous log writer and the standard-error sink: per-tag numbered files that
 * rotate, their permissions, line integrity under concurrent callers, dropping when the queue is
 * full, masking and escaping of messages, and the byte budget of standard error. Tests create a
 * TAsyncLogWriter with settings for a folder three levels under a temporary directory and log
 * through Debug or Info with a tag. They then destroy the writer, which writes everything queued,
 * before reading the files. Lines are checked by parsing them against patterns of the written
 * format: timestamp, thread id column, padded level, message, tag in brackets, CRLF endings.
 */
#include "log_test_support.h"
#include "logging/async_log_writer.h"
#include "logging/debug_output_sink.h"
#include "logging/log_format.h"
#include "logging/standard_error_output.h"
#include "planted_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using test::ReadWaiting;
using test::ReadWholeFile;
using test::SplitCrLfLines;

// Group 1 is the padded thread id, group 2 the level padded to eight characters, group 3 the
// message, group 4 the tag.
const std::regex LogLinePattern(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} ? \[TID ( *\d+)\])"
                                R"(\[(DEBUG   |INFO    |WARNING |ERROR   )\] (.*) \[(\w+)\]$)");
// Start and rotate markers are lines of their own, told apart from log lines by the leading '#'.
const std::regex StartMarkerPattern(R"(^#\[START LOG \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} ?\]$)");
const std::regex RotateMarkerPattern(R"(^#\[ROTATE LOG \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} ?\]$)");

struct TParsedLine {
    std::uint64_t ThreadId;
    std::string Level; // padded as written
    std::string Message;
    std::string Tag;
};

std::optional<TParsedLine> ParseLogLine(const std::string& Line) {
    std::smatch Match;
    // The thread id column must be exactly ten characters wide, padding included; a narrower or
    // wider column counts as a torn line.
    if (!std::regex_match(Line, Match, LogLinePattern) || Match[1].length() != 10) {
        return std::nullopt;
    }
    // stoull skips the leading spaces of the padded id.
    return TParsedLine{std::stoull(Match[1].str()), Match[2].str(), Match[3].str(), Match[4].str()};
}

class LoggingWriter : public ::testing::Test {
protected:
    static constexpr const char* Program = "Prog";

    // Three levels deep, so the writer has to create every folder on the way; the permission test
    // checks each of them.
    QString Folder() const { return FDir.filePath(u"deep/er/logs"_s); }
    QString PathOf(int Number, std::string_view Tag) const {
        return Folder() + u'/' + QString::fromStdString(LogFileName(Program, Number, Tag));
    }
    TLogWriterSettings SettingsFor(std::uint64_t MaxFileSize) const {
        return TLogWriterSettings{QFile::encodeName(Folder()).toStdString(), Program, "Prog",
                                  MaxFileSize};
    }
    std::unique_ptr<TAsyncLogWriter> NewWriter(std::uint64_t MaxFileSize) const {
        return std::make_unique<TAsyncLogWriter>(SettingsFor(MaxFileSize));
    }
    // How many files of the tag exist, checking they are numbered 00 upwards without a gap.
    int CountFiles(std::string_view Tag) const {
        // Matches any number, then demands files 00 to n-1, so three files must be 00, 01 and 02
        // with none missing.
        const QStringList Names = QDir(Folder()).entryList(
            {u"%1.*.%2.log"_s.arg(QString::fromUtf8(Program), QString::fromUtf8(Tag))},
            QDir::Files);
        for (int Number = 0; Number < Names.size(); ++Number) {
            EXPECT_TRUE(QFile::exists(PathOf(Number, Tag))) << "gap at number " << Number;
        }
        return static_cast<int>(Names.size());
    }

    QTemporaryDir FDir;
};

TEST_F(LoggingWriter, RotatesAfterTheWriteThatExceedsTheMaximum) {
    struct Case {
        const char* Name;
        std::uint64_t MaxFileSize;
        int Lines;
        int PreexistingBytes; // already in file 00 before the run
        int ExpectedFiles;
        bool AllLinesKept;
    };
    // In the third case 1990 bytes are already there, so the first line appended takes file 00
    // past 2000 and it rotates at once. A thousand lines overrun eleven files, so the oldest lines
    // are lost.
    const Case Cases[] = {
        {"below the maximum", 100'000, 20, 0, 1, true},
        {"one rotation", 2000, 25, 0, 2, true},
        {"bytes from an earlier run count", 2000, 3, 1990, 2, true},
        {"many rotations keep eleven files", 2000, 1000, 0, 11, false},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        // Each case starts from an empty folder so that files of the previous case do not count.
        ASSERT_TRUE(QDir(Folder()).removeRecursively());
        if (Row.PreexistingBytes > 0) {
            ASSERT_TRUE(QDir().mkpath(Folder()));
            QFile Earlier(PathOf(0, "sc"));
            ASSERT_TRUE(Earlier.open(QIODevice::WriteOnly));
            // Exactly PreexistingBytes bytes, ending in CRLF like a log line.
            Earlier.write(QByteArray(Row.PreexistingBytes - 2, 'x') + "\r\n");
        }
        auto Writer = NewWriter(Row.MaxFileSize);
        // One line of another tag, which must land alone in its own file.
        Writer->Debug("other tag", LogTag::Server);
        for (int Sequence = 0; Sequence < Row.Lines; ++Sequence) {
            Writer->Debug(std::string("line ") + std::to_string(Sequence) + " " +
                              std::string(40, 'x'),
                          LogTag::Scan);
        }
        // Destroying the writer is what writes all queued lines; reading before this would see
        // partial files.
        Writer.reset(); // writes everything queued

        ASSERT_EQ(CountFiles("sc"), Row.ExpectedFiles);
        EXPECT_EQ(SplitCrLfLines(ReadWholeFile(PathOf(0, "ss"))).size(), 1u);

        std::vector<int> Sequences;
        // File 00 is the one written last, so the highest number holds the oldest lines and is
        // read first.
        const int Oldest = Row.ExpectedFiles - 1;
        for (int Number = Oldest; Number >= 0; --Number) {
            SCOPED_TRACE("file " + std::to_string(Number));
            const std::string Text = ReadWholeFile(PathOf(Number, "sc"));
            std::vector<std::string> Lines = SplitCrLfLines(Text);
            ASSERT_FALSE(Lines.empty());
            ASSERT_EQ(Text.substr(Text.size() - 2), "\r\n");

            // Only a file the run opened first without rotating lacks a start marker; if earlier
            // bytes were there, their line is skipped.
            const bool FirstFileOfTheRun = Number == Oldest && Row.AllLinesKept;
            if (FirstFileOfTheRun) {
                EXPECT_FALSE(std::regex_match(Lines.front(), StartMarkerPattern));
                if (Row.PreexistingBytes > 0) {
                    Lines.erase(Lines.begin());
                }
            } else {
                EXPECT_TRUE(std::regex_match(Lines.front(), StartMarkerPattern)) << Lines.front();
                Lines.erase(Lines.begin());
            }
            // Every file except 00 was rotated away and must end with the rotate marker.
            if (Number > 0) {
                EXPECT_TRUE(std::regex_match(Lines.back(), RotateMarkerPattern)) << Lines.back();
                // Rotated right after the line that took it over the maximum, not before.
                const std::size_t BeforeMarker = Text.size() - Lines.back().size() - 2;
                Lines.pop_back();
                ASSERT_FALSE(Lines.empty());
                const std::size_t BeforeLastLine = BeforeMarker - Lines.back().size() - 2;
                EXPECT_GT(BeforeMarker, Row.MaxFileSize);
                EXPECT_LE(BeforeLastLine, Row.MaxFileSize);
            }
            for (const std::string& Line : Lines) {
                const auto Parsed = ParseLogLine(Line);
                ASSERT_TRUE(Parsed) << Line;
                EXPECT_EQ(Parsed->Tag, "sc");
                // Messages read "line N xxx...", so position 5 starts N, and stoi stops at the
                // following space.
                Sequences.push_back(std::stoi(Parsed->Message.substr(5)));
            }
        }
        ASSERT_FALSE(Sequences.empty());
        EXPECT_EQ(Sequences.back(), Row.Lines - 1);
        // With files dropped, the oldest surviving line is later than the first one logged, but
        // the rest must still follow on without a gap.
        if (Row.AllLinesKept) {
            EXPECT_EQ(Sequences.front(), 0);
        } else {
            EXPECT_GT(Sequences.front(), 0);
        }
        for (std::size_t Index = 1; Index < Sequences.size(); ++Index) {
            ASSERT_EQ(Sequences[Index], Sequences[Index - 1] + 1) << "at " << Index;
        }
    }
}

// The logs name jobs and the pages that sent them: under the umask most desktops have, and
// whatever an older version left, the folder is 0700 and every file 0600, rotated ones too. A
// folder that is not the user's alone gets no file.
TEST_F(LoggingWriter, FilesAreTheUsersAloneWhateverTheUmask) {
    // Umask 022 would by itself leave folders 0755 and files 0644, so the checks show the writer
    // sets the modes itself.
    const test::TUmask Umask(022);
    const QString Elsewhere = FDir.filePath(u"elsewhere"_s);
    // Leaves a file with content and the given mode before the writer starts, as an earlier run
    // might have.
    const auto Leave = [](const QString& Path, mode_t Mode) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).path()));
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("from an older version\r\n");
        File.close();
        ASSERT_EQ(::chmod(QFile::encodeName(Path).constData(), Mode), 0);
    };
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        int Lines; // of 50 bytes or so; the files hold 2000 bytes
        // The files and folders afterwards with their modes.
        std::vector<std::pair<QString, mode_t>> Expected;
    };
    // About a hundred lines against 2000-byte files cause several rotations, so file 03 exists and
    // must be 0600 like 00.
    const Case Cases[] = {
        {"folder and file made",
         [] {},
         3,
         {{FDir.filePath(u"deep"_s), 0700},
          {FDir.filePath(u"deep/er"_s), 0700},
          {Folder(), 0700},
          {PathOf(0, "sc"), 0600}}},
        {"folder left open to others",
         [&] { ASSERT_TRUE(test::MakeFolder(Folder(), 0755)); },
         3,
         {{Folder(), 0700}, {PathOf(0, "sc"), 0600}}},
        {"file left readable to others",
         [&] { Leave(PathOf(0, "sc"), 0644); },
         3,
         {{PathOf(0, "sc"), 0600}}},
        {"after rotations, a backup left readable to others included",
         [&] { Leave(PathOf(1, "sc"), 0644); },
         100,
         {{PathOf(0, "sc"), 0600}, {PathOf(3, "sc"), 0600}}},
        {"the folder a symbolic link: no file",
         [&] {
             ASSERT_TRUE(test::MakeFolder(Elsewhere, 0700));
             ASSERT_TRUE(QDir().mkpath(FDir.filePath(u"deep/er"_s)));
             ASSERT_TRUE(QFile::link(Elsewhere, Folder()));
         },
         3,
         {{Elsewhere, 0700}}},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        // Removes what the previous case made, so each preparation starts from nothing.
        test::RemoveEntry(FDir.filePath(u"deep"_s));
        test::RemoveEntry(Elsewhere);
        Row.Prepare();
        {
            // Captures standard error so the writer's complaints, as in the symbolic-link case, do
            // not reach the test output.
            const test::TStderrCapture Quiet(FDir.filePath(u"stderr"_s));
            auto Writer = NewWriter(2000);
            for (int Line = 0; Line < Row.Lines; ++Line)
                Writer->Debug("line " + std::to_string(Line) + std::string(40, 'x'), LogTag::Scan);
        }
        for (const auto& [Path, Mode] : Row.Expected)
            EXPECT_EQ(test::ModeAt(Path), Mode) << Path.toStdString();
        // Checks every file in the folder, not just the listed ones, so no rotated file escapes
        // the 0600 rule.
        for (const QFileInfo& File : QDir(Folder()).entryInfoList(QDir::Files))
            EXPECT_EQ(test::ModeAt(File.filePath()), 0600u) << File.fileName().toStdString();
    }
    // Nothing may have been created in the folder the link points to.
    EXPECT_TRUE(QDir(Elsewhere).isEmpty()) << "a log file went through the symbolic link";
}

TEST_F(LoggingWriter, ConcurrentCallersLoseAndTearNoLine) {
    constexpr int Threads = 6;
    constexpr int LinesPerThread = 3000;
    const TLogTag Tags[] = {LogTag::Scan, LogTag::Server};
    // Small enough to rotate several times, large enough that nothing falls off the end.
    constexpr std::uint64_t MaxFileSize = 100'000;

    // Filled by each thread with its own id, which its lines must carry.
    std::vector<pid_t> ThreadIds(Threads);
    {
        // Room for every line: a full queue is another test's matter.
        TLogWriterSettings Settings = SettingsFor(MaxFileSize);
        // The queue holds every line, so any loss seen here comes from tearing or ordering, not
        // from a full queue.
        Settings.QueueRecords = Threads * LinesPerThread;
        auto Writer = std::make_unique<TAsyncLogWriter>(Settings);
        // Releases all threads at once, so their calls overlap as much as possible.
        std::latch Start(Threads);
        // Declared after the writer, so the threads are joined before the writer is destroyed and
        // flushes.
        std::vector<std::jthread> Callers;
        for (int Thread = 0; Thread < Threads; ++Thread) {
            Callers.emplace_back([&, Thread] {
                ThreadIds[Thread] = gettid();
                Start.arrive_and_wait();
                for (int Sequence = 0; Sequence < LinesPerThread; ++Sequence) {
                    const std::string Message = "thread " + std::to_string(Thread) + " line " +
                                                std::to_string(Sequence) + " Skönnun";
                    // One line in three is Info; the tag alternates with parity, so each thread's
                    // lines are spread over both tags' files.
                    if (Sequence % 3 == 0) {
                        Writer->Info(Message, Tags[Sequence % 2]);
                    } else {
                        Writer->Debug(Message, Tags[Sequence % 2]);
                    }
                }
            });
        }
    }

    const std::regex MessagePattern(R"(^thread (\d+) line (\d+) Skönnun$)");
    std::vector<std::vector<int>> Seen(Threads); // sequences in file order
    for (const TLogTag Tag : Tags) {
        const int Files = CountFiles(Tag.Name());
        EXPECT_GT(Files, 1) << Tag.Name();
        // Eleven is the most files the writer keeps; more than one shows the files rotated.
        ASSERT_LE(Files, 11) << Tag.Name();
        // Oldest file first, so Seen holds each tag's lines in the order they were written.
        for (int Number = Files - 1; Number >= 0; --Number) {
            for (const std::string& Line :
                 SplitCrLfLines(ReadWholeFile(PathOf(Number, Tag.Name())))) {
                if (std::regex_match(Line, StartMarkerPattern) ||
                    std::regex_match(Line, RotateMarkerPattern)) {
                    continue;
                }
                const auto Parsed = ParseLogLine(Line);
                ASSERT_TRUE(Parsed) << "torn line: " << Line;
                std::smatch Match;
                ASSERT_TRUE(std::regex_match(Parsed->Message, Match, MessagePattern)) << Line;
                const int Thread = std::stoi(Match[1].str());
                const int Sequence = std::stoi(Match[2].str());
                ASSERT_LT(Thread, Threads);
                EXPECT_EQ(Parsed->ThreadId, static_cast<std::uint64_t>(ThreadIds[Thread]));
                EXPECT_EQ(Parsed->Tag, Tags[Sequence % 2].Name()) << Line;
                // Levels are padded as written, so comparisons include the trailing spaces.
                EXPECT_EQ(Parsed->Level, Sequence % 3 == 0 ? "INFO    " : "DEBUG   ") << Line;
                Seen[Thread].push_back(Sequence);
            }
        }
    }
    for (int Thread = 0; Thread < Threads; ++Thread) {
        SCOPED_TRACE("thread " + std::to_string(Thread));
        // Per tag the lines of one caller keep their order; merged, each appears exactly once.
        std::vector<int> Sorted = Seen[Thread];
        std::sort(Sorted.begin(), Sorted.end());
        ASSERT_EQ(Sorted.size(), static_cast<std::size_t>(LinesPerThread));
        for (int Sequence = 0; Sequence < LinesPerThread; ++Sequence) {
            ASSERT_EQ(Sorted[Sequence], Sequence);
        }
        // Parity equals the tag's index, so order is checked within one tag's files only; across
        // tags, file order says nothing.
        for (int Parity = 0; Parity < 2; ++Parity) {
            int Previous = -1;
            for (const int Sequence : Seen[Thread]) {
                if (Sequence % 2 == Parity) {
                    EXPECT_GT(Sequence, Previous);
                    Previous = Sequence;
                }
            }
        }
    }
}

// Everything a FIFO receives until its last writer closes it.
std::string ReadFifo(const std::string& Path) {
    // Opening for reading waits until a writer opens the FIFO; read returns 0 once every writer
    // has closed it.
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string Text;
    char Buffer[65536];
    // Interrupted reads are retried; any other error ends the read with what arrived so far.
    for (ssize_t Read; Fd >= 0 && (Read = ::read(Fd, Buffer, sizeof(Buffer))) != 0;) {
        if (Read > 0)
            Text.append(Buffer, static_cast<std::size_t>(Read));
        else if (errno != EINTR)
            break;
    }
    if (Fd >= 0)
        ::close(Fd);
    return Text;
}

// The writer waits in the open of a log file that is a FIFO nobody reads yet: the callers go
// on at once, what does not fit is dropped, and once the writer goes on it says how many. Every
// line is either written, in order, or counted. Each case logs more than twice what the queue
// holds, since the writer may have taken a queue's worth with the line it waits in.
TEST_F(LoggingWriter, AFullQueueDropsLinesWithoutWaitingAndSaysHowMany) {
    struct Case {
        const char* Name;
        std::size_t QueueRecords;
        std::size_t QueueBytes;
        int Lines;
        std::size_t LineSize;
    };
    // The first two cases limit the queue by records and by bytes; the third uses the program's
    // defaults with 40000 lines.
    const Case Cases[] = {
        {"too many lines", 64, DefaultLogQueueBytes, 2000, 40},
        {"too many bytes", DefaultLogQueueRecords, 64 * 1024, 400, 2000},
        {"the program's own bounds", DefaultLogQueueRecords, DefaultLogQueueBytes, 40000, 40},
    };
    // The count comes first, with the Icelandic singular or plural; the reports are summed below.
    const std::regex Report(R"(^(\d+) (línu|línum) sleppt: skráningarröðin var full$)");
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        ASSERT_TRUE(QDir(Folder()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Folder()));
        // A tag the flood does not use.
        const std::string Fifo = QFile::encodeName(PathOf(0, "ss")).toStdString();
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        std::string Stuck;
        {
            // Joined after the writer has closed the FIFO.
            std::jthread Reader;
            // A maximum far beyond what is written, so no rotation interferes with the count.
            TLogWriterSettings Settings = SettingsFor(1'000'000'000);
            Settings.QueueRecords = Row.QueueRecords;
            Settings.QueueBytes = Row.QueueBytes;
            TAsyncLogWriter Writer(Settings);
            // This line makes the writer open the FIFO, where it waits while the flood runs.
            Writer.Info("the writer waits in the open of this file", LogTag::Server);
            auto Flood = std::async(std::launch::async, [&] {
                for (int Sequence = 0; Sequence < Row.Lines; ++Sequence) {
                    Writer.Debug("line " + std::to_string(Sequence) + " " +
                                     std::string(Row.LineSize, 'x'),
                                 LogTag::Scan);
                }
            });
            // The flood must end while the writer still waits; if a full queue made callers wait,
            // it would not finish within 60 seconds.
            const bool Returned = Flood.wait_for(60s) == std::future_status::ready;
            // Only now is a reader started, which lets the writer's open return.
            Reader = std::jthread([&] { Stuck = ReadFifo(Fifo); });
            Flood.wait();
            EXPECT_TRUE(Returned) << "a caller waited for the writer";
        }
        // The FIFO received the single Server line and nothing of the flood.
        EXPECT_EQ(SplitCrLfLines(Stuck).size(), 1u) << Stuck;

        int Written = 0;
        int Previous = -1;
        for (const std::string& Line : SplitCrLfLines(ReadWholeFile(PathOf(0, "sc")))) {
            const auto Parsed = ParseLogLine(Line);
            ASSERT_TRUE(Parsed) << Line;
            const int Sequence = std::stoi(Parsed->Message.substr(5));
            EXPECT_GT(Sequence, Previous);
            Previous = Sequence;
            ++Written;
        }
        int Reported = 0;
        // Drop reports are warnings in the "main" file, never mixed into the flooded file.
        for (const std::string& Line : SplitCrLfLines(ReadWholeFile(PathOf(0, "main")))) {
            const auto Parsed = ParseLogLine(Line);
            ASSERT_TRUE(Parsed) << Line;
            EXPECT_EQ(Parsed->Level, "WARNING ");
            std::smatch Match;
            ASSERT_TRUE(std::regex_match(Parsed->Message, Match, Report)) << Line;
            Reported += std::stoi(Match[1].str());
        }
        EXPECT_GT(Reported, 0);
        // Every flooded line is either written or counted in a report, never both and never
        // neither.
        EXPECT_EQ(Written + Reported, Row.Lines);
    }
}

// Logs are mailed to support, and standard error may be a terminal: whatever a message holds,
// the files and standard error show it masked and with its control characters escaped.
TEST_F(LoggingWriter, CredentialsAreMaskedAndControlCharactersEscapedInBothOutputs) {
    struct Case {
        const char* Name;
        std::string Message;
        std::string Shown; // as both outputs show it
    };
    const Case Cases[] = {
        {"cookies of a request", "RawHeaders: Cookie: sid=SECRET-a1b2; theme=SECRET-dark",
         "RawHeaders: Cookie: sid=****a1b2; theme=****dark"},
        {"a cookie set, its attributes kept",
         "RawHeaders: Set-Cookie: sid=SECRET-c3d4; Path=/; HttpOnly",
         "RawHeaders: Set-Cookie: sid=****c3d4; Path=/; HttpOnly"},
        {"the session id", "SessionId: S-SECRET-5566", "SessionId: ****5566"},
        {"the session in a body", R"(Body: {"command":"scan","session":"S-SECRET-7788"})",
         R"(Body: {"command":"scan","session":"****7788"})"},
        {"query secrets of an address",
         "Url: https://vefur.example/api?user=anna&password=SECRET-pw12&sig=SECRET-f00d&x=1",
         "Url: https://vefur.example/api?user=anna&password=****pw12&sig=****f00d&x=1"},
        {"a key in a request target", "RawHTTPCommand: GET /?api_key=SECRET-k3y9 HTTP/1.1",
         "RawHTTPCommand: GET /?api_key=****k3y9 HTTP/1.1"},
        {"an authorization of any scheme", "RawHeaders: Authorization: Digest SECRET-dg77",
         "RawHeaders: Authorization: Digest ****dg77"},
        {"an escape sequence and a forged line in a header",
         "RawHeaders: Origin: https://a\x1b]0;x\x07.example\r\n[ERROR] forged",
         "RawHeaders: Origin: https://a\\x1b]0;x\\x07.example\\r\\n[ERROR] forged"},
        {"a C1 control character",
         "svar: \xc2\x9b"
         "31m rautt",
         "svar: \\u009b31m rautt"},
    };
    const QString Captured = FDir.filePath(u"stderr.txt"_s);
    {
        test::TStderrCapture Capture(Captured);
        auto Writer = NewWriter(DefaultMaxLogFileSize);
        // Debug lines must also reach the standard-error output, which the checks below read.
        Writer->GetAppenders(1)->SetLogLevel(TLogType::Debug);
        for (const Case& Row : Cases)
            Writer->Debug(Row.Message, LogTag::Server);
    }
    const std::string File = ReadWholeFile(PathOf(0, "ss"));
    const std::string Stderr = ReadWholeFile(Captured);
    for (const Case& Row : Cases) {
        // The file pads the level to eight characters and ends lines with CRLF; standard error
        // pads it to ten and ends with a bare LF.
        EXPECT_NE(File.find("][DEBUG   ] " + Row.Shown + " [ss]\r\n"), std::string::npos)
            << Row.Name << "\n"
            << File;
        EXPECT_NE(Stderr.find("][DEBUG     ] " + Row.Shown + " [ss]\n"), std::string::npos)
            << Row.Name << "\n"
            << Stderr;
    }
    // No raw secret, escape byte or C1 sequence may survive in either output, whatever the case
    // list holds.
    for (const std::string* Output : {&File, &Stderr}) {
        EXPECT_EQ(Output->find("SECRET"), std::string::npos) << *Output;
        EXPECT_EQ(Output->find('\x1b'), std::string::npos) << *Output;
        EXPECT_EQ(Output->find("\xc2\x9b"), std::string::npos) << *Output;
    }
}

// What a box says without a screen: on standard error only, as it is, masked and escaped,
// whatever the appender's level.
TEST_F(LoggingWriter, ALineForThePersonGoesToStandardErrorAlone) {
    const QString Captured = FDir.filePath(u"stderr.txt"_s);
    {
        test::TStderrCapture Capture(Captured);
        auto Writer = NewWriter(DefaultMaxLogFileSize);
        Writer->ToStandardError(u"Villa frá vefþjónustu: \x1b[2J\r\nAuthorization: Bearer "
                                u"tok-SECRET-9876"_s);
    }
    // No log-line prefix, no tag, one LF: the text as given, masked and escaped.
    EXPECT_EQ(ReadWholeFile(Captured), "Villa frá vefþjónustu: \\x1b[2J\\r\\nAuthorization: "
                                       "Bearer ****9876\n");
    // A line for the person creates no log file.
    EXPECT_TRUE(QDir(Folder()).entryList(QDir::Files).isEmpty());
}

// Standard error a pipe nobody reads: writing goes on at once and loses whole lines only; once
// the pipe is read again, the next line that goes is preceded by how many were lost.
TEST(LoggingStandardError, APipeNobodyReadsLosesWholeLinesAndIsToldHowMany) {
    struct Case {
        const char* Name;
        std::size_t LineSize;
        int Lines;
    };
    const Case Cases[] = {
        {"short lines", 100, 5000},
        {"lines longer than the pipe holds", 100'000, 5},
    };
    // A whole line, parsed by hand: std::regex recurses once per character of a long line.
    const auto IsWholeLine = [](const std::string& Line) {
        const std::string Columns = "[TID 1       ][DEBUG     ] line ";
        const auto Message = Line.find(Columns);
        if (!Line.starts_with("(Prog) ") || Message == std::string::npos ||
            !Line.ends_with(" [sc]")) {
            return false;
        }
        const std::string Rest =
            Line.substr(Message + Columns.size(), Line.size() - Message - Columns.size() - 5);
        const auto Blank = Rest.find(' ');
        return Blank != std::string::npos && Blank > 0 &&
               Rest.find_first_not_of("0123456789") == Blank &&
               Rest.find_first_not_of('x', Blank + 1) == std::string::npos;
    };
    const std::regex ReportPattern(R"(^\(Prog\) .*\]\[WARNING +\] (\d+) (línu|línum) sleppt á )"
                                   R"(staðalvillu: of mikið í einu eða hún var ekki lesin )"
                                   R"(\(allt er í atburðarskránum\) \[main\]$)");
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        int Pipe[2];
        ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
        // A fixed 64 KiB capacity, so the 100,000-byte lines of the second case cannot fit at all.
        ASSERT_EQ(::fcntl(Pipe[1], F_SETPIPE_SZ, 65536), 65536);
        std::string Output;
        {
            TDebugOutputSink Sink("Prog", std::nullopt, Pipe[1]);
            const auto Write = [&](int Sequence, std::size_t Size) {
                // Thread id 1 and tag "sc" give the columns IsWholeLine looks for.
                const TLogRecord Record{TLogRecord::TKind::Line,
                                        TLogType::Debug,
                                        std::chrono::system_clock::now(),
                                        1,
                                        "sc",
                                        {}};
                Sink.WriteLine(Record,
                               "line " + std::to_string(Sequence) + " " + std::string(Size, 'x'));
            };
            auto Writing = std::async(std::launch::async, [&] {
                for (int Sequence = 0; Sequence < Row.Lines; ++Sequence)
                    Write(Sequence, Row.LineSize);
            });
            // Writing must end while nobody reads; a sink that waited for the pipe would fail
            // this.
            const bool Returned = Writing.wait_for(60s) == std::future_status::ready;
            // Read, so that a writer that waits can end.
            Output = ReadWaiting(Pipe[0]);
            Writing.wait();
            ASSERT_TRUE(Returned) << "the sink waited for the pipe";
            Output += ReadWaiting(Pipe[0]);
            // Short, so that the pipe takes it whole after the rest of a long line.
            Write(Row.Lines, 1);
            Output += ReadWaiting(Pipe[0]);
        }
        ::close(Pipe[0]);
        ::close(Pipe[1]);

        ASSERT_TRUE(Output.ends_with("\n"));
        int Seen = 0;
        int Reported = 0;
        std::istringstream Lines(Output);
        for (std::string Line; std::getline(Lines, Line);) {
            std::smatch Match;
            if (IsWholeLine(Line)) {
                ++Seen;
            } else {
                // Anything that is not a whole line must be a short report; a fragment of a long
                // line fails here.
                ASSERT_LT(Line.size(), 1000u) << "torn line: " << Line.substr(0, 200);
                ASSERT_TRUE(std::regex_match(Line, Match, ReportPattern)) << "torn line: " << Line;
                Reported += std::stoi(Match[1].str());
            }
        }
        EXPECT_GT(Reported, 0);
        // The final short line counts too, hence Lines + 1.
        EXPECT_EQ(Seen + Reported, Row.Lines + 1);
    }
}

TEST(LoggingStandardError, TheBudgetLetsABurstThroughAndThenItsRate) {
    struct Step {
        int AtMilliseconds;
        std::size_t Bytes;
        bool Taken;
    };
    // 1000 bytes a second, at most 3000 at once.
    const Step Steps[] = {
        {0, 2000, true},       {0, 1500, false},     {0, 1000, true},
        {0, 1, false},         {500, 600, false},    {500, 500, true},
        {10'000, 3001, false}, {10'000, 3000, true}, {10'000, 1, false},
    };
    // The budget starts full at 3000. 2000 leaves 1000, so 1500 is refused whole and 1000 then
    // empties it. At 500 ms, 500 bytes have come back: 600 is refused and 500 taken. By 10 s the
    // refill is capped at 3000, so 3001 is refused, 3000 taken, and then 1 refused.
    TByteBudget Budget(1000, 3000);
    const auto Start = TByteBudget::TClock::now();
    for (const Step& Row : Steps) {
        EXPECT_EQ(Budget.Take(Row.Bytes, Start + std::chrono::milliseconds(Row.AtMilliseconds)),
                  Row.Taken)
            << Row.Bytes << " bytes at " << Row.AtMilliseconds << " ms";
    }
}

} // namespace
} // namespace vestla
