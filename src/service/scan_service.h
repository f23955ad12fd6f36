#pragma once

#include "job/scan_job.h"
#include "job/scan_queue.h"
#include "job/scan_ui.h"
#include "server/scan_server.h"

#include <QString>
#include <chrono>
#include <memory>

namespace vestla {

// The program's work, the same with a screen or without: the command server and the one job
// queue, started and ended in the right order. What the work needs from a person goes through
// the IScanUi it is given (the tray program's shows windows, the headless one answers at once
// in the log); nothing here makes a widget, and a window only shows what the service does.
//
// Threads: construct, Start, StopJobs, Shutdown, ScanServerError and destroy on the thread
// that runs the Qt event loop (the server tells its errors there); EnqueueScan from any
// thread.
class TScanService final {
public:
    // Jobs scan through the devices MakeDevices makes on the job thread; by default the
    // system's scanners.
    TScanService(TJobServices Services, std::unique_ptr<IScanUi> Ui,
                 TScanQueue::TDevicesFactory MakeDevices = {});
    // Shutdown without a time limit.
    ~TScanService();
    TScanService(const TScanService&) = delete;
    TScanService& operator=(const TScanService&) = delete;

    // Starts the command server on the port of the preferences. A port that cannot be had is
    // told to the person, and the service lives on without it: the tray program stays, so the
    // user can read the error, change the port in the settings and start again.
    void Start();

    // A scan command from a web page (or a local program) becomes a job in the queue. Any
    // thread (the server calls it on the HTTP thread that read the command).
    TEnqueueResult EnqueueScan(const TScanCommand& Command);

    // A failure the server met in a command. Any page can send broken commands: only a local
    // program's or a trusted page's errors reach the person, one box at a time; the others
    // are only logged.
    void ScanServerError(const QString& ErrorMessage, const QString& Origin = QString());

    // The first step of the program's end, without waiting: the queue takes no more jobs,
    // answers whoever follows a job and asks the running job to stop; then whatever the person
    // has open for it closes. Before the event loops unwind, so that a box closed by the end
    // is never read as the user's answer.
    void StopJobs();
    // Ends the work in order, within Wait: StopJobs if it was not done, then the server stops
    // (which waits for the requests being served, none of them held by a long-poll any more)
    // and the job thread is waited for. False when the job thread is stuck in a device or
    // network call: it still uses the queue and the person, so both are left to the end of the
    // process, which must come without destroying this object. Called once, by the program's
    // wiring, before it ends.
    bool Shutdown(std::chrono::milliseconds Wait);

    const TJobServices& Services() const { return FServices; }
    // None after Shutdown.
    TScanServer* ScanServer() const { return FScanServer.get(); }
    TScanQueue& ScanQueue() const { return *FScanQueue; }

private:
    TJobServices FServices;
    std::unique_ptr<IScanUi> FUi;
    std::unique_ptr<TScanQueue> FScanQueue;
    // After the queue: it serves the queue's jobs, so it goes first.
    std::unique_ptr<TScanServer> FScanServer;
    bool FShowingServerError = false;
    int FServerErrorsNotShown = 0;
    bool FShutDown = false;
};

} // namespace vestla
