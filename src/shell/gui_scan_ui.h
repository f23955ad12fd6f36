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
// there by the form; questions wait for their answer. Close (on the GUI thread, when the
// program ends) answers every waiting question with "no" or "cancelled" and makes later
// calls return at once, so the job thread never waits for a window that will not come.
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
    bool Ask(const QString& Question, std::string_view Tag) override;
    std::optional<TSourceChoice> ChooseSource(const TDeviceLists& Lists,
                                              const QString& SavedName) override;
    QStringList PickFiles(const QString& Filter) override;
    void ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag) override;
    void OpenDocument(const QString& FileName) override;

    struct TPendingCall;

private:
    void Post(std::function<void(TMainForm& Form)> Call);
    template <typename T> T Call(std::function<T(TMainForm& Form)> Call, T Closed);

    TMainForm& FForm;
    TMainThreadQueue& FMainThread;
    std::mutex FMutex;
    bool FClosed = false;
    std::set<std::shared_ptr<TPendingCall>> FPending;
};

} // namespace vestla
