#pragma once

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

namespace vestla {

class TActivityIndicator;
class TScanService;

// The one main window, a view of the service. It stays hidden and lives as a tray icon; while
// a job runs it shows as a small status window with the job's texts, the page being read and
// "Hætta við". The tray menu starts what the user asks of the service (a test scan, the
// settings, the end of the program). What a job asks of the user is answered by TGuiScanUi,
// which shows the job in this window. GUI thread only; it never waits for a job.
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
    void SetPageNumber(int Page);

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
    // The desktop session ends: the next close request ends the program.
    void WMEndSession();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void FormCreate();
    void CreateControls();
    void CreateTrayMenu();

    TScanService& FService;
};

} // namespace vestla
