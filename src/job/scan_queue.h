#pragma once

#include "common/job_status.h"
#include "devices/scan_devices.h"
#include "job/kept_documents.h"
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

// A job to run.
struct TScanRequest final {
    enum class TKind {
        Command,  // a web page's (or local program's) scan command: asks for consent, uploads
        TrayTest, // "Prófa skönnun": no upload, the PDF opens in the viewer
        Plain,    // a scan without upload whose caller takes the PDF (--test-scan)
        Resend,   // "Reyna aftur": a kept document to the web service again, no scan
    };
    TKind Kind = TKind::Command;
    // For Plain: the image files to make the PDF of, instead of a source chosen (--import).
    QStringList ImportFiles;
    // For Resend: the kept document and its pages.
    QString Document;
    int Pages = 0;
    QString Url;
    QString Token;
    QString SessionId;
    QString Origin;
    // What the page asked of this job beyond the four members (Command only).
    TScanOptions Options;
    // Told the job's end on the job thread, before pages following the job see it and before
    // the user is told; FileName is the PDF when it succeeded. A job whose OnEnd throws
    // counts as failed if it had succeeded.
    std::function<void(const TJobStatus& Status, const QString& FileName)> OnEnd;
};

// How much work a page can queue. A person scans one stack at a time; these bounds leave
// room for a busy office and none for a page that floods the queue. Pages the user has not
// trusted have bounds of their own, so they never take a place a trusted page or a local
// program needs.
struct TQueueLimits final {
    // Trusted pages, local programs and the tray's own scans.
    int MaxWaiting = 32;         // jobs waiting, all of these together
    int MaxWaitingPerOrigin = 8; // jobs waiting from one origin (a local program counts as one)
    // Pages not trusted: one job each, and a few in all, since new origins cost a page nothing
    // (subdomains); the job whose page the user is being asked about counts too, so a page's
    // place does not depend on whether its turn has come.
    int MaxWaitingUntrusted = 4;
    int MaxWaitingPerUntrustedOrigin = 1;
    // At most MaxQuestions consent questions within any QuestionWindow, counted as the commands
    // are queued; beyond that a page not trusted is refused at once, without one.
    int MaxQuestions = 3;
    std::chrono::milliseconds QuestionWindow = std::chrono::minutes(1);
    // Finished jobs are forgotten after this long, the oldest first beyond MaxFinished.
    std::chrono::seconds KeepFinished{600};
    int MaxFinished = 100;
    // Finished jobs of pages the user never let scan (refusals, mostly) are kept apart, the
    // oldest forgotten first beyond this, so they cannot push out the jobs others follow.
    int MaxFinishedUntrusted = 16;
    // What the scanners can do is searched for again once the list is this old.
    std::chrono::milliseconds ScannerListAge = std::chrono::minutes(5);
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
// Whatever a job, a device-list refresh or a caller's callback throws on the job thread is
// logged and ends at most that job (failed, with EInternalError's message): the thread goes
// on with the next item.
//
// Threads: construct and destroy on the GUI thread (or a test's); every other method may be
// called from any thread and returns at once.
class TScanQueue final : public IJobDirectory, public IScannerDirectory {
public:
    using TDevicesFactory = std::function<std::unique_ptr<IScanDevices>()>;

    TScanQueue(TJobServices Services, TDevicesFactory MakeDevices, IScanUi& Ui,
               TQueueLimits Limits = {});
    // Stop without a time limit.
    ~TScanQueue() override;
    TScanQueue(const TScanQueue&) = delete;
    TScanQueue& operator=(const TScanQueue&) = delete;

    // Queues a job unless its origin has reached its bound or its share of the queue (trusted
    // pages and local programs, or pages not trusted) is full. A page not trusted gets a job
    // that ends as refused at once, without a question, when the user refused it earlier in
    // this run, when nobody can be asked (no screen), or when too many questions came just
    // before; otherwise its job is in state consent from the start until the user answers, so
    // nothing it sees depends on other jobs.
    TEnqueued Enqueue(TScanRequest Request);
    // Cancels the running job ("Hætta við"); nothing when none runs or its document has
    // reached the web service.
    void CancelRunning();
    // The scanners as the job thread last saw them.
    QStringList LastScanners() const;
    // Asks the system for its scanners on the job thread, after the jobs queued before it;
    // Done gets them there.
    void RequestScanners(std::function<void(const QStringList& Scanners)> Done);
    // What the scanners can do, as last found; a list older than TQueueLimits::ScannerListAge
    // (or none) is searched for again on the job thread, after the jobs queued before, while
    // the caller goes on with what there is.
    std::vector<TScannerCapabilities> KnownScanners(bool& Searched) override;
    std::optional<TJobStatus> Status(const QString& JobId) const;
    std::optional<TJobStatus> Status(const QString& JobId, quint64 After,
                                     std::chrono::milliseconds Wait) override;
    TCancel Cancel(const QString& JobId) override;
    bool Busy() const override;
    // The user trusts the page at Origin to scan (an opaque origin never is).
    bool IsTrusted(const QString& Origin) const override;
    // The pages the user refused in this run, in order; forgetting one lets it ask again.
    QStringList RefusedOrigins() const;
    void ForgetRefusals(const QStringList& Origins);
    // Where documents the web service did not take are kept.
    const TKeptDocuments& KeptDocuments() const { return FKept; }

    // The start of the end, without waiting: no new jobs, whoever waits for a job's status is
    // answered now, the running job is asked to stop and the waiting ones will end as
    // cancelled.
    void BeginStop();
    // Ends the job thread (BeginStop, then the wait). True when the thread ended within Wait;
    // false when it is stuck in a device or network call, and then this object must outlive
    // the process (the caller ends the process without destroying it).
    bool Stop(std::chrono::milliseconds Wait);

private:
    struct TJobEntry;
    struct TOutcome;
    struct TItem {
        std::shared_ptr<TJobEntry> Job;                  // a job, or
        std::function<void(IScanDevices& Devices)> Task; // work on the devices
    };

    void ThreadMain(std::promise<void> Ended);
    // RunJob, and a failed end for a job that something unexpected ended.
    void RunJobGuarded(TScanJob& Job, TJobEntry& Entry);
    void RunJob(TScanJob& Job, TJobEntry& Entry);
    enum class TConsent {
        Allowed,
        Refused,          // by the user, now or earlier in this run
        NoScreen,         // nobody could answer: the program has no screen
        TooManyQuestions, // without a question: too many were asked just now
    };
    // Options: what the page asks of the job, which the question names.
    TConsent AllowOrigin(TJobEntry& Entry, const TScanOptions& Options, std::stop_token Stop);
    // What the page asks of its job, unless the user does not let pages choose (then the
    // status says its wishes were ignored).
    TScanOptions PageOptions(TJobEntry& Entry);
    // What the user is told at a job's end, after its status is final; holds up nothing.
    void TellUser(const TJobEntry& Entry, const TOutcome& Outcome);
    // Keeps a document the web service did not take where the next job leaves it, as well as
    // the disk allows, and says where in Outcome.
    void KeepUnsent(const QString& Document, TOutcome& Outcome) const;
    QString UnsentText(const TOutcome& Outcome) const;
    // "Reyna aftur" on the notice of the failed job Failed: its document in a new job.
    void Resend(const QString& FailedId, const TScanRequest& Failed, const QString& Document,
                int Pages);
    // Under FMutex: the user answered "Nei" to the page in this run.
    bool IsRefused(const QString& Origin) const;
    // Under FMutex: a consent question may be asked, and then it counts.
    bool MayAsk();
    // Under Lock, which it releases: the page's command ends refused as it arrives, with
    // Message (and LogNote after it in the log); nobody is asked and no box shows.
    TEnqueued RefuseAtOnce(std::unique_lock<std::mutex>& Lock,
                           const std::shared_ptr<TJobEntry>& Entry, const QString& Message,
                           const QString& LogNote = QString());
    void SetState(TJobEntry& Entry, TJobState State);
    // Under FMutex: the status changed.
    void Changed(TJobEntry& Entry);
    void Finish(TJobEntry& Entry, TJobState State, const QString& Message,
                TFailureReason Reason = TFailureReason::None);
    // Tells the job's caller (OnEnd) and then everyone else (Finish) how the job ended.
    void End(TJobEntry& Entry, TJobState State, QString Message,
             TFailureReason Reason = TFailureReason::None, const QString& FileName = QString());
    // OnEnd; false when it threw.
    bool TellCaller(const TJobEntry& Entry, const TJobStatus& Status, const QString& FileName);
    // Runs Work; false when it threw, which is logged as an error in Where.
    bool Guarded(const QString& Where, const std::function<void()>& Work) const;
    // Under FMutex: the job has ended, and is remembered with the others of its kind.
    void Remember(const TJobEntry& Entry);
    // Under FMutex.
    void ForgetOldJobs();
    QStringList RefreshScanners(IScanDevices& Devices);
    void Log(const QString& Text) const;

    TJobServices FServices;
    TKeptDocuments FKept;
    TDevicesFactory FMakeDevices;
    IScanUi& FUi;
    const TQueueLimits FLimits;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    // Told every change of a job's status.
    std::condition_variable FStatusChanged;
    std::deque<TItem> FItems;
    std::shared_ptr<TJobEntry> FRunning;
    std::stop_source FRunningStop;
    std::map<QString, std::shared_ptr<TJobEntry>> FJobs;
    // The ids of the finished jobs in FJobs in the order they ended: of trusted pages and local
    // programs, and of pages the user never let scan.
    std::deque<QString> FFinished;
    std::deque<QString> FFinishedUntrusted;
    // Origins the user answered "Nei" in this run.
    std::vector<QString> FRefusedOrigins;
    // When the consent questions within the last QuestionWindow were counted.
    std::deque<std::chrono::steady_clock::time_point> FQuestionTimes;
    QStringList FLastScanners;
    // What the scanners can do: the list, when it was made, and whether a search is queued.
    std::vector<TScannerCapabilities> FKnownScanners;
    std::optional<std::chrono::steady_clock::time_point> FScannersFound;
    bool FScannerSearchQueued = false;
    // Requested when the program ends: a search of the scanners under way stops.
    std::stop_source FEnding;
    bool FStopping = false;

    std::thread FThread;
    std::future<void> FThreadEnded;
    // Held by what the notices call back, which may outlive the queue: gone with it.
    std::shared_ptr<TScanQueue*> FAlive = std::make_shared<TScanQueue*>(this);
};

} // namespace vestla
