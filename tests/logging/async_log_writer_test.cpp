#include "log_test_support.h"
#include "logging/async_log_writer.h"
#include "logging/log_format.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <optional>
#include <regex>
#include <thread>
#include <unistd.h>

namespace vestla {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::ReadWholeFile;
using test::SplitCrLfLines;

const std::regex LogLinePattern(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} ? \[TID ( *\d+)\])"
                                R"(\[(DEBUG   |INFO    |WARNING |ERROR   )\] (.*) \[(\w+)\]$)");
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
    if (!std::regex_match(Line, Match, LogLinePattern) || Match[1].length() != 10) {
        return std::nullopt;
    }
    return TParsedLine{std::stoull(Match[1].str()), Match[2].str(), Match[3].str(), Match[4].str()};
}

class LoggingWriter : public ::testing::Test {
protected:
    static constexpr const char* Program = "Prog";

    QString Folder() const { return FDir.filePath(u"deep/er/logs"_s); }
    QString PathOf(int Number, std::string_view Tag) const {
        return Folder() + u'/' + QString::fromStdString(LogFileName(Program, Number, Tag));
    }
    std::unique_ptr<TAsyncLogWriter> NewWriter(std::uint64_t MaxFileSize) const {
        return std::make_unique<TAsyncLogWriter>(TLogWriterSettings{
            QFile::encodeName(Folder()).toStdString(), Program, "Prog", MaxFileSize});
    }
    // How many files of the tag exist, checking they are numbered 00 upwards without a gap.
    int CountFiles(std::string_view Tag) const {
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
    const Case Cases[] = {
        {"below the maximum", 100'000, 20, 0, 1, true},
        {"one rotation", 2000, 25, 0, 2, true},
        {"bytes from an earlier run count", 2000, 3, 1990, 2, true},
        {"many rotations keep eleven files", 2000, 1000, 0, 11, false},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        ASSERT_TRUE(QDir(Folder()).removeRecursively());
        if (Row.PreexistingBytes > 0) {
            ASSERT_TRUE(QDir().mkpath(Folder()));
            QFile Earlier(PathOf(0, "sc"));
            ASSERT_TRUE(Earlier.open(QIODevice::WriteOnly));
            Earlier.write(QByteArray(Row.PreexistingBytes - 2, 'x') + "\r\n");
        }
        auto Writer = NewWriter(Row.MaxFileSize);
        Writer->Debug("other tag", "ss");
        for (int Sequence = 0; Sequence < Row.Lines; ++Sequence) {
            Writer->Debug(
                std::string("line ") + std::to_string(Sequence) + " " + std::string(40, 'x'), "sc");
        }
        Writer.reset(); // writes everything queued

        ASSERT_EQ(CountFiles("sc"), Row.ExpectedFiles);
        EXPECT_EQ(SplitCrLfLines(ReadWholeFile(PathOf(0, "ss"))).size(), 1u);

        std::vector<int> Sequences;
        const int Oldest = Row.ExpectedFiles - 1;
        for (int Number = Oldest; Number >= 0; --Number) {
            SCOPED_TRACE("file " + std::to_string(Number));
            const std::string Text = ReadWholeFile(PathOf(Number, "sc"));
            std::vector<std::string> Lines = SplitCrLfLines(Text);
            ASSERT_FALSE(Lines.empty());
            ASSERT_EQ(Text.substr(Text.size() - 2), "\r\n");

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
                Sequences.push_back(std::stoi(Parsed->Message.substr(5)));
            }
        }
        ASSERT_FALSE(Sequences.empty());
        EXPECT_EQ(Sequences.back(), Row.Lines - 1);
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

TEST_F(LoggingWriter, ConcurrentCallersLoseAndTearNoLine) {
    constexpr int Threads = 6;
    constexpr int LinesPerThread = 3000;
    const char* const Tags[] = {"sc", "ss"};
    // Small enough to rotate several times, large enough that nothing falls off the end.
    constexpr std::uint64_t MaxFileSize = 100'000;

    std::vector<pid_t> ThreadIds(Threads);
    {
        auto Writer = NewWriter(MaxFileSize);
        std::latch Start(Threads);
        std::vector<std::jthread> Callers;
        for (int Thread = 0; Thread < Threads; ++Thread) {
            Callers.emplace_back([&, Thread] {
                ThreadIds[Thread] = gettid();
                Start.arrive_and_wait();
                for (int Sequence = 0; Sequence < LinesPerThread; ++Sequence) {
                    const std::string Message = "thread " + std::to_string(Thread) + " line " +
                                                std::to_string(Sequence) + " Skönnun";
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
    for (const char* Tag : Tags) {
        const int Files = CountFiles(Tag);
        EXPECT_GT(Files, 1) << Tag;
        ASSERT_LE(Files, 11) << Tag;
        for (int Number = Files - 1; Number >= 0; --Number) {
            for (const std::string& Line : SplitCrLfLines(ReadWholeFile(PathOf(Number, Tag)))) {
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
                EXPECT_EQ(Parsed->Tag, Tags[Sequence % 2]) << Line;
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

} // namespace
} // namespace vestla
