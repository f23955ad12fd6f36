#pragma once

#include "devices/scan_devices.h"
#include "server/scan_server.h"

#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>

namespace vestla {
class TPdfWriter;
}

namespace vestla {

class TActivityIndicator;

// A source to scan from: a type code and the device's name.
struct TScanSource final {
    int Type = -1;
    QString Name;
};

// The one main window. It stays hidden and lives as a tray icon; a scan job shows it as a
// small status window. Main thread only.
class TMainForm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    // Scans through Devices; by default the system's scanners.
    explicit TMainForm(std::unique_ptr<IScanDevices> Devices = nullptr, QWidget* Parent = nullptr);
    ~TMainForm() override;

    void ShowScForm();
    void MinimizeToTray();
    void SetStatusText(const QString& Text);
    void StartActivity();
    void StopActivity();

    // Scans (or imports) into a new PDF and, given a web-service address, uploads it.
    // Returns the PDF's path; throws EVestlaError with the message for the user.
    QString Scan(const QString& Url, const QString& Token, const QString& SessionId);

    // Queues a job for a scan command; jobs run one at a time in arrival order, never
    // inside another job's event loop.
    void EnqueueScan(const TScanCommand& Command);
    // Whether the web page Origin may start a scan: a command without an Origin comes from
    // a local program; an origin not yet trusted is asked about once.
    bool AllowOrigin(const QString& Origin);

    // Picks the source of a job, asking the user when the saved one cannot be trusted, and
    // selects it in the acquisition object. Returns its type code.
    int SelectScanSource();
    TScanSource GetScanSource();
    bool FindScanSource(const QString& Name, int& SourceType);
    QString GetScanSourcesHash();

    // The acquisition object every job scans through.
    void AttachScanner(IScanDevices& Io);
    IScanDevices& ImageEnIOScan() { return *FImageEnIOScan; }
    TScanServer* ScanServer() const { return FScanServer.get(); }

    // Pages written into the current PDF document.
    int PageCount = 0;

    // True once the next close request is to end the program.
    bool CloseFromTray = false;

    QWidget* PStatus = nullptr;
    QLabel* LStatus = nullptr;
    TActivityIndicator* ActivityIndicator = nullptr;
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

    // The acquisition events: they run on the main thread while a device acquires.
    void ImageEnIOScanAcquireBitmap(QImage& ABitmap, int DpiX, int DpiY);
    void ImageEnIOScanAcquireClose();
    void ImageEnIOScanFinishWork();
    void ImageEnIOScanProgress(int per);

    // Runs a handler's work; an error it raises is shown to the user in an error box, as
    // every error that reaches the main loop. False when it failed.
    static bool RunGuarded(const std::function<void()>& Action);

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
    void ScanServerError(const QString& ErrorMessage);
    // The desktop session ends: the next close request ends the program.
    void WMEndSession();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    std::unique_ptr<TScanServer> FScanServer;
    std::unique_ptr<IScanDevices> FScanDevices;
    std::deque<TScanCommand> FPendingScans;
    bool FJobRunning = false;
    // The PDF document of the running job, between its opening and its closing.
    std::unique_ptr<TPdfWriter> ImageEnIOPdf;

    void AcquireToPdf(QString& FileName);
    void ApplyScanSettings();
    void LogScanSettings();
    void ImportFilesToPdf(QString& FileName);
    IScanDevices* FImageEnIOScan = nullptr;

    void FormCreate();
    void FormDestroy();
    void RunPendingScans();
    void CreateControls();
    void CreateTrayMenu();
    void PStatusResize();
};

// The running main window, or null before it exists and after it is gone.
TMainForm* MainForm();

} // namespace vestla
