#include "shell/gui_scan_ui.h"

#include "common/main_thread_queue.h"
#include "shell/main_form.h"

namespace vestla {

// A question on its way to the GUI thread and back. Answered once: by the form, or with the
// "closed" answer when the program ends first.
struct TGuiScanUi::TPendingCall {
    virtual ~TPendingCall() = default;
    virtual void AnswerClosed() = 0;
};

namespace {

template <typename T> class TAnswer final : public TGuiScanUi::TPendingCall {
public:
    explicit TAnswer(T Closed) : FClosed(std::move(Closed)) {}

    void Answer(T Value) {
        {
            std::lock_guard Lock(FMutex);
            if (FValue)
                return;
            FValue = std::move(Value);
        }
        FAnswered.notify_all();
    }
    void AnswerClosed() override { Answer(FClosed); }
    T Wait() {
        std::unique_lock Lock(FMutex);
        FAnswered.wait(Lock, [this] { return FValue.has_value(); });
        return *FValue;
    }

private:
    const T FClosed;
    std::mutex FMutex;
    std::condition_variable FAnswered;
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

template <typename T> T TGuiScanUi::Call(std::function<T(TMainForm& Form)> Call, T Closed) {
    auto Answer = std::make_shared<TAnswer<T>>(Closed);
    {
        std::lock_guard Lock(FMutex);
        if (FClosed)
            return Closed;
        FPending.insert(Answer);
        FMainThread.Post(
            [&Form = FForm, Call = std::move(Call), Answer] { Answer->Answer(Call(Form)); });
    }
    T Result = Answer->Wait();
    std::lock_guard Lock(FMutex);
    FPending.erase(Answer);
    return Result;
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

bool TGuiScanUi::Ask(const QString& Question, std::string_view Tag) {
    return Call<bool>([Question, Tag](TMainForm& Form) { return Form.Ask(Question, Tag); }, false);
}

std::optional<TSourceChoice> TGuiScanUi::ChooseSource(const TDeviceLists& Lists,
                                                      const QString& SavedName) {
    return Call<std::optional<TSourceChoice>>(
        [Lists, SavedName](TMainForm& Form) { return Form.ChooseSource(Lists, SavedName); },
        std::nullopt);
}

QStringList TGuiScanUi::PickFiles(const QString& Filter) {
    return Call<QStringList>([Filter](TMainForm& Form) { return Form.PickFiles(Filter); }, {});
}

void TGuiScanUi::ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag) {
    Call<bool>(
        [Kind, Text, Tag](TMainForm& Form) {
            Form.ShowMessage(Kind, Text, Tag);
            return true;
        },
        false);
}

void TGuiScanUi::OpenDocument(const QString& FileName) {
    Post([FileName](TMainForm& Form) { Form.OpenDocument(FileName); });
}

} // namespace vestla
