#include "logging/async_log_writer.h"

#include "logging/debug_output_sink.h"
#include "logging/spdlog_bridge.h"
#include "logging/tag_file_sink.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vestla {

namespace {

// Items, not bytes: each slot is about 400 bytes, allocated up front. A full queue makes the
// caller wait rather than lose lines.
constexpr std::size_t QueueCapacity = 16384;

class TSinkAppender final : public ILogAppender {
public:
    explicit TSinkAppender(spdlog::sink_ptr Sink) : FSink(std::move(Sink)) {}
    void SetLogLevel(TLogType Level) override { FSink->set_level(ToSpdlogLevel(Level)); }

private:
    spdlog::sink_ptr FSink;
};

// Reached by the writer thread after every item queued before the one sent to it: each item
// fulfils the oldest promise handed out.
class TBarrierSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Send one item after taking its future.
    std::future<void> Next() {
        std::lock_guard Lock(FPendingLock);
        FPending.emplace_back();
        return FPending.back().get_future();
    }

protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        std::promise<void> Reached;
        {
            std::lock_guard Lock(FPendingLock);
            Reached = std::move(FPending.front());
            FPending.pop_front();
        }
        Reached.set_value();
    }
    void flush_() override {}

private:
    std::mutex FPendingLock;
    std::deque<std::promise<void>> FPending;
};

} // namespace

struct TAsyncLogWriter::TImpl {
    explicit TImpl(TLogWriterSettings Settings);
    ~TImpl();
    spdlog::async_logger& LoggerFor(std::string_view Tag);

    std::shared_ptr<spdlog::details::thread_pool> Pool;
    std::vector<spdlog::sink_ptr> Sinks;
    std::vector<std::shared_ptr<ILogAppender>> Appenders;
    std::shared_mutex LoggersLock;
    // Loggers are never removed before the end, so references to them stay valid.
    std::map<std::string, std::shared_ptr<spdlog::async_logger>, std::less<>> Loggers;
    // Kept to the end like the others: the writer thread may still hold the last use of a
    // logger made for one flush.
    std::shared_ptr<TBarrierSink> BarrierSink;
    std::shared_ptr<spdlog::async_logger> Barrier;
};

TAsyncLogWriter::TImpl::TImpl(TLogWriterSettings Settings) {
    auto FileSink = std::make_shared<TTagFileSink>(
        std::move(Settings.Folder), std::move(Settings.ProgramName), Settings.MaxFileSize);
    FileSink->set_level(spdlog::level::debug);
    auto OutputSink = std::make_shared<TDebugOutputSink>(std::move(Settings.ProgramFileName));
    OutputSink->set_level(spdlog::level::warn);
    Sinks = {FileSink, OutputSink};
    for (const spdlog::sink_ptr& Sink : Sinks) {
        Appenders.push_back(std::make_shared<TSinkAppender>(Sink));
    }
    Pool = std::make_shared<spdlog::details::thread_pool>(
        QueueCapacity, 1, [] { pthread_setname_np(pthread_self(), "vestla-log"); });
    BarrierSink = std::make_shared<TBarrierSink>();
    Barrier = std::make_shared<spdlog::async_logger>("flush", BarrierSink, Pool,
                                                     spdlog::async_overflow_policy::block);
}

TAsyncLogWriter::TImpl::~TImpl() {
    // The pool's destructor lets its thread write every queued item before it ends; only then
    // may the loggers and sinks (and with them the files) go.
    Pool.reset();
    Loggers.clear();
    Barrier.reset();
}

spdlog::async_logger& TAsyncLogWriter::TImpl::LoggerFor(std::string_view Tag) {
    {
        std::shared_lock Lock(LoggersLock);
        if (const auto Found = Loggers.find(Tag); Found != Loggers.end()) {
            return *Found->second;
        }
    }
    std::unique_lock Lock(LoggersLock);
    auto Found = Loggers.find(Tag);
    if (Found == Loggers.end()) {
        auto Logger =
            std::make_shared<spdlog::async_logger>(std::string(Tag), Sinks.begin(), Sinks.end(),
                                                   Pool, spdlog::async_overflow_policy::block);
        Logger->set_level(spdlog::level::debug);
        Found = Loggers.emplace(std::string(Tag), std::move(Logger)).first;
    }
    return *Found->second;
}

TAsyncLogWriter::TAsyncLogWriter(TLogWriterSettings Settings)
    : FImpl(std::make_unique<TImpl>(std::move(Settings))) {
}

TAsyncLogWriter::~TAsyncLogWriter() = default;

void TAsyncLogWriter::Log(TLogType Level, std::string_view Message, std::string_view Tag) {
    FImpl->LoggerFor(Tag).log(spdlog::source_loc{}, ToSpdlogLevel(Level),
                              spdlog::string_view_t(Message.data(), Message.size()));
}

void TAsyncLogWriter::Debug(std::string_view Message, std::string_view Tag) {
    Log(TLogType::Debug, Message, Tag);
}

void TAsyncLogWriter::Info(std::string_view Message, std::string_view Tag) {
    Log(TLogType::Info, Message, Tag);
}

void TAsyncLogWriter::Warn(std::string_view Message, std::string_view Tag) {
    Log(TLogType::Warning, Message, Tag);
}

void TAsyncLogWriter::Error(std::string_view Message, std::string_view Tag) {
    Log(TLogType::Error, Message, Tag);
}

void TAsyncLogWriter::Flush() {
    // One writer thread takes the items in order: when it reaches this one, everything
    // queued before has gone to the files (each line is written as it is composed).
    std::future<void> Done = FImpl->BarrierSink->Next();
    FImpl->Barrier->info("");
    Done.wait();
}

std::shared_ptr<ILogAppender> TAsyncLogWriter::GetAppenders(int Index) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FImpl->Appenders.size()) {
        throw std::out_of_range("no log appender with index " + std::to_string(Index));
    }
    return FImpl->Appenders[static_cast<std::size_t>(Index)];
}

} // namespace vestla
