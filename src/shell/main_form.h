#pragma once

#include "job/scan_job.h"
#include "job/scan_queue.h"
#include "server/scan_server.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

namespace vestla {

class TActivityIndicator;
class TGuiScanUi;
class TMainThreadQueue;

// The one main window. It stays hidden and lives as a tray icon; while a job runs it shows
// as a small status window with the job's texts, the page being read and "Hætta við". It owns
// the command server and the job queue, and answers what a job asks of the user (IScanUi,
// through TGuiScanUi) on the GUI thread. GUI thread only; it never waits for a job.
class TMainForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    // Jobs scan through the devices MakeDevices makes on the job thread; by default the
    // system's scanners.
    explicit TMainForm(TJobServices Services, TScanQueue::TDevicesFactory MakeDevices = {},
                       QWidget* Parent = nullptr);
    ~TMainForm() override;

    // Ends the program's work in order, within Wait: the queue takes no more jobs, answers
    // whoever follows a job and asks the running job to stop (which closes what it shows);
    // then the server stops, which waits for the requests being served, and the job thread
    // is waited for. False when the job thread is stuck in a device or network call: the
    // process must then end without destroying this form. Called once, by the program's
    // wiring, before it ends.
    bool Shutdown(std::chrono::milliseconds Wait);

    // The status window (what a job shows of itself).
    void SetJobRunning(bool Running);
    void ShowScForm();
    void MinimizeToTray();
    void SetStatusText(const QString& Text);
    void StartActivity();
    void StopActivity();
    void SetPageNumber(int Page);
    void SetWaitCursor(bool Wait);

    // What a job asks of the user, answered here on the GUI thread; the job's stop closes
    // the window (see IScanUi).
    bool Ask(const QString& Question, std::string_view Tag, std::stop_token Stop);
    std::optional<TSourceChoice> ChooseSource(const TDeviceLists& Lists, const QString& SavedName,
                                              std::stop_token Stop);
    QStringList PickFiles(const QString& Filter, std::stop_token Stop);
    void ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag,
                     std::stop_token Stop = {});
    void OpenDocument(const QString& FileName);

    // A scan command from a web page (or a local program) becomes a job in the queue. Any
    // thread (the server calls it on the HTTP thread that read the command).
    TEnqueueResult EnqueueScan(const TScanCommand& Command);

    TScanServer* ScanServer() const { return FScanServer.get(); }
    TScanQueue& ScanQueue() const { return *FScanQueue; }

    // True once the next close request is to end the program.
    bool CloseFromTray = false;

    QWidget* PStatus = nullptr;
    QLabel* LStatus = nullptr;
    TActivityIndicator* ActivityIndicator = nullptr;
    // The page being read, and the button that cancels the running job.
    QLabel* LPage = nullptr;
    QPushButton* BHaettavid = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenuTry = nullptr;

    QAction* Stillingar1 = nullptr;
    QAction* N3 = nullptr;
    QAction* Prfasknnun1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Opnastasetninguatburarskra1 = nullptr;
    QAction* Sendaatburarskrrtlvupsti1 = nullptr;
    QAction* N2 = nullptr;
    QAction* Close1 = nullptr;
    QAction* est1 = nullptr;

    // Runs a handler's work; an error it raises is shown to the user in an error box, as
    // every error that reaches the main loop. False when it failed.
    bool RunGuarded(const std::function<void()>& Action);

Q_SIGNALS:
    // Each text the status window is given, as it is given.
    void StatusTextChanged(const QString& Text);

public Q_SLOTS:
    void Close1Click();
    void Stillingar1Click();
    void Prfasknnun1Click();
    void Opnastasetninguatburarskra1Click();
    void Sendaatburarskrrtlvupsti1Click();
    void est1Click();
    void TrayIcon1DblClick();
    void BHaettavidClick();
    // Told on the GUI thread; one box at a time, errors of pages not trusted only logged.
    void ScanServerError(const QString& ErrorMessage, const QString& Origin = QString());
    // The desktop session ends: the next close request ends the program.
    void WMEndSession();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void FormCreate();
    // The first step of the program's end: no new jobs, the running one asked to stop.
    void StopJobs();
    void CreateControls();
    void CreateTrayMenu();

    TJobServices FServices;
    std::unique_ptr<TMainThreadQueue> FMainThread;
    std::unique_ptr<IScanUi> FScanUi;
    TGuiScanUi* FGuiScanUi = nullptr; // FScanUi when there is a screen
    std::unique_ptr<TScanQueue> FScanQueue;
    std::unique_ptr<TScanServer> FScanServer;
    bool FJobRunning = false;
    bool FShowingServerError = false;
    int FServerErrorsNotShown = 0;
    bool FShutDown = false;
};

} // namespace vestla
