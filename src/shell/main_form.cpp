#include "shell/main_form.h"

#include "common/main_thread_queue.h"
#include "devices/sane_scan_devices.h"
#include "gui/dialogs.h"
#include "icons/application_icon.h"
#include "log_tools/log_tools.h"
#include "prefs/settings_dialog.h"
#include "server/version_form.h"
#include "shell/activity_indicator.h"
#include "shell/gui_scan_ui.h"
#include "shell/headless_scan_ui.h"
#include "sources/source_chooser.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QPainter>
#include <QScreen>
#include <QUrl>

namespace vestla {
namespace {

const QString BalloonText =
    QStringLiteral("Hægrismelltu til að fá mögulega valmyndir, tvísmella til að sjá stöðu");
const QString JobRunningText = QStringLiteral("Skönnun í gangi");

// The program's icon; while a job runs, with a dot in the corner.
QIcon TrayIcon(bool JobRunning) {
    const QIcon Icon = ApplicationIcon();
    if (!JobRunning)
        return Icon;
    QPixmap Pixmap = Icon.pixmap(32, 32);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(QPen(Qt::white, 1.5));
    Painter.setBrush(QColor(255, 150, 0));
    Painter.drawEllipse(QRectF(19, 19, 12, 12));
    return QIcon(Pixmap);
}

} // namespace

TMainForm::TMainForm(TJobServices Services, TScanQueue::TDevicesFactory MakeDevices,
                     QWidget* Parent)
    : QWidget(Parent), FServices(std::move(Services)),
      FMainThread(std::make_unique<TMainThreadQueue>([Log = FServices.Log](const QString& What) {
          Log->Error(QStringLiteral("A window call of the job failed: ") + What, "sc");
      })) {
    CreateControls();
    CreateTrayMenu();
    if (Dialogs::Headless()) {
        FScanUi = std::make_unique<THeadlessScanUi>(FServices.Log);
    } else {
        auto Ui = std::make_unique<TGuiScanUi>(*this, *FMainThread);
        FGuiScanUi = Ui.get();
        FScanUi = std::move(Ui);
    }
    if (!MakeDevices)
        MakeDevices = [] {
            return std::make_unique<TSaneScanDevices>(DeviceTimeoutsFromEnvironment());
        };
    FScanQueue = std::make_unique<TScanQueue>(FServices, std::move(MakeDevices), *FScanUi);
    FormCreate();
}

TMainForm::~TMainForm() {
    Shutdown(std::chrono::milliseconds::max());
}

bool TMainForm::Shutdown(std::chrono::milliseconds Wait) {
    if (FShutDown)
        return true;
    FShutDown = true;
    const auto Start = std::chrono::steady_clock::now();
    // The queue first: it answers the pages that follow a job, so the server, which waits for
    // the requests being served, is not held by one.
    StopJobs();
    if (FScanServer)
        FScanServer->StopServer();
    FScanServer.reset();
    const auto Spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Start);
    if (FScanQueue->Stop(Wait == std::chrono::milliseconds::max()
                             ? Wait
                             : std::max(Wait - Spent, std::chrono::milliseconds(0))))
        return true;
    FServices.Log->Error(
        QStringLiteral("The job thread did not stop within %1 ms; the program ends without it")
            .arg(Wait.count()),
        "main");
    // The stuck thread still uses them; the process ends before anyone could free them.
    (void)FScanQueue.release();
    (void)FScanUi.release();
    FGuiScanUi = nullptr;
    return false;
}

void TMainForm::StopJobs() {
    FScanQueue->BeginStop();
    // Nothing a job waits for on this thread can come any more.
    if (FGuiScanUi)
        FGuiScanUi->Close();
}

void TMainForm::CreateControls() {
    setWindowTitle(QStringLiteral("Vestla Vuvedor"));
    setWindowIcon(ApplicationIcon());
    resize(489, 166);
    setMinimumSize(250, 150);
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());

    // The panel fills the client area; its layout places the rest.
    PStatus = new QWidget(this);
    PStatus->setObjectName(QStringLiteral("PStatus"));
    PStatus->setGeometry(rect());

    LStatus = new QLabel(QStringLiteral("LStatus"), PStatus);
    LStatus->setObjectName(QStringLiteral("LStatus"));
    LStatus->setWordWrap(true);
    LStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont StatusFont = LStatus->font();
    StatusFont.setBold(true);
    StatusFont.setPointSizeF(StatusFont.pointSizeF() * 1.3);
    LStatus->setFont(StatusFont);

    ActivityIndicator = new TActivityIndicator(PStatus);
    ActivityIndicator->setObjectName(QStringLiteral("ActivityIndicator"));

    LPage = new QLabel(PStatus);
    LPage->setObjectName(QStringLiteral("LPage"));

    BHaettavid = new QPushButton(QStringLiteral("Hætta við"), PStatus);
    BHaettavid->setObjectName(QStringLiteral("BHaettavid"));
    BHaettavid->setAccessibleName(QStringLiteral("Hætta við skönnun"));
    BHaettavid->setEnabled(false);
    connect(BHaettavid, &QPushButton::clicked, this, &TMainForm::BHaettavidClick);

    auto* Layout = new QGridLayout(PStatus);
    Layout->setContentsMargins(15, 10, 13, 10);
    Layout->addWidget(LStatus, 0, 0);
    Layout->addWidget(ActivityIndicator, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    Layout->addWidget(LPage, 1, 0);
    Layout->addWidget(BHaettavid, 1, 1, Qt::AlignRight);
    Layout->setRowStretch(0, 1);
    Layout->setColumnStretch(0, 1);
}

void TMainForm::CreateTrayMenu() {
    PopupMenuTry = new QMenu(this);
    PopupMenuTry->setObjectName(QStringLiteral("PopupMenuTry"));
    const auto AddItem = [this](const char* Name, const QString& Caption, auto Handler) {
        QAction* Item = PopupMenuTry->addAction(Caption, this, Handler);
        Item->setObjectName(QString::fromLatin1(Name));
        return Item;
    };
    const auto AddSeparator = [this](const char* Name) {
        QAction* Item = PopupMenuTry->addSeparator();
        Item->setObjectName(QString::fromLatin1(Name));
        return Item;
    };
    Stillingar1 =
        AddItem("Stillingar1", QStringLiteral("Stillingar"), &TMainForm::Stillingar1Click);
    N3 = AddSeparator("N3");
    Prfasknnun1 =
        AddItem("Prfasknnun1", QStringLiteral("Prófa skönnun"), &TMainForm::Prfasknnun1Click);
    N1 = AddSeparator("N1");
    Opnastasetninguatburarskra1 =
        AddItem("Opnastasetninguatburarskra1", QStringLiteral("Opna staðsetningu atburðarskráa"),
                &TMainForm::Opnastasetninguatburarskra1Click);
    Sendaatburarskrrtlvupsti1 =
        AddItem("Sendaatburarskrrtlvupsti1", QStringLiteral("Senda atburðarskrár í tölvupósti"),
                &TMainForm::Sendaatburarskrrtlvupsti1Click);
    N2 = AddSeparator("N2");
    Close1 = AddItem("Close1", QStringLiteral("Loka"), &TMainForm::Close1Click);
    est1 = AddItem("est1", QStringLiteral("Test"), &TMainForm::est1Click);
    est1->setVisible(false);

    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(PopupMenuTry);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason Reason) {
                if (Reason == QSystemTrayIcon::DoubleClick)
                    TrayIcon1DblClick();
            });
}

void TMainForm::FormCreate() {
    CloseFromTray = false;
    TrayIcon1->setToolTip(BalloonText);
    FScanServer = std::make_unique<TScanServer>(FServices.Log, FServices.Prefs->GetPort());
    FScanServer->SetOnError([this](const QString& Message, const QString& Origin) {
        ScanServerError(Message, Origin);
    });
    // On the HTTP thread that read the command; the queue answers at once.
    FScanServer->SetOnScanCommand(
        [this](const TScanCommand& Command) { return EnqueueScan(Command); });
    FScanServer->SetJobDirectory(FScanQueue.get());
    // Without its port the program still lives in the tray, so the user can read the error,
    // change the port in the settings and start again.
    RunGuarded([this] { FScanServer->StartServer(); });
    MinimizeToTray();
}

TEnqueueResult TMainForm::EnqueueScan(const TScanCommand& Command) {
    TScanRequest Request;
    Request.Kind = TScanRequest::TKind::Command;
    Request.Url = Command.Url;
    Request.Token = Command.Token;
    Request.SessionId = Command.SessionId;
    Request.Origin = Command.Origin;
    const TEnqueued Queued = FScanQueue->Enqueue(std::move(Request));
    return {.Queued = Queued.Queued, .JobId = Queued.JobId};
}

void TMainForm::SetJobRunning(bool Running) {
    FJobRunning = Running;
    BHaettavid->setEnabled(Running);
    TrayIcon1->setIcon(TrayIcon(Running));
    TrayIcon1->setToolTip(Running ? JobRunningText : BalloonText);
    if (!Running)
        SetPageNumber(0);
}

void TMainForm::ShowScForm() {
    TrayIcon1->setVisible(false);
    if (Dialogs::Headless())
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainForm::MinimizeToTray() {
    // Hidden is all the tray needs here. A minimised state set on a hidden window reaches
    // the window system later and came back as a minimise of the next shown window, which
    // sent the job's window straight back to the tray.
    hide();
    if (!Dialogs::Headless())
        TrayIcon1->setVisible(true);
    if (FServices.Prefs->GetFirstRun())
        FServices.Prefs->SetFirstRun(false);
}

void TMainForm::SetStatusText(const QString& Text) {
    LStatus->setText(Text);
    Q_EMIT StatusTextChanged(Text);
}

void TMainForm::StartActivity() {
    ActivityIndicator->StartAnimation();
}

void TMainForm::StopActivity() {
    ActivityIndicator->StopAnimation();
}

void TMainForm::SetPageNumber(int Page) {
    LPage->setText(Page > 0 ? QStringLiteral("Síða %1").arg(Page) : QString());
}

void TMainForm::SetWaitCursor(bool Wait) {
    if (Wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool TMainForm::Ask(const QString& Question, std::string_view Tag, std::stop_token Stop) {
    return Dialogs::Ask(Question, Tag, std::move(Stop));
}

std::optional<TSourceChoice>
TMainForm::ChooseSource(const TDeviceLists& Lists, const QString& SavedName, std::stop_token Stop) {
    Q_UNUSED(SavedName);
    if (Stop.stop_requested())
        return std::nullopt;
    TFFaTwainSource Chooser;
    const Dialogs::TRejectOnStop Closing(Chooser, Stop);
    if (Chooser.Opna(Lists) != QDialog::Accepted || Stop.stop_requested())
        return std::nullopt;
    return TSourceChoice{Chooser.GetSourceType(), Chooser.GetSourceName(),
                         Chooser.CBAlltafVelja->isChecked()};
}

QStringList TMainForm::PickFiles(const QString& Filter, std::stop_token Stop) {
    return Dialogs::PickFiles(this, Filter, std::move(Stop));
}

void TMainForm::ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag,
                            std::stop_token Stop) {
    Dialogs::ShowMessage(Kind, Text, Tag, std::move(Stop));
}

void TMainForm::OpenDocument(const QString& FileName) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(FileName));
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    PStatus->setGeometry(rect());
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (CloseFromTray) {
        Event->accept();
        return;
    }
    MinimizeToTray();
    Event->ignore();
}

void TMainForm::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    // After the change: hidden from inside it, a window being shown minimised is shown again.
    if (Event->type() == QEvent::WindowStateChange && isVisible() &&
        (windowState() & Qt::WindowMinimized))
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (windowState() & Qt::WindowMinimized)
                    MinimizeToTray();
            },
            Qt::QueuedConnection);
}

void TMainForm::Close1Click() {
    CloseFromTray = true;
    // Before the event loops unwind: a box that closes with them is then never taken for the
    // user's answer.
    StopJobs();
    close();
    QCoreApplication::quit();
}

void TMainForm::WMEndSession() {
    CloseFromTray = true;
}

void TMainForm::BHaettavidClick() {
    FServices.Log->Debug(QStringLiteral("Notandi hætti við skönnun"), "sc");
    BHaettavid->setEnabled(false);
    FScanQueue->CancelRunning();
}

void TMainForm::ScanServerError(const QString& ErrorMessage, const QString& Origin) {
    // Any page can send broken commands: only a local program's or a trusted page's errors
    // reach the screen, and only one box at a time.
    if (!Origin.isEmpty() && !FScanQueue->IsTrusted(Origin)) {
        FServices.Log->Warn(
            QStringLiteral("Error of a page not trusted, not shown: ") + ErrorMessage, "ss");
        return;
    }
    if (FShowingServerError) {
        ++FServerErrorsNotShown;
        FServices.Log->Warn(QStringLiteral("Error not shown while another is: ") + ErrorMessage,
                            "ss");
        return;
    }
    FShowingServerError = true;
    Dialogs::ShowMessage(TMessageKind::Error,
                         QStringLiteral("Eftirfarandi villa kom upp í skönnun: ") + ErrorMessage,
                         "ss");
    FShowingServerError = false;
    if (FServerErrorsNotShown > 0) {
        FServices.Log->Warn(
            QStringLiteral("%1 more errors came while the box was open").arg(FServerErrorsNotShown),
            "ss");
        FServerErrorsNotShown = 0;
    }
}

void TMainForm::Prfasknnun1Click() {
    TScanRequest Request;
    Request.Kind = TScanRequest::TKind::TrayTest;
    if (!FScanQueue->Enqueue(std::move(Request)).Queued)
        ShowMessage(TMessageKind::Information,
                    QStringLiteral("Of margar skannanir bíða; reyndu aftur síðar."), "sc");
}

void TMainForm::est1Click() {
    ShowScForm();
    SetStatusText(QStringLiteral("Byrja skönnun...."));
    StartActivity();
}

void TMainForm::Stillingar1Click() {
    RunGuarded([this] {
        TFSettings Settings(FServices.Prefs, FScanQueue->LastDeviceLists());
        Settings.ShowModal();
    });
    // The next opening shows the devices as they are then.
    FScanQueue->RequestDeviceLists([](const TDeviceLists&) {});
}

void TMainForm::Opnastasetninguatburarskra1Click() {
    OpenAppFolder();
}

void TMainForm::Sendaatburarskrrtlvupsti1Click() {
    SendLogsByEmail();
}

void TMainForm::TrayIcon1DblClick() {
    if (Dialogs::Headless())
        return;
    auto* Window = new TFVersion;
    Window->Open(FScanServer.get());
}

bool TMainForm::RunGuarded(const std::function<void()>& Action) {
    try {
        Action();
        return true;
    } catch (const std::exception& Error) {
        Dialogs::ShowMessage(TMessageKind::Error, QString::fromUtf8(Error.what()), "sc");
    }
    return false;
}

} // namespace vestla
