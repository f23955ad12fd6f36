// Requests per second and the 99th-percentile reply time of the command server on loopback,
// for GET and for accepted scan POSTs, with the main thread idle and while it runs a job
// (busy, serving its queue now and then). Not a test: it only reports.
//
//   vestla_server_benchmark [clients] [requests per client]
#include "http_client.h"
#include "server/scan_server.h"
#include "wiring/setup.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace vestla;
using Clock = std::chrono::steady_clock;

struct TResult {
    double PerSecond = 0;
    double P99Ms = 0;
    int Failed = 0;
};

TResult Measure(const test::THttpRequest& Request, int Clients, int PerClient,
                const std::function<void(const std::atomic<bool>& Done)>& MainThread) {
    std::vector<std::vector<double>> Times(Clients);
    std::atomic<int> Failed{0};
    std::atomic<bool> Done{false};
    const auto Start = Clock::now();
    std::vector<std::thread> Threads;
    for (int Client = 0; Client < Clients; ++Client) {
        Threads.emplace_back([&, Client] {
            for (int Number = 0; Number < PerClient; ++Number) {
                const auto Sent = Clock::now();
                const test::THttpReply Reply = test::Send(Request);
                Times[Client].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - Sent).count());
                if (!Reply.Answered || Reply.Status != 200) {
                    ++Failed;
                }
            }
        });
    }
    std::thread Joiner([&] {
        for (auto& Thread : Threads) {
            Thread.join();
        }
        Done = true;
    });
    MainThread(Done);
    Joiner.join();
    const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();

    std::vector<double> All;
    for (const auto& Part : Times) {
        All.insert(All.end(), Part.begin(), Part.end());
    }
    std::sort(All.begin(), All.end());
    TResult Result;
    Result.PerSecond = All.size() / Seconds;
    Result.P99Ms =
        All[std::min(All.size() - 1, static_cast<size_t>(std::ceil(All.size() * 0.99)) - 1)];
    Result.Failed = Failed;
    return Result;
}

// The main thread only waits: it does not serve its queue.
void Idle(const std::atomic<bool>& Done) {
    while (!Done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A job: the main thread computes (like page encoding) and serves its queue in between.
void JobRunning(const std::atomic<bool>& Done) {
    volatile double Sink = 0;
    while (!Done) {
        const auto Until = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < Until) {
            Sink = Sink + std::sqrt(static_cast<double>(Sink) + 1.0);
        }
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    const int Clients = argc > 1 ? std::atoi(argv[1]) : 4;
    const int PerClient = argc > 2 ? std::atoi(argv[2]) : 500;

    QTemporaryDir Home;
    qputenv("HOME", Home.path().toUtf8());
    SetupLogger();
    SetupPreferences();
    {
        TScanServer Server(GetLog(), 0);
        std::atomic<long> HandedOver{0};
        Server.SetOnScanCommand([&](const TScanCommand&) {
            ++HandedOver;
            return TEnqueueResult{.Queued = true, .JobId = {}};
        });
        Server.StartServer();
        const std::string Url = test::LoopbackUrl(Server.ListeningPort());
        const test::THttpRequest Get{"GET", Url};
        const test::THttpRequest Post{
            "POST",
            Url,
            {"Content-Type: application/json"},
            R"({"command":"scan","resturl":"http://vefur.example/api","token":"abcdef123456",)"
            R"("session":"S-1"})"};

        std::printf("%d clients x %d requests, one connection per request\n", Clients, PerClient);
        struct TRun {
            const char* Name;
            const test::THttpRequest* Request;
            void (*MainThread)(const std::atomic<bool>&);
        } Runs[] = {{"GET, no job", &Get, Idle},
                    {"scan POST, no job", &Post, Idle},
                    {"GET, job running", &Get, JobRunning},
                    {"scan POST, job running", &Post, JobRunning}};
        for (const TRun& Run : Runs) {
            const TResult Result = Measure(*Run.Request, Clients, PerClient, Run.MainThread);
            std::printf("%-24s %8.0f req/s   p99 %7.2f ms   failed %d\n", Run.Name,
                        Result.PerSecond, Result.P99Ms, Result.Failed);
        }
        QCoreApplication::processEvents();
        Server.StopServer();
        std::printf("scan commands counted %lld, handed over %ld\n",
                    static_cast<long long>(Server.Statistics().ScanCalls()), HandedOver.load());
    }
    ReleaseLoggingAndPrefs();
    return 0;
}
