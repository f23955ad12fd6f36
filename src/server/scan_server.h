#pragma once

#include "logging/log_writer.h"
#include "server/scan_server_statics.h"

#include <QString>
#include <QtGlobal>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace httplib {
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace vestla {

struct TConnectionState;

// An accepted scan command, handed to the main thread.
struct TScanCommand final {
    QString Url;
    QString Token;
    QString SessionId;
    // The request's Origin header; empty when it had none (a local program, not a page).
    QString Origin;
};

// Told the message of a failure inside the command handler; runs on the main thread.
using TOnError = std::function<void(const QString& ErrorMessage)>;
// Told each accepted scan command, in arrival order; runs on the main thread.
using TOnScanCommand = std::function<void(const TScanCommand& Command)>;

// The local HTTP command server. It listens on 127.0.0.1 and ::1 only, answers every request
// at once and hands accepted scan commands and failures to the main thread's event queue;
// it never runs a job and never waits for the main thread.
//
// Threads: construct, start, stop, destroy and set the callbacks on the main thread (the
// one that runs the Qt event loop). Requests are served on httplib's worker threads (8 per
// address), each address has one listener thread of its own.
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

    // The callbacks are read on the main thread when a queued call runs.
    const TOnError& OnError() const { return FOnError; }
    void SetOnError(TOnError Handler) { FOnError = std::move(Handler); }
    const TOnScanCommand& OnScanCommand() const { return FOnScanCommand; }
    void SetOnScanCommand(TOnScanCommand Handler) { FOnScanCommand = std::move(Handler); }

    const TScanServerStatics& ScanServerStatics() const { return FScanServerStatics; }

    bool IsListening() const { return !FHTTPServer.empty(); }
    // The port listened on; 0 while not listening.
    quint16 ListeningPort() const { return FListeningPort; }

private:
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
    void OnHTTPServerListenException(const QString& Message);
    int OnHTTPServerHeaderExpectations(const httplib::Request& Request,
                                       httplib::Response& Response);
    bool OnHTTPServerPreRouting(const httplib::Request& Request, httplib::Response& Response);
    void OnHTTPServerPost(const httplib::Request& Request, httplib::Response& Response,
                          const httplib::ContentReader& Reader);
    void OnHTTPServerResponse(const httplib::Request& Request, const httplib::Response& Response);
    void LogRequestInfo(const httplib::Request& Request);
    void ProcessPostRequest(const TCommandRequest& Request);

    void QueueOnError(const QString& ErrorMessage);
    void QueueScan(TScanCommand Command);

    PLogWriter FLog;
    int FPort;
    // One layer server per loopback address; empty while not listening.
    std::vector<std::unique_ptr<TListener>> FHTTPServer;
    TOnError FOnError;
    TOnScanCommand FOnScanCommand;
    TScanServerStatics FScanServerStatics;
    // Lives on the main thread; calls queued on it are dropped when the server goes.
    std::unique_ptr<QObject> FMainThread;
    quint16 FListeningPort = 0;
};

} // namespace vestla
