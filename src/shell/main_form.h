#pragma once

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

namespace vestla {

class TActivityIndicator;
class TScanService;

// The one main window, a view of the service. It stays hidden and lives as a tray icon; while
// a job runs it shows as a small status window with the job's texts, the page being read and
// "Hætta við", and closing it sends it back to the tray while the job goes on. The tray menu
// starts what the user asks of the service (a test scan, the settings, the end of the
// program) and, while a job runs, shows its window again or cancels it. What a job asks of
// the user is answered by TGuiScanUi, which shows the job in this window. GUI thread only; it
// never waits for a job.
class TMainForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    // Service outlives the window.
    explicit TMainForm(TScanService& Service, QWidget* Parent = nullptr);

    // The status window (what a job shows of itself).
    void SetJobRunning(bool Running);
    void ShowScForm();
    void MinimizeToTray();
    void SetStatusText(const QString& Text);
    void StartActivity();
    void StopActivity();
    // The page bar: "Síða N" and how much of it has come in; hidden for page 0.
    void SetPageProgress(int Page, int Percent = -1);
    // The status window on the user's request: the running job's, or, without one, that the
    // program waits (and, without a tray, how to reach it).
    void ShowStatusWindow();

    // True once the next close request is to end the program.
    bool CloseFromTray = false;

    QWidget* PStatus = nullptr;
    QLabel* LStatus = nullptr;
    // Below the status, how to reach the program when the desktop has no tray; hidden else.
    QLabel* LNotice = nullptr;
    TActivityIndicator* ActivityIndicator = nullptr;
    // The page being read, and the button that cancels the running job.
    QProgressBar* PBPage = nullptr;
    QPushButton* BHaettavid = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayMenu = nullptr;

    // The tray menu's items, in its order: "Sýna framvindu" and "Hætta við skönnun", shown
    // only while a job runs, "Stillingar", "Prófa skönnun", "Opna staðsetningu
    // atburðarskráa", "Senda atburðarskrár í tölvupósti", "Loka", and "Test", hidden, which
    // shows the status window as a job starts it.
    QAction* ShowProgressAction = nullptr;
    QAction* CancelScanAction = nullptr;
    QAction* JobSeparator = nullptr;
    QAction* SettingsAction = nullptr;
    QAction* TestScanAction = nullptr;
    QAction* OpenLogFolderAction = nullptr;
    QAction* MailLogsAction = nullptr;
    QAction* QuitAction = nullptr;
    QAction* StatusPreviewAction = nullptr;

    // Runs a handler's work; an error it raises is shown to the user in an error box, as
    // every error that reaches the main loop. False when it failed.
    bool RunGuarded(const std::function<void()>& Action);

Q_SIGNALS:
    // Each text the status window is given, as it is given.
    void StatusTextChanged(const QString& Text);
    // The window went back to the tray (there may be none any more).
    void SentToTray();

public Q_SLOTS:
    // "Loka": ends the program; while a job runs, only once the user agrees to lose it.
    void QuitClick();
    // Ends the program without asking (SIGTERM, the end of the desktop session).
    void Quit();
    void SettingsClick();
    void TestScanClick();
    void OpenLogFolderClick();
    void MailLogsClick();
    void StatusPreviewClick();
    void TrayIconDoubleClick();
    void BHaettavidClick();
    // The desktop session ends: the next close request ends the program.
    void SessionEnding();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void FormCreate();
    void CreateControls();
    void CreateTrayMenu();

    TScanService& FService;
    // "Loka"'s question is open.
    bool FAskingToQuit = false;
};

} // namespace vestla
