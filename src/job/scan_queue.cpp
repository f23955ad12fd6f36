// Jobs from every source in one queue, run one at a time on the job thread, and only for
// pages the user trusts.
#include "job/scan_queue.h"

#include "common/errors.h"
#include "common/exception_text.h"
#include "common/icelandic_number.h"
#include "common/on_exit.h"
#include "common/requester.h"
#include "common/shown_text.h"
#include "job/consent_question.h"
#include "job/internal_error.h"
#include "job/job_settings.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace vestla {

namespace {

// Long and random: a job's status is read by id, and another page must not guess it.
QString NewJobId() {
    quint32 Words[4];
    QRandomGenerator::system()->fillRange(Words);
    QString Id;
    for (const quint32 Word : Words)
        Id += QStringLiteral("%1").arg(Word, 8, 16, QLatin1Char('0'));
    return Id;
}

QString RefusedFor(const QString& Origin) {
    return QStringLiteral("Skönnun hafnað fyrir ") + ShownOrigin(Origin);
}

// Whenever a page the user said "Nei" to asks in this run.
QString UserRefusalMessage(const QString& Origin) {
    return RefusedFor(Origin) +
           QStringLiteral(": notandinn hafnaði beiðni síðunnar um að skanna. Hægt er að "
                          "fjarlægja höfnunina í stillingum VestlaRozedu; þá er spurt aftur við "
                          "næstu skönnun.");
}

QString NoScreenMessage(const QString& Origin) {
    return RefusedFor(Origin) + QStringLiteral(": forritið keyrir án skjás og getur ekki spurt "
                                               "notandann. Aðeins traustar vefsíður geta skannað.");
}

QString TooManyQuestionsMessage(const QString& Origin) {
    return RefusedFor(Origin) +
           QStringLiteral(": of margar vefsíður báðu um að fá að skanna á skömmum tíma. Reyndu "
                          "aftur eftir smástund.");
}

} // namespace

struct TScanQueue::TJobEntry {
    TScanRequest Request;
    // The last bytes of the document have gone to the web service: a cancel no longer changes
    // the job, which ends as the service answers. Guarded by the queue's mutex.
    bool Delivered = false;
    // Guarded by the queue's mutex:
    TJobStatus Status;
    // From a page the user has not let scan: it waits and is remembered within the bounds of
    // such pages. Set when queued; cleared once the page may scan.
    bool Untrusted = false;
    // Its consent question was counted when it was queued.
    bool QuestionCounted = false;
};

TScanQueue::TScanQueue(TJobServices Services, TDevicesFactory MakeDevices, IScanUi& Ui,
                       TQueueLimits Limits)
    : FServices(std::move(Services)),
      FKept(KeptDocumentsFolder(FServices.AppFolder), FServices.Log),
      FMakeDevices(std::move(MakeDevices)), FUi(Ui), FLimits(Limits) {
    std::promise<void> Ended;
    FThreadEnded = Ended.get_future();
    FThread =
        std::thread([this, Ended = std::move(Ended)]() mutable { ThreadMain(std::move(Ended)); });
}

TScanQueue::~TScanQueue() {
    Stop(std::chrono::milliseconds::max());
}

void TScanQueue::Log(const QString& Text) const {
    FServices.Log->Debug(Text, LogTag::Scan);
}

bool TScanQueue::IsTrusted(const QString& Origin) const {
    return Origin != OpaqueOrigin && FServices.Prefs->IsTrustedOrigin(Origin);
}

TEnqueued TScanQueue::Enqueue(TScanRequest Request) {
    auto Entry = std::make_shared<TJobEntry>();
    Entry->Status.Id = NewJobId();
    Entry->Status.Origin = Request.Origin;
    Entry->Status.Queued = QDateTime::currentDateTime();
    const QString Origin = Request.Origin;
    Entry->Request = std::move(Request);
    // A document sent again was made with the page's leave, and the user asked to send it.
    Entry->Untrusted = Entry->Request.Kind != TScanRequest::TKind::Resend &&
                       !IsLocalProgram(Origin) && !IsTrusted(Origin);
    const bool Asks = Entry->Untrusted && Entry->Request.Kind == TScanRequest::TKind::Command;
    // Decided as the command arrives, so that nothing about the job changes at its turn.
    Entry->Status.OptionsIgnored = Entry->Request.Kind == TScanRequest::TKind::Command &&
                                   Entry->Request.Options.Any() &&
                                   !FServices.Prefs->GetAllowPageOptions();

    std::unique_lock Lock(FMutex);
    ForgetOldJobs();
    if (FStopping)
        return {};
    // What becomes of a page not trusted is settled now, never by whether another job runs,
    // so its job's states tell it nothing of the others.
    if (Asks && IsRefused(Origin))
        // Asked once in this run; a page must not be able to ask again and again.
        return RefuseAtOnce(Lock, Entry, UserRefusalMessage(Origin),
                            QStringLiteral(" (svarið Nei fyrr í þessari keyrslu)"));
    if (Asks && !FUi.CanAsk())
        return RefuseAtOnce(Lock, Entry, NoScreenMessage(Origin));
    // Each kind of page counts in its own share of the queue; a page not trusted whose job
    // waits for the user's answer counts there until it has its leave.
    const bool Untrusted = Entry->Untrusted;
    int Waiting = 0;
    int FromOrigin = 0;
    const auto Count = [&](const TJobEntry& Job) {
        if (Job.Untrusted != Untrusted)
            return;
        ++Waiting;
        if (Job.Request.Origin == Origin)
            ++FromOrigin;
    };
    for (const TItem& Item : FItems)
        if (Item.Job)
            Count(*Item.Job);
    if (FRunning && FRunning->Untrusted)
        Count(*FRunning);
    if (Waiting >= (Untrusted ? FLimits.MaxWaitingUntrusted : FLimits.MaxWaiting) ||
        FromOrigin >=
            (Untrusted ? FLimits.MaxWaitingPerUntrustedOrigin : FLimits.MaxWaitingPerOrigin)) {
        Lock.unlock();
        Log((Untrusted ? QStringLiteral("Biðröð síðna sem ekki er treyst er full: ")
                       : QStringLiteral("Biðröð full: ")) +
            QStringLiteral("skipun frá \"%1\" hafnað (%2 bíða, %3 frá sömu síðu)")
                .arg(Origin, QString::number(Waiting), QString::number(FromOrigin)));
        return {};
    }
    // New origins cost a page nothing: the user is asked only so often, whoever asks. The
    // question is counted when its job is queued.
    if (Asks && !MayAsk())
        return RefuseAtOnce(Lock, Entry, TooManyQuestionsMessage(Origin));
    if (Asks) {
        // Its state until the user has answered, however long it waits for its turn.
        Entry->QuestionCounted = true;
        Entry->Status.State = TJobState::Consent;
        Entry->Status.Revision = 1;
    }
    FJobs.emplace(Entry->Status.Id, Entry);
    FItems.push_back({Entry, {}});
    Lock.unlock();
    FWake.notify_one();
    return {true, Entry->Status.Id};
}

TEnqueued TScanQueue::RefuseAtOnce(std::unique_lock<std::mutex>& Lock,
                                   const std::shared_ptr<TJobEntry>& Entry, const QString& Message,
                                   const QString& LogNote) {
    Entry->Untrusted = true;
    Entry->Status.Stage = TJobState::Consent;
    Entry->Status.State = TJobState::Refused;
    Entry->Status.Message = Message;
    Entry->Status.Ended = Entry->Status.Queued;
    Entry->Status.Revision = 1;
    FJobs.emplace(Entry->Status.Id, Entry);
    Remember(*Entry);
    Lock.unlock();
    Log(Message + LogNote);
    TellCaller(*Entry, Entry->Status, QString());
    return {true, Entry->Status.Id};
}

void TScanQueue::CancelRunning() {
    std::lock_guard Lock(FMutex);
    if (FRunning && !FRunning->Delivered)
        FRunningStop.request_stop();
}

bool TScanQueue::IsRefused(const QString& Origin) const {
    return std::find(FRefusedOrigins.begin(), FRefusedOrigins.end(), Origin) !=
           FRefusedOrigins.end();
}

QStringList TScanQueue::RefusedOrigins() const {
    std::lock_guard Lock(FMutex);
    return QStringList(FRefusedOrigins.begin(), FRefusedOrigins.end());
}

void TScanQueue::ForgetRefusals(const QStringList& Origins) {
    {
        std::lock_guard Lock(FMutex);
        std::erase_if(FRefusedOrigins,
                      [&](const QString& Origin) { return Origins.contains(Origin); });
    }
    for (const QString& Origin : Origins)
        Log(QStringLiteral("Höfnun fjarlægð: spurt aftur næst þegar %1 vill skanna").arg(Origin));
}

QStringList TScanQueue::LastScanners() const {
    std::lock_guard Lock(FMutex);
    return FLastScanners;
}

void TScanQueue::RequestScanners(std::function<void(const QStringList& Scanners)> Done) {
    {
        std::lock_guard Lock(FMutex);
        if (FStopping)
            return;
        FItems.push_back({nullptr, [this, Done = std::move(Done)](IScanDevices& Devices) {
                              Done(RefreshScanners(Devices));
                          }});
    }
    FWake.notify_one();
}

std::vector<TScannerCapabilities> TScanQueue::KnownScanners(bool& Searched) {
    std::vector<TScannerCapabilities> Known;
    {
        std::lock_guard Lock(FMutex);
        Searched = FScannersFound.has_value();
        Known = FKnownScanners;
        const bool Old = !FScannersFound || std::chrono::steady_clock::now() - *FScannersFound >
                                                FLimits.ScannerListAge;
        if (!Old || FScannerSearchQueued || FStopping)
            return Known;
        FScannerSearchQueued = true;
        FItems.push_back({nullptr, [this](IScanDevices& Devices) {
                              // However the search ends, a later request may ask again.
                              const TOnExit Done([this] {
                                  std::lock_guard Lock(FMutex);
                                  FScannerSearchQueued = false;
                              });
                              RefreshScanners(Devices);
                              std::vector<TScannerCapabilities> Found =
                                  Devices.Capabilities(FEnding.get_token());
                              Log(QStringLiteral("Getu skanna leitað: %1 fundust")
                                      .arg(Found.size()));
                              std::lock_guard Lock(FMutex);
                              FKnownScanners = std::move(Found);
                              FScannersFound = std::chrono::steady_clock::now();
                          }});
    }
    FWake.notify_one();
    return Known;
}

std::optional<TJobStatus> TScanQueue::Status(const QString& JobId) const {
    std::lock_guard Lock(FMutex);
    const auto Found = FJobs.find(JobId);
    if (Found == FJobs.end())
        return std::nullopt;
    return Found->second->Status;
}

std::optional<TJobStatus> TScanQueue::Status(const QString& JobId, quint64 After,
                                             std::chrono::milliseconds Wait) {
    std::unique_lock Lock(FMutex);
    const auto Found = FJobs.find(JobId);
    if (Found == FJobs.end())
        return std::nullopt;
    // Kept alive while waiting, even if the job is forgotten meanwhile.
    const std::shared_ptr<TJobEntry> Entry = Found->second;
    FStatusChanged.wait_for(Lock, Wait, [&] {
        return Entry->Status.Revision > After || IsFinal(Entry->Status.State) || FStopping;
    });
    return Entry->Status;
}

IJobDirectory::TCancel TScanQueue::Cancel(const QString& JobId) {
    std::shared_ptr<TJobEntry> Waiting;
    {
        std::lock_guard Lock(FMutex);
        const auto Found = FJobs.find(JobId);
        if (Found == FJobs.end() || IsFinal(Found->second->Status.State))
            return TCancel::Unknown;
        if (Found->second->Delivered)
            return TCancel::Delivered;
        if (FRunning == Found->second) {
            FRunningStop.request_stop();
            return TCancel::Cancelled;
        }
        const auto Item = std::find_if(FItems.begin(), FItems.end(), [&](const TItem& Item) {
            return Item.Job == Found->second;
        });
        if (Item == FItems.end())
            return TCancel::Unknown;
        Waiting = Item->Job;
        FItems.erase(Item);
    }
    Log(QStringLiteral("Hætt við skönnun sem beið"));
    End(*Waiting, TJobState::Cancelled, EJobCancelled().Message());
    return TCancel::Cancelled;
}

bool TScanQueue::Busy() const {
    std::lock_guard Lock(FMutex);
    return FRunning || std::any_of(FItems.begin(), FItems.end(),
                                   [](const TItem& Item) { return Item.Job != nullptr; });
}

void TScanQueue::BeginStop() {
    {
        std::lock_guard Lock(FMutex);
        FStopping = true;
        if (FRunning)
            FRunningStop.request_stop();
    }
    FEnding.request_stop();
    FWake.notify_one();
    FStatusChanged.notify_all();
}

bool TScanQueue::Stop(std::chrono::milliseconds Wait) {
    BeginStop();
    if (!FThread.joinable())
        return true;
    if (Wait != std::chrono::milliseconds::max() &&
        FThreadEnded.wait_for(Wait) != std::future_status::ready)
        return false;
    FThread.join();
    return true;
}

void TScanQueue::Remember(const TJobEntry& Entry) {
    (Entry.Untrusted ? FFinishedUntrusted : FFinished).push_back(Entry.Status.Id);
}

void TScanQueue::ForgetOldJobs() {
    const QDateTime Oldest =
        QDateTime::currentDateTime().addSecs(-qint64(FLimits.KeepFinished.count()));
    const auto Forget = [&](std::deque<QString>& Finished, int Keep) {
        while (!Finished.empty()) {
            const auto Found = FJobs.find(Finished.front());
            if (Found != FJobs.end() && Finished.size() <= size_t(Keep) &&
                Found->second->Status.Ended >= Oldest)
                return;
            if (Found != FJobs.end())
                FJobs.erase(Found);
            Finished.pop_front();
        }
    };
    Forget(FFinished, FLimits.MaxFinished);
    Forget(FFinishedUntrusted, FLimits.MaxFinishedUntrusted);
}

QStringList TScanQueue::RefreshScanners(IScanDevices& Devices) {
    try {
        Devices.RefreshDevices();
    } catch (const std::exception& Error) {
        Log(QStringLiteral("Villa við að lesa lista tækja: ") +
            DescribeException(std::current_exception()));
    }
    const QStringList Scanners = Devices.ScannerNames();
    std::lock_guard Lock(FMutex);
    FLastScanners = Scanners;
    return Scanners;
}

void TScanQueue::Changed(TJobEntry& Entry) {
    ++Entry.Status.Revision;
    FStatusChanged.notify_all();
}

void TScanQueue::SetState(TJobEntry& Entry, TJobState State) {
    std::lock_guard Lock(FMutex);
    if (Entry.Status.State == State)
        return;
    Entry.Status.State = State;
    Changed(Entry);
}

void TScanQueue::Finish(TJobEntry& Entry, TJobState State, const QString& Message,
                        TFailureReason Reason) {
    std::lock_guard Lock(FMutex);
    const bool Ended = IsFinal(Entry.Status.State);
    Entry.Status.Stage = Entry.Status.State;
    Entry.Status.State = State;
    Entry.Status.Message = Message;
    Entry.Status.Reason = Reason;
    Entry.Status.Ended = QDateTime::currentDateTime();
    Changed(Entry);
    if (!Ended)
        Remember(Entry);
}

void TScanQueue::End(TJobEntry& Entry, TJobState State, QString Message, TFailureReason Reason,
                     const QString& FileName) {
    TJobStatus Ending;
    {
        std::lock_guard Lock(FMutex);
        Ending = Entry.Status;
    }
    Ending.Stage = Ending.State;
    Ending.State = State;
    Ending.Message = Message;
    Ending.Reason = Reason;
    Ending.Ended = QDateTime::currentDateTime();
    // A result its caller could not take is no success.
    if (!TellCaller(Entry, Ending, FileName) && State == TJobState::Done) {
        const EInternalError Failure;
        State = TJobState::Failed;
        Message = Failure.Message();
        Reason = Failure.Reason();
    }
    Finish(Entry, State, Message, Reason);
}

bool TScanQueue::TellCaller(const TJobEntry& Entry, const TJobStatus& Status,
                            const QString& FileName) {
    return !Entry.Request.OnEnd || Guarded(QStringLiteral("tilkynningu um lok skönnunar"),
                                           [&] { Entry.Request.OnEnd(Status, FileName); });
}

bool TScanQueue::Guarded(const QString& Where, const std::function<void()>& Work) const {
    try {
        Work();
        return true;
    } catch (...) {
        FServices.Log->Error(QStringLiteral("Óvænt villa í %1: %2")
                                 .arg(Where, DescribeException(std::current_exception())),
                             LogTag::Scan);
    }
    return false;
}

void TScanQueue::RunJobGuarded(TScanJob& Job, TJobEntry& Entry) {
    if (Guarded(QStringLiteral("skönnun"), [&] { RunJob(Job, Entry); }))
        return;
    Job.OnStep = nullptr;
    Job.OnApplied = nullptr;
    std::stop_token Stop;
    {
        std::lock_guard Lock(FMutex);
        if (IsFinal(Entry.Status.State))
            return;
        Stop = FRunningStop.get_token();
    }
    const EInternalError Failure;
    End(Entry, TJobState::Failed, Failure.Message(), Failure.Reason());
    Guarded(QStringLiteral("villuboðum"), [&] {
        FUi.ShowNotice({.Kind = TMessageKind::Error, .Text = Failure.Message()}, LogTag::Scan);
    });
}

void TScanQueue::ThreadMain(std::promise<void> Ended) {
    {
        std::unique_ptr<IScanDevices> Devices = FMakeDevices();
        TScanJob Job(FServices, *Devices, FUi);
        // The windows that list scanners have a list from the start.
        Guarded(QStringLiteral("lestri tækjalista"), [&] { RefreshScanners(*Devices); });
        for (;;) {
            TItem Item;
            {
                std::unique_lock Lock(FMutex);
                FWake.wait(Lock, [this] { return FStopping || !FItems.empty(); });
                if (FStopping)
                    break;
                Item = std::move(FItems.front());
                FItems.pop_front();
                if (Item.Job) {
                    FRunning = Item.Job;
                    FRunningStop = std::stop_source();
                    // A job waiting for the user's answer looks the same before its turn and
                    // after: it starts once it has the page's leave.
                    if (!Item.Job->QuestionCounted) {
                        Item.Job->Status.Started = QDateTime::currentDateTime();
                        Changed(*Item.Job);
                    }
                }
            }
            if (Item.Task) {
                Guarded(QStringLiteral("uppfærslu tækjalista"), [&] { Item.Task(*Devices); });
                continue;
            }
            RunJobGuarded(Job, *Item.Job);
            // The job looked at the scanners; the list follows what it saw.
            Guarded(QStringLiteral("lestri tækjalista"), [&] {
                const QStringList Scanners = Devices->ScannerNames();
                std::lock_guard Lock(FMutex);
                FLastScanners = Scanners;
            });
            std::lock_guard Lock(FMutex);
            FRunning.reset();
        }
        // Jobs that never ran end as cancelled; their pages learn of it.
        std::deque<TItem> Left;
        {
            std::lock_guard Lock(FMutex);
            Left.swap(FItems);
        }
        for (TItem& Item : Left) {
            if (!Item.Job)
                continue;
            End(*Item.Job, TJobState::Cancelled, EJobCancelled().Message());
        }
    }
    // The devices (and SANE with them) are gone: the thread has let go of everything.
    Ended.set_value();
}

bool TScanQueue::MayAsk() {
    const auto Now = std::chrono::steady_clock::now();
    while (!FQuestionTimes.empty() && Now - FQuestionTimes.front() >= FLimits.QuestionWindow)
        FQuestionTimes.pop_front();
    if (FQuestionTimes.size() >= size_t(FLimits.MaxQuestions))
        return false;
    FQuestionTimes.push_back(Now);
    return true;
}

TScanOptions TScanQueue::PageOptions(TJobEntry& Entry) {
    const TScanOptions& Asked = Entry.Request.Options;
    {
        std::lock_guard Lock(FMutex);
        if (!Entry.Status.OptionsIgnored)
            return Asked;
    }
    Log(QStringLiteral("Vefsíðan bað um eigin stillingar (%1) en notandinn leyfir vefsíðum "
                       "ekki að velja þær: stillingar notandans notaðar")
            .arg(ScanOptionsText(Asked)));
    return {};
}

TScanQueue::TConsent TScanQueue::AllowOrigin(TJobEntry& Entry, const TScanOptions& Options,
                                             std::stop_token Stop) {
    const QString& Origin = Entry.Request.Origin;
    if (IsLocalProgram(Origin))
        return TConsent::Allowed;
    const bool Opaque = Origin == OpaqueOrigin;
    if (!Opaque && IsTrusted(Origin))
        return TConsent::Allowed;
    {
        std::lock_guard Lock(FMutex);
        if (IsRefused(Origin))
            return TConsent::Refused;
        // Counted when queued; a page the user stopped trusting since counts now.
        if (!Entry.QuestionCounted && !MayAsk())
            return TConsent::TooManyQuestions;
    }
    SetState(Entry, TJobState::Consent);
    if (Opaque)
        Log(QStringLiteral("Síða án uppruna (null) vill skanna: spurt í hvert sinn, "
                           "já-svar er aldrei geymt"));
    const bool Allowed =
        FUi.Ask(ConsentTitle(),
                ConsentQuestion(Origin, Entry.Request.Url, Opaque, ScanOptionsText(Options)),
                LogTag::Scan, Stop);
    // A box the stop closed, or a person's answer that came with the stop, decides nothing.
    if (Stop.stop_requested())
        throw EJobCancelled();
    if (!Allowed) {
        // Without a screen the question only went to the log: nobody refused anything.
        if (!FUi.CanAsk())
            return TConsent::NoScreen;
        std::lock_guard Lock(FMutex);
        if (!IsRefused(Origin))
            FRefusedOrigins.push_back(Origin);
        return TConsent::Refused;
    }
    if (!Opaque) {
        FServices.Prefs->AddTrustedOrigin(Origin);
        // Kept at once: the trust is the user's answer, not a pending edit.
        FServices.Prefs->Save();
    }
    return TConsent::Allowed;
}

// How a job ended, and what its end leaves for the user.
struct TScanQueue::TOutcome {
    TJobState Final = TJobState::Done;
    // What the user reads, and what the page reads instead when that names what only the
    // user may see (EVestlaError::PageMessage).
    QString Message;
    std::optional<QString> PageMessage;
    TFailureReason Reason = TFailureReason::None;
    // The PDF of a job that succeeded.
    QString FileName;
    // The document the web service did not take, kept for the user; and whether sending it
    // again may help (the transfer failed, not what was to be sent).
    QString Unsent;
    bool MayRetry = false;
    // Where Unsent is: with the kept documents; set aside in the scan folder when those could
    // not take it (a full disk); or where the job left it, which the next job empties.
    enum class TPlace { Kept, SetAside, ScanFolder } UnsentPlace = TPlace::Kept;
    int Pages = 0;
    // The user ended the job by choosing nothing: no box.
    bool Quiet = false;
};

void TScanQueue::RunJob(TScanJob& Job, TJobEntry& Entry) {
    const TScanRequest& Request = Entry.Request;
    std::stop_token Stop;
    {
        std::lock_guard Lock(FMutex);
        Stop = FRunningStop.get_token();
    }
    Job.OnApplied = [this, &Entry](const TAppliedOptions& Applied) {
        std::lock_guard Lock(FMutex);
        Entry.Status.Applied = Applied;
        Changed(Entry);
    };
    Job.OnStep = [this, &Entry](TJobPhase Phase, int Pages) {
        std::lock_guard Lock(FMutex);
        switch (Phase) {
        case TJobPhase::ChoosingSource:
            Entry.Status.State = TJobState::ChoosingSource;
            break;
        case TJobPhase::Scanning:
            Entry.Status.State = TJobState::Scanning;
            break;
        case TJobPhase::Reviewing:
            Entry.Status.State = TJobState::Reviewing;
            break;
        case TJobPhase::Uploading:
            Entry.Status.State = TJobState::Uploading;
            break;
        case TJobPhase::Delivered:
            // Against the page's cancel, under the lock it takes: the document goes unless
            // the stop came first.
            Entry.Delivered = !FRunningStop.stop_requested();
            return;
        }
        Entry.Status.Pages = Pages;
        Changed(Entry);
    };
    Guarded(QStringLiteral("eyðingu gamalla skjala"), [this] { FKept.ForgetOld(); });

    FUi.SetJobRunning(true);
    const TOnExit NotRunning([this] { FUi.SetJobRunning(false); });
    TOutcome Outcome;
    try {
        const TScanOptions Options =
            Request.Kind == TScanRequest::TKind::Command ? PageOptions(Entry) : TScanOptions();
        const TConsent Consent = Request.Kind == TScanRequest::TKind::Command
                                     ? AllowOrigin(Entry, Options, Stop)
                                     : TConsent::Allowed;
        if (Consent == TConsent::Allowed) {
            // The page may scan now: its job is remembered with those of trusted pages.
            std::lock_guard Lock(FMutex);
            Entry.Untrusted = false;
            if (!Entry.Status.Started.isValid()) {
                Entry.Status.Started = QDateTime::currentDateTime();
                Changed(Entry);
            }
        }
        // No box after a refusal: the user has just answered, and a page must not be able to
        // put one on the screen.
        if (Consent == TConsent::TooManyQuestions) {
            Outcome.Final = TJobState::Refused;
            Outcome.Message = TooManyQuestionsMessage(Request.Origin);
            Log(Outcome.Message);
        } else if (Consent == TConsent::NoScreen) {
            Outcome.Final = TJobState::Refused;
            Outcome.Message = NoScreenMessage(Request.Origin);
            Log(Outcome.Message);
        } else if (Consent != TConsent::Allowed) {
            Outcome.Final = TJobState::Refused;
            Outcome.Message = UserRefusalMessage(Request.Origin);
            Log(Outcome.Message);
        } else {
            switch (Request.Kind) {
            case TScanRequest::TKind::Command:
                Outcome.FileName =
                    Job.Scan(Request.Url, Request.Token, Request.SessionId, Stop, Options);
                break;
            case TScanRequest::TKind::Resend:
                Job.Resend(Request.Document, Request.Pages, Request.Url, Request.Token,
                           Request.SessionId, Stop);
                Outcome.FileName = Request.Document;
                break;
            case TScanRequest::TKind::TrayTest:
            case TScanRequest::TKind::Plain:
                Outcome.FileName = Request.ImportFiles.isEmpty()
                                       ? Job.Scan(QString(), QString(), QString(), Stop)
                                       : Job.ImportFiles(Request.ImportFiles, Stop);
                break;
            }
        }
    } catch (const EJobCancelled& Cancelled) {
        Outcome.Final = TJobState::Cancelled;
        Outcome.Message = Cancelled.Message();
        Log(Outcome.Message);
    } catch (const EVestlaError& Error) {
        Outcome.Final = TJobState::Failed;
        Outcome.Message = Error.Message();
        Outcome.PageMessage = Error.PageMessage();
        Outcome.Reason = Error.Reason();
        Outcome.Quiet = dynamic_cast<const ENothingChosen*>(&Error) != nullptr;
    } catch (const std::exception& Error) {
        Outcome.Final = TJobState::Failed;
        Outcome.Message = DescribeException(std::current_exception());
        // Whatever a library says may name anything: the page gets the program's own words.
        Outcome.PageMessage = EInternalError().Message();
    }
    Job.OnStep = nullptr;
    Job.OnApplied = nullptr;
    {
        std::lock_guard Lock(FMutex);
        if (Outcome.Final == TJobState::Failed && Outcome.Reason == TFailureReason::None)
            Outcome.Reason = Entry.Status.State == TJobState::Uploading
                                 ? TFailureReason::UploadFailed
                                 : TFailureReason::ScanFailed;
        Entry.Status.Pages = Job.PageCount;
        Entry.Status.UploadStatus = Job.UploadStatus;
        Entry.Status.UploadError = Job.UploadError;
        Changed(Entry);
    }
    Outcome.Pages = Job.PageCount;
    if (Outcome.Final == TJobState::Failed && !Job.UnsentFile.isEmpty()) {
        KeepUnsent(Job.UnsentFile, Outcome);
        Outcome.MayRetry = Job.UploadError != TUploadError::None;
    } else if (Outcome.Final == TJobState::Cancelled &&
               Request.Kind == TScanRequest::TKind::Resend) {
        Outcome.Unsent = Request.Document;
        if (QFileInfo(Request.Document).absolutePath() !=
            QFileInfo(FKept.Folder()).absoluteFilePath())
            Outcome.UnsentPlace = TOutcome::TPlace::SetAside;
        Outcome.MayRetry = true;
    }
    if (Outcome.Final == TJobState::Done && Request.Kind == TScanRequest::TKind::TrayTest &&
        QFileInfo::exists(Outcome.FileName)) {
        // Out of the scan folder, which the next job empties, while the user looks at it.
        if (const QString Kept = FKept.Keep(Outcome.FileName); !Kept.isEmpty())
            Outcome.FileName = Kept;
    }
    End(Entry, Outcome.Final, Outcome.PageMessage.value_or(Outcome.Message), Outcome.Reason,
        Outcome.Final == TJobState::Done ? Outcome.FileName : QString());
    // A caller that could not take the result fails the job for the page; the user is told
    // what the job did.
    TellUser(Entry, Outcome);
}

void TScanQueue::KeepUnsent(const QString& Document, TOutcome& Outcome) const {
    using TPlace = TOutcome::TPlace;
    Outcome.Unsent = FKept.Keep(Document);
    Outcome.UnsentPlace = TPlace::Kept;
    if (Outcome.Unsent.isEmpty()) {
        Outcome.Unsent = TKeptDocuments::SetAside(*FServices.Log, Document);
        Outcome.UnsentPlace = TPlace::SetAside;
    }
    if (Outcome.Unsent.isEmpty()) {
        Outcome.Unsent = Document;
        Outcome.UnsentPlace = TPlace::ScanFolder;
    }
}

// Where a document the web service did not take is, and for how long, for the user.
QString TScanQueue::UnsentText(const TOutcome& Outcome) const {
    switch (Outcome.UnsentPlace) {
    case TOutcome::TPlace::Kept:
        return QStringLiteral("Skannaða skjalið týndist ekki: það er geymt í %1 daga í "
                              "möppunni %2.")
            .arg(std::chrono::duration_cast<std::chrono::days>(FKept.KeepFor()).count())
            .arg(FKept.Folder());
    case TOutcome::TPlace::SetAside:
        return QStringLiteral(
                   "Skannaða skjalið týndist ekki, en ekki tókst að geyma það í möppunni "
                   "%1 (diskurinn gæti verið fullur). Það er í bráðabirgðamöppu: %2. "
                   "Veldu „Vista afrit…“ til að vista það annars staðar.")
            .arg(FKept.Folder(), Outcome.Unsent);
    case TOutcome::TPlace::ScanFolder:
        break;
    }
    return QStringLiteral("Ekki tókst að geyma skannaða skjalið (diskurinn gæti verið fullur). "
                          "Það er enn hér: %1, en næsta skönnun eyðir því. Veldu „Vista afrit…“ "
                          "til að vista það annars staðar.")
        .arg(Outcome.Unsent);
}

void TScanQueue::TellUser(const TJobEntry& Entry, const TOutcome& Outcome) {
    const TScanRequest& Request = Entry.Request;
    const auto Show = [this](TNotice Notice) {
        FUi.ShowNotice(std::move(Notice), LogTag::Scan);
    };
    // A document sent again whose sending the user stopped is still theirs.
    const bool Stopped =
        Outcome.Final == TJobState::Cancelled && Request.Kind == TScanRequest::TKind::Resend;
    if ((Outcome.Final == TJobState::Failed || Stopped) && !Outcome.Unsent.isEmpty()) {
        TNotice Notice{
            .Kind = TMessageKind::Error,
            .Text = Outcome.Message + QStringLiteral("\n\n") + UnsentText(Outcome),
            .Document = Outcome.Unsent,
        };
        if (Outcome.MayRetry) {
            Notice.Text += QStringLiteral(" Veldu „Reyna aftur“ til að senda það aftur.");
            Notice.Retry = [Alive = std::weak_ptr<TScanQueue*>(FAlive), Id = Entry.Status.Id,
                            Request, Document = Outcome.Unsent, Pages = Outcome.Pages] {
                if (const auto Queue = Alive.lock())
                    (*Queue)->Resend(Id, Request, Document, Pages);
            };
        }
        Show(std::move(Notice));
        return;
    }
    switch (Outcome.Final) {
    case TJobState::Failed:
        if (!Outcome.Quiet)
            Show({.Kind = TMessageKind::Error, .Text = Outcome.Message});
        return;
    case TJobState::Done:
        break;
    default:
        // A refusal the user just gave, or a cancel the user asked for: nothing to tell.
        return;
    }
    if (Request.Kind == TScanRequest::TKind::TrayTest) {
        if (Outcome.FileName.isEmpty())
            Show({.Text = QStringLiteral("Vuvedor kláraði ekki")});
        else if (!QFileInfo::exists(Outcome.FileName))
            Show({.Text = QStringLiteral("Fann ekki skrá: ") + Outcome.FileName});
        else
            Show({.Text = QStringLiteral("Prófunarskönnun lokið: %1 %2.")
                              .arg(Outcome.Pages)
                              .arg(TakesSingular(Outcome.Pages) ? QStringLiteral("síða")
                                                                : QStringLiteral("síður")),
                  .Document = Outcome.FileName,
                  .OpenDocument = true,
                  .Dismissed = [Log = FServices.Log, Kept = Outcome.FileName] {
                      TKeptDocuments::Remove(*Log, Kept);
                  }});
        return;
    }
    if (Request.Kind == TScanRequest::TKind::Resend)
        Guarded(QStringLiteral("eyðingu sends skjals"),
                [&] { TKeptDocuments::Remove(*FServices.Log, Request.Document); });
    if ((Request.Kind == TScanRequest::TKind::Command ||
         Request.Kind == TScanRequest::TKind::Resend) &&
        FServices.Prefs->GetShowConfirmDialog())
        Show({.Text = QStringLiteral("Búið að skanna og senda skrána inn í Vestla.")});
}

void TScanQueue::Resend(const QString& FailedId, const TScanRequest& Failed,
                        const QString& Document, int Pages) {
    TScanRequest Request;
    Request.Kind = TScanRequest::TKind::Resend;
    Request.Document = Document;
    Request.Pages = Pages;
    Request.Url = Failed.Url;
    Request.Token = Failed.Token;
    Request.SessionId = Failed.SessionId;
    Request.Origin = Failed.Origin;
    const TEnqueued Enqueued = Enqueue(std::move(Request));
    if (!Enqueued.Queued) {
        FUi.ShowNotice({.Kind = TMessageKind::Error,
                        .Text = QStringLiteral("Ekki tókst að setja sendinguna í biðröð: of "
                                               "margar skannanir bíða. Skjalið er enn geymt: %1")
                                    .arg(Document),
                        .Document = Document},
                       LogTag::Scan);
        return;
    }
    Log(QStringLiteral("Skjal sent aftur í verki ") + Enqueued.JobId);
    std::lock_guard Lock(FMutex);
    // The page that follows the failed job learns where its document went.
    if (const auto Found = FJobs.find(FailedId); Found != FJobs.end()) {
        Found->second->Status.RetriedAs = Enqueued.JobId;
        Changed(*Found->second);
    }
}

} // namespace vestla
