/*
 * Runs the tray program's status window and tray icon. The constructor builds the panel and its
 * controls, then the tray menu, then hides the window to the tray. The job's calls (SetJobRunning,
 * SetStatusText, activity, page progress) change the label, bar, cancel button and menu, and the
 * menu's actions go to the scan service's queue, the settings and the log tools. Closing the
 * window only hides it to the tray, unless Quit or SessionEnding has set CloseFromTray first;
 * FAskingToQuit keeps one quit question open at a time.
 */
#include "shell/main_form.h"

#include "gui/dialogs.h"
#include "icons/application_icon.h"
#include "log_tools/log_tools.h"
#include "prefs/settings_dialog.h"
#include "server/version_form.h"
#include "service/scan_service.h"
#include "shell/activity_indicator.h"
#include "shell/tray_host.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace vestla {
namespace {

const QString BalloonText =
    QStringLiteral("Hægrismelltu til að fá mögulega valmyndir, tvísmella til að sjá stöðu");
const QString JobRunningText = QStringLiteral("Skönnun í gangi");
const QString WaitingText = QStringLiteral("VestlaRozedu bíður eftir skönnun.");
const QString QuitDuringJobQuestion =
    QStringLiteral("Skönnun stendur yfir. Ef forritinu er lokað núna er hætt við hana og "
                   "síðurnar sem hafa verið lesnar glatast. Loka samt?");

// The program's icon; while a job runs, with a dot in the corner.
QIcon TrayIconFor(bool JobRunning) {
    // Only a running job draws: the 32 by 32 pixmap gets a 12-pixel orange dot spanning 19 to 31,
    // one pixel short of the bottom-right corner, ringed in white.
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

TMainForm::TMainForm(TScanService& Service, QWidget* Parent) : QWidget(Parent), FService(Service) {
    // The order matters: CreateControls sets the window icon that CreateTrayMenu gives the tray
    // icon, and FormCreate needs TrayIcon.
    CreateControls();
    CreateTrayMenu();
    FormCreate();
}

void TMainForm::CreateControls() {
    setWindowTitle(QStringLiteral("VestlaRozedu"));
    setWindowIcon(ApplicationIcon());
    resize(489, 166);
    setMinimumSize(250, 150);
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());

    // The panel fills the client area; its layout places the rest.
    PStatus = new QWidget(this);
    PStatus->setObjectName(QStringLiteral("PStatus"));
    // PStatus sits in no layout of the form; resizeEvent keeps it the size of the client area.
    PStatus->setGeometry(rect());

    LStatus = new QLabel(QStringLiteral("LStatus"), PStatus);
    LStatus->setObjectName(QStringLiteral("LStatus"));
    // The job's status names scanners and files: outside text, never markup.
    LStatus->setTextFormat(Qt::PlainText);
    LStatus->setWordWrap(true);
    LStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont StatusFont = LStatus->font();
    StatusFont.setBold(true);
    StatusFont.setPointSizeF(StatusFont.pointSizeF() * 1.3);
    LStatus->setFont(StatusFont);

    // Hidden until ShowStatusWindow finds no system tray.
    LNotice = new QLabel(NoTrayHostText(), PStatus);
    LNotice->setObjectName(QStringLiteral("LNotice"));
    LNotice->setTextFormat(Qt::PlainText);
    LNotice->setWordWrap(true);
    LNotice->setVisible(false);

    ActivityIndicator = new TActivityIndicator(PStatus);
    ActivityIndicator->setObjectName(QStringLiteral("ActivityIndicator"));

    PBPage = new QProgressBar(PStatus);
    PBPage->setObjectName(QStringLiteral("PBPage"));
    PBPage->setVisible(false);

    BHaettavid = new QPushButton(QStringLiteral("Hætta við"), PStatus);
    BHaettavid->setObjectName(QStringLiteral("BHaettavid"));
    BHaettavid->setAccessibleName(QStringLiteral("Hætta við skönnun"));
    // Enabled only by SetJobRunning(true).
    BHaettavid->setEnabled(false);
    connect(BHaettavid, &QPushButton::clicked, this, &TMainForm::BHaettavidClick);

    auto* Layout = new QGridLayout(PStatus);
    Layout->setContentsMargins(15, 10, 13, 10);
    Layout->addWidget(LStatus, 0, 0);
    Layout->addWidget(ActivityIndicator, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    Layout->addWidget(LNotice, 1, 0, 1, 2);
    Layout->addWidget(PBPage, 2, 0);
    Layout->addWidget(BHaettavid, 2, 1, Qt::AlignRight);
    Layout->setRowStretch(0, 1);
    Layout->setColumnStretch(0, 1);
}

void TMainForm::CreateTrayMenu() {
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    const auto AddItem = [this](const char* Name, const QString& Caption, auto Handler) {
        QAction* Item = TrayMenu->addAction(Caption, this, Handler);
        // Every action and separator gets an object name, including those kept only in the menu.
        Item->setObjectName(QString::fromLatin1(Name));
        return Item;
    };
    const auto AddSeparator = [this](const char* Name) {
        TrayMenu->addSeparator()->setObjectName(QString::fromLatin1(Name));
    };
    ShowProgressAction =
        AddItem("ShowProgressAction", QStringLiteral("Sýna framvindu"), &TMainForm::ShowScForm);
    CancelScanAction = AddItem("CancelScanAction", QStringLiteral("Hætta við skönnun"),
                               &TMainForm::BHaettavidClick);
    // Added directly and kept in JobSeparator, because SetJobRunning shows and hides it.
    JobSeparator = TrayMenu->addSeparator();
    JobSeparator->setObjectName(QStringLiteral("JobSeparator"));
    for (QAction* JobItem : {ShowProgressAction, CancelScanAction, JobSeparator})
        JobItem->setVisible(false);
    SettingsAction =
        AddItem("SettingsAction", QStringLiteral("Stillingar"), &TMainForm::SettingsClick);
    AddSeparator("TestScanSeparator");
    TestScanAction =
        AddItem("TestScanAction", QStringLiteral("Prófa skönnun"), &TMainForm::TestScanClick);
    AddSeparator("LogsSeparator");
    OpenLogFolderAction =
        AddItem("OpenLogFolderAction", QStringLiteral("Opna staðsetningu atburðarskráa"),
                &TMainForm::OpenLogFolderClick);
    MailLogsAction = AddItem("MailLogsAction", QStringLiteral("Senda atburðarskrár í tölvupósti"),
                             &TMainForm::MailLogsClick);
    AddSeparator("QuitSeparator");
    QuitAction = AddItem("QuitAction", QStringLiteral("Loka"), &TMainForm::QuitClick);
    StatusPreviewAction =
        AddItem("StatusPreviewAction", QStringLiteral("Test"), &TMainForm::StatusPreviewClick);
    // The "Test" item is made but stays hidden here.
    StatusPreviewAction->setVisible(false);

    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setContextMenu(TrayMenu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason Reason) {
                // Only a double click acts; the context menu belongs to the tray icon itself.
                if (Reason == QSystemTrayIcon::DoubleClick)
                    TrayIconDoubleClick();
            });
}

void TMainForm::FormCreate() {
    CloseFromTray = false;
    TrayIcon->setToolTip(BalloonText);
    // The program starts hidden in the tray; this also clears the first-run flag and emits
    // SentToTray.
    MinimizeToTray();
}

void TMainForm::SetJobRunning(bool Running) {
    BHaettavid->setEnabled(Running);
    CancelScanAction->setEnabled(Running);
    for (QAction* JobItem : {ShowProgressAction, CancelScanAction, JobSeparator})
        JobItem->setVisible(Running);
    // Each change of job state hides the no-tray notice, and a job's end also hides and resets the
    // page bar.
    LNotice->setVisible(false);
    TrayIcon->setIcon(TrayIconFor(Running));
    TrayIcon->setToolTip(Running ? JobRunningText : BalloonText);
    if (!Running)
        SetPageProgress(0);
}

void TMainForm::ShowScForm() {
    // The window and the tray icon are not shown together: this hides the icon, and MinimizeToTray
    // shows it again.
    TrayIcon->setVisible(false);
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
    TrayIcon->setVisible(true);
    const PPreferences& Prefs = FService.Services().Prefs;
    // The first-run flag is written once, on the first hide, not on later ones.
    if (Prefs->GetFirstRun())
        Prefs->SetFirstRun(false);
    // In main this signal runs TTrayHostWatch::Check.
    Q_EMIT SentToTray();
}

void TMainForm::ShowStatusWindow() {
    // While a job runs, the window keeps the job's status; only an idle queue is reset to the
    // waiting text.
    if (!FService.ScanQueue().Busy()) {
        SetStatusText(WaitingText);
        StopActivity();
        SetPageProgress(0);
        LNotice->setVisible(!QSystemTrayIcon::isSystemTrayAvailable());
        // The window grows to hold the notice, and keeps the size it was given else.
        resize(width(), std::max(height(), PStatus->layout()->totalHeightForWidth(width())));
    }
    ShowScForm();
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

void TMainForm::SetPageProgress(int Page, int Percent) {
    PBPage->setVisible(Page > 0);
    if (Page <= 0) {
        PBPage->reset();
        PBPage->setFormat(QString());
        return;
    }
    // Until the device tells the page's size the bar only shows that it reads.
    PBPage->setRange(0, Percent < 0 ? 0 : 100);
    PBPage->setValue(std::clamp(Percent, 0, 100));
    PBPage->setFormat(Percent < 0 ? QStringLiteral("Síða %1").arg(Page)
                                  : QStringLiteral("Síða %1: %p %").arg(Page));
    PBPage->setAccessibleName(PBPage->format());
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // PStatus is managed by no layout, so it is stretched to the window by hand on each resize.
    PStatus->setGeometry(rect());
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    // Only Quit and SessionEnding let the window close; any other close is turned into a hide to
    // the tray.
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
                // Checked again when the queued call runs, because the window may have been
                // restored in between.
                if (windowState() & Qt::WindowMinimized)
                    MinimizeToTray();
            },
            Qt::QueuedConnection);
}

void TMainForm::QuitClick() {
    if (FService.ScanQueue().Busy()) {
        // One question at a time; the tray and a later start may both ask to end.
        if (FAskingToQuit)
            return;
        FAskingToQuit = true;
        const bool Agreed = Dialogs::Ask(QuitDuringJobQuestion);
        FAskingToQuit = false;
        // A no leaves the job running and the program open.
        if (!Agreed)
            return;
    }
    Quit();
}

void TMainForm::Quit() {
    // Set before close(), so closeEvent accepts the close instead of hiding the window.
    CloseFromTray = true;
    // Before the event loops unwind: a box that closes with them is then never taken for the
    // user's answer.
    FService.StopJobs();
    close();
    // This ends the event loop that Serve in main runs, and Serve then shuts the service down.
    QCoreApplication::quit();
}

void TMainForm::SessionEnding() {
    // The session's close of the window is then accepted rather than turned into a hide.
    CloseFromTray = true;
}

void TMainForm::BHaettavidClick() {
    FService.Services().Log->Debug(QStringLiteral("Notandi hætti við skönnun"), LogTag::Scan);
    // Both cancel controls go off at once, so a second cancel cannot be sent; SetJobRunning turns
    // them on again for the next job.
    BHaettavid->setEnabled(false);
    CancelScanAction->setEnabled(false);
    FService.ScanQueue().CancelRunning();
}

void TMainForm::TestScanClick() {
    TScanRequest Request;
    Request.Kind = TScanRequest::TKind::TrayTest;
    // Enqueue may refuse a request, and then the user is told instead of the test running.
    if (!FService.ScanQueue().Enqueue(std::move(Request)).Queued)
        Dialogs::ShowMessage(TMessageKind::Information,
                             QStringLiteral("Of margar skannanir bíða; reyndu aftur síðar."));
}

void TMainForm::StatusPreviewClick() {
    ShowScForm();
    SetStatusText(QStringLiteral("Byrja skönnun...."));
    StartActivity();
}

void TMainForm::SettingsClick() {
    // Whatever the dialog throws becomes an error box, and the queue is asked for scanners either
    // way.
    RunGuarded([this] {
        TScanQueue& Queue = FService.ScanQueue();
        TFSettings Settings(FService.Services().Prefs, Queue.LastScanners());
        // Refusals the user forgets in the dialog are forgotten by the queue through this
        // callback.
        Settings.SetRefusedOrigins(Queue.RefusedOrigins(), [&Queue](const QStringList& Forgotten) {
            Queue.ForgetRefusals(Forgotten);
        });
        Settings.ShowModal();
    });
    // The next opening shows the scanners as they are then.
    FService.ScanQueue().RequestScanners([](const QStringList&) {});
}

void TMainForm::OpenLogFolderClick() {
    OpenAppFolder();
}

void TMainForm::MailLogsClick() {
    SendLogsByEmail();
}

void TMainForm::TrayIconDoubleClick() {
    auto* Window = new TFVersion;
    // Each double click makes a new TFVersion and opens it with the service's command server.
    Window->Open(FService.ScanServer());
}

bool TMainForm::RunGuarded(const std::function<void()>& Action) {
    // Only std::exception is caught and shown; anything else passes on to the caller. The result
    // is true when Action finished.
    try {
        Action();
        return true;
    } catch (const std::exception& Error) {
        Dialogs::ShowMessage(TMessageKind::Error, QString::fromUtf8(Error.what()));
    }
    return false;
}

} // namespace vestla
