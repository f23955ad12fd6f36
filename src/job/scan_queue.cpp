// Jobs from every source in one queue, run one at a time on the job thread, and only for
// pages the user trusts.
#include "job/scan_queue.h"

#include "common/errors.h"
#include "common/exception_text.h"
#include "common/on_exit.h"
#include "job/internal_error.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace vestla {

namespace {

// Sandboxed frames and local files all share this origin; trusting it would trust them all.
const QString OpaqueOrigin = QStringLiteral("null");

// Long and random: a job's status is read by id, and another page must not guess it.
QString NewJobId() {
    quint32 Words[4];
    QRandomGenerator::system()->fillRange(Words);
    QString Id;
    for (const quint32 Word : Words)
        Id += QStringLiteral("%1").arg(Word, 8, 16, QLatin1Char('0'));
    return Id;
}

QString RefusalMessage(const QString& Origin) {
    return QStringLiteral("Skönnun hafnað fyrir ") + Origin;
}

} // namespace

struct TScanQueue::TJobEntry {
    TScanRequest Request;
    // Guarded by the queue's mutex:
    TJobStatus Status;
    // From a page the user has not let scan: it waits and is remembered within the bounds of
    // such pages. Set when queued; cleared once the page may scan.
    bool Untrusted = false;
};

TScanQueue::TScanQueue(TJobServices Services, TDevicesFactory MakeDevices, IScanUi& Ui,
                       TQueueLimits Limits)
    : FServices(std::move(Services)), FMakeDevices(std::move(MakeDevices)), FUi(Ui),
      FLimits(Limits) {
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
    Entry->Untrusted = !Origin.isEmpty() && !IsTrusted(Origin);

    std::unique_lock Lock(FMutex);
    ForgetOldJobs();
    if (FStopping)
        return {};
    if (Entry->Request.Kind == TScanRequest::TKind::Command && FRefusedOrigins.count(Origin)) {
        // Asked once in this run; a page must not be able to ask again and again.
        const QString Refused = RefusalMessage(Origin);
        Entry->Untrusted = true;
        Entry->Status.State = TJobState::Refused;
        Entry->Status.Message = Refused;
        Entry->Status.Ended = Entry->Status.Queued;
        Entry->Status.Revision = 1;
        FJobs.emplace(Entry->Status.Id, Entry);
        Remember(*Entry);
        Lock.unlock();
        Log(Refused + QStringLiteral(" (svarið Nei fyrr í þessari keyrslu)"));
        TellCaller(*Entry, Entry->Status, QString());
        return {true, Entry->Status.Id};
    }
    // Each kind of page counts in its own share of the queue.
    const bool Untrusted = Entry->Untrusted;
    int Waiting = 0;
    int FromOrigin = 0;
    for (const TItem& Item : FItems) {
        if (!Item.Job || Item.Job->Untrusted != Untrusted)
            continue;
        ++Waiting;
        if (Item.Job->Request.Origin == Origin)
            ++FromOrigin;
    }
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
    FJobs.emplace(Entry->Status.Id, Entry);
    FItems.push_back({Entry, {}});
    Lock.unlock();
    FWake.notify_one();
    return {true, Entry->Status.Id};
}

void TScanQueue::CancelRunning() {
    std::lock_guard Lock(FMutex);
    if (FRunning)
        FRunningStop.request_stop();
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

bool TScanQueue::Cancel(const QString& JobId) {
    std::shared_ptr<TJobEntry> Waiting;
    {
        std::lock_guard Lock(FMutex);
        const auto Found = FJobs.find(JobId);
        if (Found == FJobs.end() || IsFinal(Found->second->Status.State))
            return false;
        if (FRunning == Found->second) {
            FRunningStop.request_stop();
            return true;
        }
        const auto Item = std::find_if(FItems.begin(), FItems.end(), [&](const TItem& Item) {
            return Item.Job == Found->second;
        });
        if (Item == FItems.end())
            return false;
        Waiting = Item->Job;
        FItems.erase(Item);
    }
    Log(QStringLiteral("Hætt við skönnun sem beið"));
    End(*Waiting, TJobState::Cancelled, EJobCancelled().Message());
    return true;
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
    std::stop_token Stop;
    {
        std::lock_guard Lock(FMutex);
        if (IsFinal(Entry.Status.State))
            return;
        Stop = FRunningStop.get_token();
    }
    const EInternalError Failure;
    Guarded(QStringLiteral("villuboðum"),
            [&] { FUi.ShowMessage(TMessageKind::Error, Failure.Message(), LogTag::Scan, Stop); });
    End(Entry, TJobState::Failed, Failure.Message(), Failure.Reason());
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
                    Item.Job->Status.Started = QDateTime::currentDateTime();
                    Changed(*Item.Job);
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

TScanQueue::TConsent TScanQueue::AllowOrigin(TJobEntry& Entry, std::stop_token Stop) {
    const QString& Origin = Entry.Request.Origin;
    if (Origin.isEmpty())
        return TConsent::Allowed;
    const bool Opaque = Origin == OpaqueOrigin;
    if (!Opaque && IsTrusted(Origin))
        return TConsent::Allowed;
    {
        std::lock_guard Lock(FMutex);
        if (FRefusedOrigins.count(Origin))
            return TConsent::Refused;
    }
    // New origins cost a page nothing: the user is asked only so often, whoever asks.
    if (!MayAsk())
        return TConsent::TooManyQuestions;
    SetState(Entry, TJobState::Consent);
    if (Opaque)
        Log(QStringLiteral("Síða án uppruna (null) vill skanna: spurt í hvert sinn, "
                           "já-svar er aldrei geymt"));
    const QString Question =
        QStringLiteral("Vefsíðan %1 vill skanna skjal og senda það áfram. Leyfa?").arg(Origin);
    const bool Allowed = FUi.Ask(Question, LogTag::Scan, Stop);
    // A box the stop closed, or a person's answer that came with the stop, decides nothing.
    if (Stop.stop_requested())
        throw EJobCancelled();
    if (!Allowed) {
        std::lock_guard Lock(FMutex);
        FRefusedOrigins.insert(Origin);
        return TConsent::Refused;
    }
    if (!Opaque) {
        FServices.Prefs->AddTrustedOrigin(Origin);
        // Kept at once: the trust is the user's answer, not a pending edit.
        FServices.Prefs->Save();
    }
    return TConsent::Allowed;
}

void TScanQueue::RunJob(TScanJob& Job, TJobEntry& Entry) {
    const TScanRequest& Request = Entry.Request;
    std::stop_token Stop;
    {
        std::lock_guard Lock(FMutex);
        Stop = FRunningStop.get_token();
    }
    Job.OnStep = [this, &Entry](TJobPhase Phase, int Pages) {
        std::lock_guard Lock(FMutex);
        switch (Phase) {
        case TJobPhase::ChoosingSource:
            Entry.Status.State = TJobState::ChoosingSource;
            break;
        case TJobPhase::Scanning:
            Entry.Status.State = TJobState::Scanning;
            break;
        case TJobPhase::Uploading:
            Entry.Status.State = TJobState::Uploading;
            break;
        }
        Entry.Status.Pages = Pages;
        Changed(Entry);
    };

    FUi.SetJobRunning(true);
    const TOnExit NotRunning([this] { FUi.SetJobRunning(false); });
    QString FileName;
    TJobState Final = TJobState::Done;
    QString Message;
    TFailureReason Reason = TFailureReason::None;
    try {
        const TConsent Consent = Request.Kind == TScanRequest::TKind::Command
                                     ? AllowOrigin(Entry, Stop)
                                     : TConsent::Allowed;
        if (Consent == TConsent::Allowed) {
            // The page may scan now: its job is remembered with those of trusted pages.
            std::lock_guard Lock(FMutex);
            Entry.Untrusted = false;
        }
        if (Consent == TConsent::TooManyQuestions) {
            // No box either: the page must not be able to put one on the screen.
            Final = TJobState::Refused;
            Message = RefusalMessage(Request.Origin) +
                      QStringLiteral(": of margar vefsíður báðu um að fá að skanna á skömmum "
                                     "tíma. Reyndu aftur eftir smástund.");
            Log(Message);
        } else if (Consent != TConsent::Allowed) {
            Final = TJobState::Refused;
            Message = RefusalMessage(Request.Origin);
            Log(Message);
            FUi.ShowMessage(TMessageKind::Error, Message, LogTag::Scan, Stop);
        } else {
            const bool Upload = Request.Kind == TScanRequest::TKind::Command;
            if (!Upload && !Request.ImportFiles.isEmpty())
                FileName = Job.ImportFiles(Request.ImportFiles, Stop);
            else
                FileName =
                    Job.Scan(Upload ? Request.Url : QString(), Upload ? Request.Token : QString(),
                             Upload ? Request.SessionId : QString(), Stop);
        }
    } catch (const EJobCancelled& Cancelled) {
        Final = TJobState::Cancelled;
        Message = Cancelled.Message();
        Log(Message);
    } catch (const EVestlaError& Error) {
        Final = TJobState::Failed;
        Message = Error.Message();
        Reason = Error.Reason();
        FUi.ShowMessage(TMessageKind::Error, Message, LogTag::Scan, Stop);
    } catch (const std::exception& Error) {
        Final = TJobState::Failed;
        Message = DescribeException(std::current_exception());
        FUi.ShowMessage(TMessageKind::Error, Message, LogTag::Scan, Stop);
    }
    if (Final == TJobState::Failed && Reason == TFailureReason::None) {
        std::lock_guard Lock(FMutex);
        Reason = Entry.Status.State == TJobState::Uploading ? TFailureReason::UploadFailed
                                                            : TFailureReason::ScanFailed;
    }
    Job.OnStep = nullptr;
    {
        std::lock_guard Lock(FMutex);
        Entry.Status.Pages = Job.PageCount;
        Entry.Status.UploadStatus = Job.UploadStatus;
        Changed(Entry);
    }

    if (Final == TJobState::Done && Request.Kind == TScanRequest::TKind::TrayTest) {
        if (FileName.isEmpty())
            FUi.ShowMessage(TMessageKind::Information, QStringLiteral("Vuvedor kláraði ekki"),
                            LogTag::Scan, Stop);
        else if (QFileInfo::exists(FileName))
            FUi.OpenDocument(FileName);
        else
            FUi.ShowMessage(TMessageKind::Information,
                            QStringLiteral("Fann ekki skrá: ") + FileName, LogTag::Scan, Stop);
    }
    End(Entry, Final, Message, Reason, Final == TJobState::Done ? FileName : QString());
}

} // namespace vestla
