/*
 * Starts one writer thread that takes batches of records from a bounded queue, masks their
 * secrets, and writes each to the tag's rotating file and, by level, to standard error. The public
 * methods only build a record and push it. Two level appenders are read by the thread as it
 * writes. Flush waits on the queue's count of written records. Destruction closes the queue and
 * joins the thread, which drains what is left first.
 */
#include "logging/async_log_writer.h"

#include "common/secret_text.h"
#include "logging/debug_output_sink.h"
#include "logging/log_format.h"
#include "logging/log_queue.h"
#include "logging/tag_file_sink.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vestla {

namespace {

using namespace std::chrono_literals;

// Between two reports of a log file that cannot be written.
constexpr auto FileFailureReportInterval = 10s;

// Threshold filter whose level never goes below the one it was built with: with Lowest Warning,
// SetLogLevel(Debug) leaves Warning, so Lets(Info) stays false. The level is atomic because
// SetLogLevel may come from any thread while the writer reads it.
class TLevelAppender final : public ILogAppender {
public:
    TLevelAppender(TLogType Level, TLogType Lowest)
        : FLowest(Lowest), FLevel(std::max(Level, Lowest)) {}
    void SetLogLevel(TLogType Level) override { FLevel = std::max(Level, FLowest); }
    bool Lets(TLogType Level) const { return Level >= FLevel; }

private:
    const TLogType FLowest;
    std::atomic<TLogType> FLevel;
};

// Time and thread id are taken on the calling thread, so for Log they show when and where a line
// was logged, not when the writer reached it.
TLogRecord NewRecord(TLogRecord::TKind Kind, TLogType Level, std::string_view Tag,
                     std::string_view Text) {
    return TLogRecord{Kind,
                      Level,
                      std::chrono::system_clock::now(),
                      CurrentThreadId(),
                      std::string(Tag),
                      std::string(Text)};
}

// Goes through QString and back to UTF-8, so bytes that are not valid UTF-8 come back as
// replacement characters.
std::string Masked(std::string_view Text) {
    return MaskSecretsInText(QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())))
        .toUtf8()
        .toStdString();
}

std::optional<TByteBudget> BudgetFor(const TStandardErrorUse& Use) {
    if (!Use.Bounded)
        return std::nullopt;
    return TByteBudget(StandardErrorBytesPerSecond, StandardErrorBurst);
}

} // namespace

TStandardErrorUse StandardErrorUseFor(bool Headless, bool Terminal) {
    if (Terminal)
        return {.Lowest = TLogType::Debug, .Bounded = false};
    return {.Lowest = Headless ? TLogType::Debug : TLogType::Warning, .Bounded = true};
}

struct TAsyncLogWriter::TImpl {
    explicit TImpl(TLogWriterSettings Settings);
    ~TImpl();

    void Run();
    void Write(const TLogRecord& Record);
    void ReportFileFailure(const std::exception& Failure);

    TLogQueue Queue;
    TTagFileSink Files;
    TDebugOutputSink Output;
    std::shared_ptr<TLevelAppender> FileLevel;
    std::shared_ptr<TLevelAppender> OutputLevel;
    std::optional<std::chrono::steady_clock::time_point> LastFileFailure;
    // Last: started once everything it uses exists, joined before any of it goes.
    std::thread Writer;
};

// The file appender starts at Debug; the output appender starts at Warning, raised to
// StandardError.Lowest if that is higher.
TAsyncLogWriter::TImpl::TImpl(TLogWriterSettings Settings)
    : Queue({Settings.QueueRecords, Settings.QueueBytes}),
      Files(std::move(Settings.Folder), std::move(Settings.ProgramName), Settings.MaxFileSize),
      Output(std::move(Settings.ProgramFileName), BudgetFor(Settings.StandardError)),
      FileLevel(std::make_shared<TLevelAppender>(TLogType::Debug, TLogType::Debug)),
      OutputLevel(
          std::make_shared<TLevelAppender>(TLogType::Warning, Settings.StandardError.Lowest)),
      Writer([this] { Run(); }) {
}

TAsyncLogWriter::TImpl::~TImpl() {
    // The thread writes every queued item before it ends; only then may the files go.
    Queue.Close();
    Writer.join();
}

void TAsyncLogWriter::TImpl::Run() {
    pthread_setname_np(pthread_self(), "vestla-log");
    // A standard error whose reader has gone answers EPIPE instead of ending the process.
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
    // An empty batch comes only once the queue is closed and drained, which ends the thread.
    for (;;) {
        const TLogQueue::TRecords Records = Queue.TakeAll();
        if (Records.empty())
            break;
        for (const TLogRecord& Record : Records)
            Write(Record);
        // The drop count is written directly rather than queued, so it cannot be dropped itself
        // and is not in the count Flush waits for.
        if (const std::uint64_t Dropped = Queue.TakeDropped())
            Write(NewRecord(TLogRecord::TKind::Line, TLogType::Warning, LogTag::Main.Name(),
                            QueueDropMessage(Dropped)));
        // Reported only after the whole batch reached its sinks, so a waiting Flush returns after
        // these lines are written.
        Queue.ReportWritten(Records.size());
    }
}

void TAsyncLogWriter::TImpl::Write(const TLogRecord& Record) {
    const std::string Text = Masked(Record.Text);
    // Lines from ToStandardError skip the file and both appender levels, and WriteText does not
    // use the output budget.
    if (Record.Kind == TLogRecord::TKind::StandardError) {
        Output.WriteText(Text);
        return;
    }
    if (FileLevel->Lets(Record.Level)) {
        // Catching here keeps the thread alive: an exception leaving Run would end the process
        // through std::terminate.
        try {
            Files.Write(Record, Text);
        } catch (const std::exception& Failure) {
            ReportFileFailure(Failure);
        }
    }
    if (OutputLevel->Lets(Record.Level))
        Output.WriteLine(Record, Text);
}

// Standard error is the only place left to say it; once in a while, not for every line.
void TAsyncLogWriter::TImpl::ReportFileFailure(const std::exception& Failure) {
    const auto Now = std::chrono::steady_clock::now();
    // The first failure is always reported; later ones at most once per interval, the rest are not
    // shown.
    if (LastFileFailure && Now - *LastFileFailure < FileFailureReportInterval)
        return;
    LastFileFailure = Now;
    // The record has empty text; the failure's message goes in its place through the budgeted
    // WriteLine, whatever OutputLevel says.
    Output.WriteLine(NewRecord(TLogRecord::TKind::Line, TLogType::Error, LogTag::Main.Name(), {}),
                     Failure.what());
}

TAsyncLogWriter::TAsyncLogWriter(TLogWriterSettings Settings)
    : FImpl(std::make_unique<TImpl>(std::move(Settings))) {
}

TAsyncLogWriter::~TAsyncLogWriter() = default;

void TAsyncLogWriter::Log(TLogType Level, std::string_view Message, TLogTag Tag) {
    // Push's result is ignored: a record refused because the queue is full is counted there and
    // reported later by the writer.
    FImpl->Queue.Push(NewRecord(TLogRecord::TKind::Line, Level, Tag.Name(), Message));
}

void TAsyncLogWriter::Debug(std::string_view Message, TLogTag Tag) {
    Log(TLogType::Debug, Message, Tag);
}

void TAsyncLogWriter::Info(std::string_view Message, TLogTag Tag) {
    Log(TLogType::Info, Message, Tag);
}

void TAsyncLogWriter::Warn(std::string_view Message, TLogTag Tag) {
    Log(TLogType::Warning, Message, Tag);
}

void TAsyncLogWriter::Error(std::string_view Message, TLogTag Tag) {
    Log(TLogType::Error, Message, Tag);
}

void TAsyncLogWriter::ToStandardError(std::string_view Text) {
    FImpl->Queue.Push(NewRecord(TLogRecord::TKind::StandardError, TLogType::Info, {}, Text));
}

void TAsyncLogWriter::Flush() {
    FImpl->Queue.WaitWritten();
}

// The appenders are shared, so a caller may keep one and change its level later; Write reads the
// level when a record is written, not when it was queued.
std::shared_ptr<ILogAppender> TAsyncLogWriter::GetAppenders(int Index) {
    switch (Index) {
    case 0:
        return FImpl->FileLevel;
    case 1:
        return FImpl->OutputLevel;
    default:
        throw std::out_of_range("no log appender with index " + std::to_string(Index));
    }
}

} // namespace vestla
