#pragma once

#include "job/scan_ui.h"
#include "logging/log_writer.h"

#include <QByteArray>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace vestla {

class TMainForm;
class TReviewWindow;
class TMainThreadQueue;

// The person of the tray program. Each call is posted to the GUI thread and answered there:
// questions by the dialog seam (Dialogs) and the source chooser, the job's window calls by
// the status window it is shown in, the document by the desktop's viewer. A call from
// another thread that asks something waits for its answer; one made on the GUI thread itself
// (the service telling the server's errors) runs there at once. The job's stop releases a
// waiting question at once with its "closed" answer (the window is closed by the same stop).
// Close does so for every waiting question and makes later calls return at once. A question
// whose window throws ends with EInternalError on the job thread.
//
// Threads: construct, SetStatusWindow, Close and destroy on the GUI thread; the rest from
// any thread.
class TGuiScanUi final : public IScanUi {
public:
    // What a window call throws on the GUI thread is logged to Log.
    explicit TGuiScanUi(PLogWriter Log);
    ~TGuiScanUi() override;
    TGuiScanUi(const TGuiScanUi&) = delete;
    TGuiScanUi& operator=(const TGuiScanUi&) = delete;

    // The window that shows the running job; without one (or once it is gone) the job's
    // window calls show nothing, and its questions still open.
    void SetStatusWindow(TMainForm* Window);

    void SetJobRunning(bool Running) override;
    void ShowScForm() override;
    void MinimizeToTray() override;
    void SetStatusText(const QString& Text) override;
    void StartActivity() override;
    void StopActivity() override;
    void SetPageProgress(int Page, int Percent) override;
    void SetWaitCursor(bool Wait) override;
    bool Ask(const QString& Title, const QString& Question, TLogTag Tag,
             std::stop_token Stop) override;
    std::optional<TSourceChoice> ChooseSource(const QStringList& Scanners, const QString& SavedName,
                                              std::stop_token Stop) override;
    QStringList PickFiles(const QString& Filter, std::stop_token Stop) override;
    void ShowMessage(TMessageKind Kind, const QString& Text, TLogTag Tag,
                     std::stop_token Stop) override;
    void ShowNotice(TNotice Notice, TLogTag Tag) override;
    void OpenReview(TPageLoader Loader) override;
    void AddReviewPage(int Id, QImage Thumbnail) override;
    void ShowPageBeingRead(QImage LinesSoFar) override;
    TReviewAnswer AwaitReview(std::stop_token Stop) override;
    void CloseReview() override;
    void Close() override;

    // The open review window; none when no job reviews. GUI thread only.
    TReviewWindow* ReviewWindow() const;

    struct TPendingCall;

private:
    // Runs Show on the GUI thread, later.
    void Post(std::function<void()> Show);
    // Shows the status window's change on the GUI thread, later; nothing without one.
    void PostToWindow(std::function<void(TMainForm& Window)> Show);
    // Asks on the GUI thread and returns its answer; Closed when the job is stopped or the
    // program ends first.
    template <typename T> T Call(std::function<T()> Ask, T Closed, std::stop_token Stop);

    std::unique_ptr<TMainThreadQueue> FMainThread;
    // GUI thread only.
    QPointer<TMainForm> FStatusWindow;
    // GUI thread only: the running job's review window, between OpenReview and CloseReview.
    QPointer<TReviewWindow> FReview;
    // GUI thread only: where the chooser was when the user asked to search again.
    QByteArray FChooserGeometry;
    std::mutex FMutex;
    bool FClosed = false;
    std::set<std::shared_ptr<TPendingCall>> FPending;
};

} // namespace vestla
