#pragma once

#include "devices/scan_devices.h"
#include "job/scan_job.h"
#include "job/scan_ui.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

namespace vestla {

// Where a job stands. The first five are the job's life, the last four its ends.
enum class TJobState {
    Waiting,        // in the queue
    Consent,        // the user is asked whether the page may scan
    ChoosingSource, // the source is picked (perhaps by the user, in the chooser)
    Scanning,       // pages are read into the PDF
    Uploading,      // the PDF goes to the web service
    Done,
    Failed,
    Refused,   // the user (or the program without a screen) did not let the page scan
    Cancelled, // "Hætta við", or the program ended first
};

bool IsFinal(TJobState State);

// What is known of one job; holds no token, no file path and no PDF.
struct TJobStatus final {
    QString Id;
    // The page that sent the command ("" for a local program); only it may read the status.
    QString Origin;
    TJobState State = TJobState::Waiting;
    int Pages = 0;        // written into the PDF so far
    QString Message;      // the message the user saw when the job failed or was refused
    int UploadStatus = 0; // the web service's HTTP status, 0 until it answered
    QDateTime Queued;
    QDateTime Started; // null while waiting
    QDateTime Ended;   // null until final
};

// A job to run.
struct TScanRequest final {
    enum class TKind {
        Command,  // a web page's (or local program's) scan command: asks for consent, uploads
        TrayTest, // "Prófa skönnun": no upload, the PDF opens in the viewer
        Plain,    // a scan without upload whose caller takes the PDF (--test-scan)
    };
    TKind Kind = TKind::Command;
    QString Url;
    QString Token;
    QString SessionId;
    QString Origin;
    // Told the job's end on the job thread, after the user has seen its messages; FileName
    // is the PDF when it succeeded.
    std::function<void(const TJobStatus& Status, const QString& FileName)> OnEnd;
};

// How much work a page can queue. A person scans one stack at a time; these bounds leave
// room for a busy office and none for a page that floods the queue.
struct TQueueLimits final {
    int MaxWaiting = 32;         // jobs waiting, all pages together
    int MaxWaitingPerOrigin = 8; // jobs waiting from one origin (a local program counts as one)
    // Finished jobs are forgotten after this long, the oldest first beyond MaxFinished.
    std::chrono::seconds KeepFinished{600};
    int MaxFinished = 100;
};

struct TEnqueued final {
    bool Queued = false; // false: the bound was reached and nothing was started
    QString JobId;       // a new job's id; a job refused at once has one too
};

// The one queue of jobs and the one job thread that runs them, one at a time, in arrival
// order: scan commands, the tray's test scan, the start-up test scan, and the device-list
// refreshes of the settings dialog, which wait behind a running job. The job thread owns the
// scan devices: it makes them, is the only one to use them, and destroys them.
//
// Threads: construct and destroy on the GUI thread (or a test's); every other method may be
// called from any thread and returns at once.
class TScanQueue final {
public:
    using TDevicesFactory = std::function<std::unique_ptr<IScanDevices>()>;

    TScanQueue(TJobServices Services, TDevicesFactory MakeDevices, IScanUi& Ui,
               TQueueLimits Limits = {});
    // Stop without a time limit.
    ~TScanQueue();
    TScanQueue(const TScanQueue&) = delete;
    TScanQueue& operator=(const TScanQueue&) = delete;

    // Queues a job unless its origin has reached its bound or the queue is full. A page the
    // user refused earlier in this run gets a job that ends as refused at once, without a
    // question.
    TEnqueued Enqueue(TScanRequest Request);
    // Cancels the running job ("Hætta við"); nothing when none runs.
    void CancelRunning();
    // The devices as the job thread last saw them.
    TDeviceLists LastDeviceLists() const;
    // Refreshes the device lists on the job thread after the jobs queued before it; Done gets
    // them there.
    void RequestDeviceLists(std::function<void(const TDeviceLists& Lists)> Done);
    std::optional<TJobStatus> Status(const QString& JobId) const;
    // A job runs or waits.
    bool Busy() const;

    // Ends the job thread: no new jobs, waiting ones end as cancelled, the running one is
    // asked to stop. True when the thread ended within Wait; false when it is stuck in a
    // device or network call, and then this object must outlive the process (the caller
    // ends the process without destroying it).
    bool Stop(std::chrono::milliseconds Wait);

private:
    struct TJobEntry;
    struct TItem {
        std::shared_ptr<TJobEntry> Job;                  // a job, or
        std::function<void(IScanDevices& Devices)> Task; // work on the devices
    };

    void ThreadMain(std::promise<void> Ended);
    void RunJob(TScanJob& Job, TJobEntry& Entry);
    bool AllowOrigin(TJobEntry& Entry);
    void SetState(TJobEntry& Entry, TJobState State);
    void Finish(TJobEntry& Entry, TJobState State, const QString& Message);
    void ForgetOldJobs();
    bool IsTrusted(const QString& Origin) const;
    TDeviceLists RefreshLists(IScanDevices& Devices);
    void Log(const QString& Text) const;

    TJobServices FServices;
    TDevicesFactory FMakeDevices;
    IScanUi& FUi;
    const TQueueLimits FLimits;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<TItem> FItems;
    std::shared_ptr<TJobEntry> FRunning;
    std::stop_source FRunningStop;
    std::map<QString, std::shared_ptr<TJobEntry>> FJobs;
    // Origins the user answered "Nei" in this run.
    std::set<QString> FRefusedOrigins;
    TDeviceLists FLastLists;
    bool FStopping = false;

    std::thread FThread;
    std::future<void> FThreadEnded;
};

} // namespace vestla
