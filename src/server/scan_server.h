#pragma once

#include "common/job_status.h"
#include "common/scan_options.h"
#include "logging/log_writer.h"
#include "server/scan_server_statistics.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace vestla {

class TMainThreadQueue;

class TConnectionReactor;
struct TConnectionAddresses;
struct TConnectionState;
enum class TFramingState;

// An accepted scan command.
struct TScanCommand final {
    QString Url;
    QString Token;
    QString SessionId;
    // Who sent it (RequesterOrigin): the page's origin, empty for a local program.
    QString Origin;
    // What the page asked of this job beyond the four members.
    TScanOptions Options;
};

// What the job queue made of a scan command.
struct TEnqueueResult final {
    bool Queued = false;
    QString JobId; // set when queued
};

// Told the message of a failure inside the command handler and who sent the request
// (RequesterOrigin: empty for a local program), so untrusted pages can be told apart; runs on
// the main thread.
using TOnError = std::function<void(const QString& ErrorMessage, const QString& Origin)>;
// Told each accepted scan command on the HTTP thread that read it; must not block (the
// queue answers at once). Decides whether a job is queued.
using TOnScanCommand = std::function<TEnqueueResult(const TScanCommand& Command)>;

// The local HTTP command server. It listens on 127.0.0.1 and ::1 only and answers every
// request at once: accepted scan commands go to the job queue through OnScanCommand, failures
// to the main thread's event queue; it never runs a job and never waits for the main thread.
// Only this user's programs are served: a connection whose client runs as another user of the
// computer (or whose user cannot be found) gets one 403 to its request and reaches nothing
// (OtherUserRefusal, at accept). Every connection is bounded in time and bytes (see
// connection_reactor.h), the Host header and a target in absolute form must name this
// program, a command the upload could not use makes no job, and a command the queue refuses
// is answered with 429.
//
// Threads: construct, start, stop, destroy and set the callbacks on the main thread (the
// one that runs the Qt event loop), the callbacks before StartServer. Connections are read
// by one thread and requests served on a pool of four; each address has one listener thread.
class TScanServer final {
public:
    TScanServer(PLogWriter ALog, int Port);
    // Does not log; stops listening if the owner has not done so.
    ~TScanServer();
    TScanServer(const TScanServer&) = delete;
    TScanServer& operator=(const TScanServer&) = delete;

    // Listens on the low 16 bits of Port (0: a free port the system picks). Throws
    // EVestlaError with the Icelandic message when the port cannot be had.
    void StartServer();
    // Stops listening and waits for the requests being served.
    void StopServer();

    // OnError is read on the main thread when a queued call runs.
    const TOnError& OnError() const { return FOnError; }
    void SetOnError(TOnError Handler) { FOnError = std::move(Handler); }
    // Without a handler, accepted commands are only counted.
    void SetOnScanCommand(TOnScanCommand Handler);
    // The jobs GET /version and /jobs/<id> tell of; set before StartServer. Without one the
    // program reports no jobs.
    void SetJobDirectory(IJobDirectory* Jobs) { FJobs = Jobs; }
    // The scanners GET /scanners tells a trusted page or a local program of; set before
    // StartServer. Without one that path is answered as any path the program does not serve.
    void SetScannerDirectory(IScannerDirectory* Scanners) { FScanners = Scanners; }

    const TScanServerStatistics& Statistics() const { return FStatistics; }

    bool IsListening() const { return !FHTTPServer.empty(); }
    // The port listened on; 0 while not listening.
    quint16 ListeningPort() const { return FListeningPort; }

private:
    friend class TRequestProbe;
    struct TListener;
    struct TCommandRequest;

    std::unique_ptr<TListener> CreateListener(const QString& Address);
    void RunListener(TListener& Listener);
    // Stops and forgets every listener; true when one still ran afterwards.
    bool ShutdownListeners();

    // Handlers of the HTTP layer, on its worker threads.
    void OnHTTPServerCommandGet(const httplib::Request& Request, httplib::Response& Response,
                                std::optional<std::string> PostStream);
    void OnHTTPServerCommandOther(const httplib::Request& Request, httplib::Response& Response);
    void OnHTTPServerCommandError(const httplib::Request& Request, httplib::Response& Response,
                                  std::exception_ptr Failure);
    void OnHTTPServerConnect(const httplib::Request& Request);
    void OnHTTPServerDisconnect(const TConnectionState& Connection);
    void OnRequestRefused(const TConnectionAddresses& Addresses, TFramingState State,
                          std::string_view Fault);
    void OnConnectionDropped(const TConnectionAddresses& Addresses, std::string_view Reason);
    void OnOverloaded(std::size_t Count);
    // None when the connection's client runs as this program's user; else the one reply its
    // request gets, and the refusal is logged.
    std::optional<std::string> OtherUserRefusal(const TConnectionAddresses& Addresses);
    void OnHTTPServerListenException(const QString& Message);
    int OnHTTPServerHeaderExpectations(const httplib::Request& Request,
                                       httplib::Response& Response);
    bool OnHTTPServerPreRouting(const httplib::Request& Request, httplib::Response& Response);
    void OnHTTPServerPost(const httplib::Request& Request, httplib::Response& Response,
                          const httplib::ContentReader& Reader);
    void OnHTTPServerResponse(const httplib::Request& Request, const httplib::Response& Response);
    void LogRequestInfo(const httplib::Request& Request);
    // False when the job queue refused the command. Throws EBadOption for an optional member
    // the command may not hold.
    TEnqueueResult ProcessPostRequest(const TCommandRequest& Request);
    // GET /version and GET /jobs/<id>; false for any other request.
    bool ServeJobRequest(const httplib::Request& Request, httplib::Response& Response);
    // DELETE /jobs/<id>; false for any other request.
    bool CancelJobRequest(const httplib::Request& Request, httplib::Response& Response);
    // The job Request may see, at once: one its own Origin started.
    std::optional<TJobStatus> VisibleJob(const httplib::Request& Request, const QString& Id);
    // GET /scanners from a trusted page or a local program; false for any other request.
    bool ServeScannersRequest(const httplib::Request& Request, httplib::Response& Response);
    // A local program (no Origin) or a page the user trusts: those who may scan without being
    // asked may also know whether a scan runs and which scanners there are.
    bool IsTrustedRequester(const httplib::Request& Request) const;
    TEnqueueResult HandOver(const TScanCommand& Command);

    void QueueOnError(const QString& ErrorMessage, const QString& Origin);

    PLogWriter FLog;
    int FPort;
    // One layer server per loopback address; empty while not listening.
    std::vector<std::unique_ptr<TListener>> FHTTPServer;
    // Reads the connections of every listener; exists while listening.
    std::unique_ptr<TConnectionReactor> FReactor;
    TOnError FOnError;
    std::mutex FOnScanCommandLock;
    TOnScanCommand FOnScanCommand;
    IJobDirectory* FJobs = nullptr;
    IScannerDirectory* FScanners = nullptr;
    // Requests waiting for a job to change, each holding a worker.
    std::atomic<int> FWaitingPolls{0};
    TScanServerStatistics FStatistics;
    // Lives on the main thread; calls queued on it are dropped when the server goes.
    std::unique_ptr<TMainThreadQueue> FMainThread;
    quint16 FListeningPort = 0;
};

} // namespace vestla
