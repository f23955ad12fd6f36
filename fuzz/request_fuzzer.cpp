// The server's whole request path, bytes in and reply out, without sockets: request framing,
// the HTTP layer, the Host check, the handlers, the command reader, the job table, the scanner
// list and the log lines.
#include "fuzz_log.h"
#include "server/request_probe.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

namespace {

using namespace vestla;

// The ids of the jobs in the table; the dictionary has them.
const QString JobIds[] = {QStringLiteral("0123456789abcdef0123456789abcdef"),
                          QStringLiteral("fedcba9876543210fedcba9876543210")};

// A table of jobs of a local program and of pages, trusted and not, in every state; it answers
// at once (a wait would stall the fuzzer) and its answers to a cancel go round.
class TJobTable final : public IJobDirectory {
public:
    std::optional<TJobStatus> Status(const QString& JobId, quint64,
                                     std::chrono::milliseconds) override {
        for (std::size_t Index = 0; Index < std::size(JobIds); ++Index) {
            if (JobId != JobIds[Index])
                continue;
            TJobStatus Status;
            Status.Id = JobId;
            Status.Origin = Origins[(Asked + Index) % std::size(Origins)];
            Status.State = TJobState((Asked++) % (int(TJobState::Cancelled) + 1));
            Status.Message = QStringLiteral("Skönnun hafnað fyrir \"<b>\"\n");
            Status.Reason = TFailureReason::UploadFailed;
            Status.UploadError = TUploadError::Timeout;
            Status.Applied = TAppliedOptions{};
            return Status;
        }
        return std::nullopt;
    }
    TCancel Cancel(const QString& JobId) override {
        if (JobId != JobIds[0] && JobId != JobIds[1])
            return TCancel::Unknown;
        return TCancel((Cancels++) % 3);
    }
    bool Busy() const override { return Asked % 2 == 0; }
    bool IsTrusted(const QString& Origin) const override {
        return Origin == QLatin1String("https://trusted.example");
    }

private:
    const QString Origins[4] = {QString(), QStringLiteral("null"),
                                QStringLiteral("https://trusted.example"),
                                QStringLiteral("https://vefur.example")};
    std::size_t Asked = 0;
    int Cancels = 0;
};

// Two scanners, one with a name a page's JSON must survive; the first answer says no search
// has ended yet.
class TScannerList final : public IScannerDirectory {
public:
    std::vector<TScannerCapabilities> KnownScanners(bool& Searched) override {
        Searched = Asked++ > 0;
        if (!Searched)
            return {};
        return {{.Name = QStringLiteral("Canon \"LiDE\" <300>\\\u0001"),
                 .Network = false,
                 .Sources = {TPaperSource::Flatbed},
                 .Modes = {TScanMode::Color, TScanMode::Gray, TScanMode::BlackWhite},
                 .Resolutions = {75, 150, 300, 600},
                 .Duplex = false},
                {.Name = QStringLiteral("Skrifstofa"),
                 .Network = true,
                 .Sources = {TPaperSource::Feeder, TPaperSource::Flatbed},
                 .Modes = {TScanMode::Color},
                 .Resolutions = {},
                 .Duplex = true}};
    }

private:
    int Asked = 0;
};

struct TFixture {
    TFixture() : Server(std::make_shared<fuzz::TFormattingLog>(), 19966), Probe(Server) {
        Server.SetOnError([](const QString&, const QString&) {});
        // Every other command finds the queue full; the others name a job of the table.
        Server.SetOnScanCommand([this](const TScanCommand&) {
            const bool Queued = (++Commands % 2) == 0;
            return TEnqueueResult{.Queued = Queued, .JobId = Queued ? JobIds[0] : QString()};
        });
        Server.SetJobDirectory(&Jobs);
        Server.SetScannerDirectory(&Scanners);
    }

    int Argc = 1;
    char Name[16] = "request_fuzzer";
    char* Argv[2] = {Name, nullptr};
    QCoreApplication Application{Argc, Argv};
    TJobTable Jobs;
    TScannerList Scanners;
    TScanServer Server;
    TRequestProbe Probe;
    long Commands = 0;
};

TFixture& Fixture() {
    static TFixture Made;
    return Made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TFixture& Made = Fixture();
    const std::string Reply =
        Made.Probe.Answer(std::string_view(reinterpret_cast<const char*>(Data), Size));
    if (!Reply.empty() && !Reply.starts_with("HTTP/1.1 ")) {
        std::fprintf(stderr, "not an HTTP reply: %s\n", Reply.c_str());
        std::abort();
    }
    // Failures reach the main thread's queue; deliver them so nothing piles up.
    QCoreApplication::sendPostedEvents();
    return 0;
}
