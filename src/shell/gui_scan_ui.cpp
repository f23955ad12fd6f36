#include "shell/gui_scan_ui.h"

#include "common/main_thread_queue.h"
#include "common/on_exit.h"
#include "job/internal_error.h"
#include "shell/main_form.h"

namespace vestla {

// A question on its way to the GUI thread and back. Answered once: by the form, with the
// "closed" answer when the job is stopped or the program ends first, or as failed when the
// form's call throws.
struct TGuiScanUi::TPendingCall {
    virtual ~TPendingCall() = default;
    virtual void AnswerClosed() = 0;
};

namespace {

template <typename T> class TAnswer final : public TGuiScanUi::TPendingCall {
public:
    explicit TAnswer(T Closed) : FClosed(std::move(Closed)) {}

    void Answer(T Value) { Give(std::optional<T>(std::in_place, std::move(Value))); }
    void AnswerClosed() override { Give(std::optional<T>(std::in_place, FClosed)); }
    void Fail() { Give(std::nullopt); }
    // The answer; none when the call failed.
    std::optional<T> Wait() {
        std::unique_lock Lock(FMutex);
        FAnswered.wait(Lock, [this] { return FGiven; });
        return FValue;
    }

private:
    void Give(std::optional<T> Value) {
        {
            std::lock_guard Lock(FMutex);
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

TGuiScanUi::TGuiScanUi(TMainForm& Form, TMainThreadQueue& MainThread)
    : FForm(Form), FMainThread(MainThread) {
}

TGuiScanUi::~TGuiScanUi() {
    Close();
}

void TGuiScanUi::Close() {
    std::set<std::shared_ptr<TPendingCall>> Pending;
    {
        std::lock_guard Lock(FMutex);
        FClosed = true;
        Pending.swap(FPending);
    }
    for (const auto& Call : Pending)
        Call->AnswerClosed();
}

void TGuiScanUi::Post(std::function<void(TMainForm& Form)> Call) {
    std::lock_guard Lock(FMutex);
    if (FClosed)
        return;
    FMainThread.Post([&Form = FForm, Call = std::move(Call)] { Call(Form); });
}

template <typename T>
T TGuiScanUi::Call(std::function<T(TMainForm& Form)> Call, T Closed, std::stop_token Stop) {
    auto Answer = std::make_shared<TAnswer<T>>(Closed);
    {
        std::lock_guard Lock(FMutex);
        if (FClosed || Stop.stop_requested())
            return Closed;
        FPending.insert(Answer);
        FMainThread.Post([&Form = FForm, Call = std::move(Call), Answer] {
            // When the call throws, the job learns of it here and the GUI-thread queue logs
            // what was thrown.
            const TOnExit Unanswered([&Answer] { Answer->Fail(); });
            Answer->Answer(Call(Form));
        });
    }
    std::optional<T> Result;
    {
        const std::stop_callback Release(std::move(Stop), [&Answer] { Answer->AnswerClosed(); });
        Result = Answer->Wait();
    }
    {
        std::lock_guard Lock(FMutex);
        FPending.erase(Answer);
    }
    if (!Result)
        throw EInternalError();
    return std::move(*Result);
}

void TGuiScanUi::SetJobRunning(bool Running) {
    Post([Running](TMainForm& Form) { Form.SetJobRunning(Running); });
}

void TGuiScanUi::ShowScForm() {
    Post([](TMainForm& Form) { Form.ShowScForm(); });
}

void TGuiScanUi::MinimizeToTray() {
    Post([](TMainForm& Form) { Form.MinimizeToTray(); });
}

void TGuiScanUi::SetStatusText(const QString& Text) {
    Post([Text](TMainForm& Form) { Form.SetStatusText(Text); });
}

void TGuiScanUi::StartActivity() {
    Post([](TMainForm& Form) { Form.StartActivity(); });
}

void TGuiScanUi::StopActivity() {
    Post([](TMainForm& Form) { Form.StopActivity(); });
}

void TGuiScanUi::SetPageNumber(int Page) {
    Post([Page](TMainForm& Form) { Form.SetPageNumber(Page); });
}

void TGuiScanUi::SetWaitCursor(bool Wait) {
    Post([Wait](TMainForm& Form) { Form.SetWaitCursor(Wait); });
}

bool TGuiScanUi::Ask(const QString& Question, std::string_view Tag, std::stop_token Stop) {
    return Call<bool>(
        [Question, Tag, Stop](TMainForm& Form) { return Form.Ask(Question, Tag, Stop); }, false,
        Stop);
}

std::optional<TSourceChoice> TGuiScanUi::ChooseSource(const TDeviceLists& Lists,
                                                      const QString& SavedName,
                                                      std::stop_token Stop) {
    return Call<std::optional<TSourceChoice>>(
        [Lists, SavedName, Stop](TMainForm& Form) {
            return Form.ChooseSource(Lists, SavedName, Stop);
        },
        std::nullopt, Stop);
}

QStringList TGuiScanUi::PickFiles(const QString& Filter, std::stop_token Stop) {
    return Call<QStringList>(
        [Filter, Stop](TMainForm& Form) { return Form.PickFiles(Filter, Stop); }, {}, Stop);
}

void TGuiScanUi::ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag,
                             std::stop_token Stop) {
    Call<bool>(
        [Kind, Text, Tag, Stop](TMainForm& Form) {
            Form.ShowMessage(Kind, Text, Tag, Stop);
            return true;
        },
        false, Stop);
}

void TGuiScanUi::OpenDocument(const QString& FileName) {
    Post([FileName](TMainForm& Form) { Form.OpenDocument(FileName); });
}

} // namespace vestla
