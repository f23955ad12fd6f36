/*
 * Carries the job thread's needs to the GUI thread through its own TMainThreadQueue. Status
 * updates and notices are posted and not waited for. Questions go through Call, which posts the
 * question and blocks the job thread on a single-shot TAnswer until the window replies, the job's
 * stop token fires or Close runs. Close marks the object closed, answers every pending question
 * with its "closed" value and makes later posts and calls return at once. Every window object
 * here, including the status window and the review window, is touched only inside posted work on
 * the GUI thread.
 */
#include "shell/gui_scan_ui.h"

#include "common/main_thread_queue.h"
#include "common/on_exit.h"
#include "gui/dialogs.h"
#include "gui/notice_box.h"
#include "gui/review_window.h"
#include "job/internal_error.h"
#include "shell/main_form.h"
#include "sources/source_chooser.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QThread>
#include <utility>

namespace vestla {

// A question on its way to the GUI thread and back. Answered once: on the GUI thread, with the
// "closed" answer when the job is stopped or the program ends first, or as failed when the
// window's call throws.
struct TGuiScanUi::TPendingCall {
    virtual ~TPendingCall() = default;
    virtual void AnswerClosed() = 0;
};

namespace {

// The value given to the constructor is the answer every closed or stopped path returns, for
// example false for a yes-or-no question.
template <typename T> class TAnswer final : public TGuiScanUi::TPendingCall {
public:
    explicit TAnswer(T Closed) : FClosed(std::move(Closed)) {}

    void Answer(T Value) { Give(std::optional<T>(std::in_place, std::move(Value))); }
    void AnswerClosed() override { Give(std::optional<T>(std::in_place, FClosed)); }
    // An empty optional marks a failure, which Wait passes back so that Call can throw.
    void Fail() { Give(std::nullopt); }
    // The answer; none when the call failed.
    std::optional<T> Wait() {
        std::unique_lock Lock(FMutex);
        // Blocks until one of Answer, AnswerClosed or Fail has run once.
        FAnswered.wait(Lock, [this] { return FGiven; });
        return FValue;
    }

private:
    void Give(std::optional<T> Value) {
        {
            std::lock_guard Lock(FMutex);
            // Only the first answer counts. A late reply from the window after a close, or the
            // Fail from TOnExit after a normal Answer, is dropped.
            if (FGiven)
                return;
            FGiven = true;
            FValue = std::move(Value);
        }
        FAnswered.notify_all();
    }

    const T FClosed;
    std::mutex FMutex;
    std::condition_variable FAnswered;
    bool FGiven = false;
    std::optional<T> FValue;
};

} // namespace

TGuiScanUi::TGuiScanUi(PLogWriter Log)
    : FMainThread(std::make_unique<TMainThreadQueue>([Log = std::move(Log)](const QString& What) {
          Log->Error(QStringLiteral("A window call of the job failed: ") + What, LogTag::Scan);
      })) {
}

TGuiScanUi::~TGuiScanUi() {
    // Answers any job still waiting before the window objects go away.
    Close();
    delete FReview.data();
}

void TGuiScanUi::SetStatusWindow(TMainForm* Window) {
    FStatusWindow = Window;
}

void TGuiScanUi::Close() {
    // The pending set is swapped out under the lock and answered after it, so no answer's own lock
    // is taken while FMutex is held.
    std::set<std::shared_ptr<TPendingCall>> Pending;
    {
        std::lock_guard Lock(FMutex);
        FClosed = true;
        Pending.swap(FPending);
    }
    for (const auto& Call : Pending)
        Call->AnswerClosed();
}

void TGuiScanUi::Post(std::function<void()> Show) {
    std::lock_guard Lock(FMutex);
    // After Close, nothing new reaches the GUI thread.
    if (FClosed)
        return;
    FMainThread->Post(std::move(Show));
}

void TGuiScanUi::PostToWindow(std::function<void(TMainForm& Window)> Show) {
    // The queue is this object's own: a call still in it when this object goes is dropped.
    Post([this, Show = std::move(Show)] {
        // The status window may be unset or already gone by the time the posted work runs; then
        // the update is skipped.
        if (FStatusWindow)
            Show(*FStatusWindow);
    });
}

template <typename T> T TGuiScanUi::Call(std::function<T()> Ask, T Closed, std::stop_token Stop) {
    // When the caller is the GUI thread itself, the question runs directly and its result is
    // returned.
    if (QThread::currentThread() == FMainThread->thread()) {
        // Waiting here for the GUI thread would wait for ever.
        {
            std::lock_guard Lock(FMutex);
            if (FClosed || Stop.stop_requested())
                return Closed;
        }
        return Ask();
    }
    auto Answer = std::make_shared<TAnswer<T>>(Closed);
    {
        std::lock_guard Lock(FMutex);
        // The closed check and the insert into FPending share one lock with Close. A question is
        // therefore either refused here or answered by Close, and none is left waiting.
        if (FClosed || Stop.stop_requested())
            return Closed;
        FPending.insert(Answer);
        FMainThread->Post([Ask = std::move(Ask), Answer] {
            // When the call throws, the job learns of it here and the GUI-thread queue logs
            // what was thrown.
            const TOnExit Unanswered([&Answer] { Answer->Fail(); });
            Answer->Answer(Ask());
        });
    }
    std::optional<T> Result;
    {
        // If the stop was already requested, std::stop_callback runs at once and the wait returns
        // the closed value immediately.
        const std::stop_callback Release(std::move(Stop), [&Answer] { Answer->AnswerClosed(); });
        Result = Answer->Wait();
    }
    {
        std::lock_guard Lock(FMutex);
        FPending.erase(Answer);
    }
    // A failure of the window call reaches the job as EInternalError, while the GUI-thread queue
    // logs what was thrown.
    if (!Result)
        throw EInternalError();
    return std::move(*Result);
}

void TGuiScanUi::SetJobRunning(bool Running) {
    PostToWindow([Running](TMainForm& Window) { Window.SetJobRunning(Running); });
}

void TGuiScanUi::ShowScForm() {
    PostToWindow([](TMainForm& Window) { Window.ShowScForm(); });
}

void TGuiScanUi::MinimizeToTray() {
    PostToWindow([](TMainForm& Window) { Window.MinimizeToTray(); });
}

void TGuiScanUi::SetStatusText(const QString& Text) {
    PostToWindow([Text](TMainForm& Window) { Window.SetStatusText(Text); });
}

void TGuiScanUi::StartActivity() {
    PostToWindow([](TMainForm& Window) { Window.StartActivity(); });
}

void TGuiScanUi::StopActivity() {
    PostToWindow([](TMainForm& Window) { Window.StopActivity(); });
}

void TGuiScanUi::SetPageProgress(int Page, int Percent) {
    PostToWindow([Page, Percent](TMainForm& Window) { Window.SetPageProgress(Page, Percent); });
}

void TGuiScanUi::SetWaitCursor(bool Wait) {
    Post([Wait] {
        if (Wait)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

// A box on the screen is seen; it goes to no log.
bool TGuiScanUi::Ask(const QString& Title, const QString& Question, TLogTag, std::stop_token Stop) {
    // If the question is closed or stopped, the answer is false, as if the user had said no.
    return Call<bool>([Title, Question, Stop] { return Dialogs::Ask(Question, Stop, Title); },
                      false, Stop);
}

std::optional<TSourceChoice> TGuiScanUi::ChooseSource(const QStringList& Scanners,
                                                      const QString& SavedName,
                                                      std::stop_token Stop) {
    return Call<std::optional<TSourceChoice>>(
        [this, Scanners, SavedName, Stop]() -> std::optional<TSourceChoice> {
            // The stop may have come while the question waited in the queue.
            if (Stop.stop_requested())
                return std::nullopt;
            TSourceChooser Chooser;
            // After "Leita aftur" the chooser comes back where the user left it.
            if (!FChooserGeometry.isEmpty())
                Chooser.restoreGeometry(std::exchange(FChooserGeometry, {}));
            const Dialogs::TRejectOnStop Closing(Chooser, Stop);
            const int Result = Chooser.Opna(Scanners, SavedName);
            // A chooser closed by the stop is treated as no choice, whatever result it returned.
            if (Stop.stop_requested())
                return std::nullopt;
            if (Result == TSourceChooser::SearchAgain) {
                FChooserGeometry = Chooser.saveGeometry();
                return TSourceChoice{.SearchAgain = true};
            }
            // Any result other than "search again" or accept, such as cancel, gives no choice.
            if (Result != QDialog::Accepted)
                return std::nullopt;
            return TSourceChoice{Chooser.GetSourceType(), Chooser.GetSourceName(),
                                 Chooser.CBAlltafVelja->isChecked()};
        },
        std::nullopt, Stop);
}

QStringList TGuiScanUi::PickFiles(const QString& Filter, std::stop_token Stop) {
    return Call<QStringList>(
        [this, Filter, Stop] { return Dialogs::PickFiles(FStatusWindow.data(), Filter, Stop); }, {},
        Stop);
}

void TGuiScanUi::ShowMessage(TMessageKind Kind, const QString& Text, TLogTag,
                             std::stop_token Stop) {
    // The bool result only satisfies Call; whether the box was closed or dismissed, nothing is
    // returned to the job.
    Call<bool>(
        [Kind, Text, Stop] {
            Dialogs::ShowMessage(Kind, Text, Stop);
            return true;
        },
        false, Stop);
}

void TGuiScanUi::ShowNotice(TNotice Notice, TLogTag) {
    // Notices are posted and not waited for.
    Post([Notice = std::move(Notice)]() mutable { Dialogs::ShowNotice(std::move(Notice)); });
}

void TGuiScanUi::OpenReview(TPageLoader Loader) {
    Post([this, Loader = std::move(Loader)] {
        // A new review replaces an earlier one, which is disposed of instead of being closed by
        // the user.
        if (FReview)
            FReview->Dispose();
        FReview = new TReviewWindow(Loader);
        // Cancelled while pages are read, the job stops as by the status window's button.
        FReview->OnCancelJob = [this] {
            if (FStatusWindow)
                FStatusWindow->BHaettavidClick();
        };
        FReview->show();
    });
}

TReviewWindow* TGuiScanUi::ReviewWindow() const {
    return FReview;
}

void TGuiScanUi::AddReviewPage(int Id, QImage Thumbnail) {
    Post([this, Id, Thumbnail = std::move(Thumbnail)] {
        if (FReview)
            FReview->AddPage(Id, Thumbnail);
    });
}

void TGuiScanUi::ShowPageBeingRead(QImage LinesSoFar) {
    Post([this, LinesSoFar = std::move(LinesSoFar)] {
        if (FReview)
            FReview->ShowPageBeingRead(LinesSoFar);
    });
}

TReviewAnswer TGuiScanUi::AwaitReview(std::stop_token Stop) {
    return Call<TReviewAnswer>(
        [this, Stop] { return FReview ? FReview->Await(Stop) : TReviewAnswer{}; }, {}, Stop);
}

void TGuiScanUi::CloseReview() {
    Post([this] {
        // Not closed: closing it is the user's "Hætta við".
        if (FReview)
            FReview->Dispose();
        // Cleared even when the window has already gone, so later page updates are skipped.
        FReview = nullptr;
    });
}

} // namespace vestla
