#pragma once

#include "job/scan_ui.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace vestla {

class TMainForm;
class TMainThreadQueue;

// The job thread's side of the main window: each call is posted to the GUI thread and run
// there by the form; questions wait for their answer. The job's stop releases a waiting
// question at once with its "closed" answer (the form closes the window by the same stop).
// Close (on the GUI thread, when the program ends) does so for every waiting question and
// makes later calls return at once, so the job thread never waits for a window that will not
// come. A question whose window throws ends with EInternalError on the job thread.
class TGuiScanUi final : public IScanUi {
public:
    TGuiScanUi(TMainForm& Form, TMainThreadQueue& MainThread);
    ~TGuiScanUi() override;
    TGuiScanUi(const TGuiScanUi&) = delete;
    TGuiScanUi& operator=(const TGuiScanUi&) = delete;

    void Close();

    void SetJobRunning(bool Running) override;
    void ShowScForm() override;
    void MinimizeToTray() override;
    void SetStatusText(const QString& Text) override;
    void StartActivity() override;
    void StopActivity() override;
    void SetPageNumber(int Page) override;
    void SetWaitCursor(bool Wait) override;
    bool Ask(const QString& Question, std::string_view Tag, std::stop_token Stop) override;
    std::optional<TSourceChoice> ChooseSource(const TDeviceLists& Lists, const QString& SavedName,
                                              std::stop_token Stop) override;
    QStringList PickFiles(const QString& Filter, std::stop_token Stop) override;
    void ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag,
                     std::stop_token Stop) override;
    void OpenDocument(const QString& FileName) override;

    struct TPendingCall;

private:
    void Post(std::function<void(TMainForm& Form)> Call);
    template <typename T>
    T Call(std::function<T(TMainForm& Form)> Call, T Closed, std::stop_token Stop);

    TMainForm& FForm;
    TMainThreadQueue& FMainThread;
    std::mutex FMutex;
    bool FClosed = false;
    std::set<std::shared_ptr<TPendingCall>> FPending;
};

} // namespace vestla
