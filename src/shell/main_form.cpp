#include "shell/main_form.h"

#include "devices/sane_scan_devices.h"
#include "gui/dialogs.h"
#include "imaging/pdf_writer.h"
#include "logging/log_tools.h"
#include "logging/setup.h"
#include "prefs/settings_dialog.h"
#include "server/version_form.h"
#include "shell/activity_indicator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>

namespace vestla {
namespace {

TMainForm* GMainForm = nullptr;

const QString BalloonText =
    QStringLiteral("Hægrismelltu til að fá mögulega valmyndir, tvísmella til að sjá stöðu");

// A sheet of paper with the scanner's light bar across it.
QIcon ApplicationIcon() {
    QPixmap Pixmap(32, 32);
    Pixmap.fill(Qt::transparent);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(QPen(QColor(40, 60, 90), 1.5));
    Painter.setBrush(Qt::white);
    Painter.drawRect(QRectF(6.5, 2.5, 19, 27));
    Painter.setPen(QPen(QColor(150, 160, 175), 1));
    for (int y = 8; y <= 24; y += 4)
        Painter.drawLine(10, y, 22, y);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0, 150, 220));
    Painter.drawRect(QRectF(3, 14, 26, 4));
    return QIcon(Pixmap);
}

} // namespace

TMainForm* MainForm() {
    return GMainForm;
}

TMainForm::TMainForm(std::unique_ptr<IScanDevices> Devices, QWidget* Parent)
    : QWidget(Parent), FScanDevices(std::move(Devices)) {
    GMainForm = this;
    if (!FScanDevices)
        FScanDevices = std::make_unique<TSaneScanDevices>();
    CreateControls();
    CreateTrayMenu();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    GMainForm = nullptr;
}

void TMainForm::CreateControls() {
    setWindowTitle(QStringLiteral("Vestla Vuvedor"));
    setWindowIcon(ApplicationIcon());
    QFont FormFont(QStringLiteral("Tahoma"));
    FormFont.setPixelSize(11);
    setFont(FormFont);
    resize(489, 166);
    setMinimumSize(250, 150);
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - rect().center());

    PStatus = new QWidget(this);
    PStatus->setObjectName(QStringLiteral("PStatus"));
    PStatus->setGeometry(rect());
    PStatus->installEventFilter(this);

    LStatus = new QLabel(QStringLiteral("LStatus"), PStatus);
    LStatus->setObjectName(QStringLiteral("LStatus"));
    LStatus->setGeometry(15, 10, 416, 147);
    LStatus->setWordWrap(true);
    LStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont StatusFont(QStringLiteral("MS Sans Serif"));
    StatusFont.setPixelSize(16);
    StatusFont.setBold(true);
    LStatus->setFont(StatusFont);

    ActivityIndicator = new TActivityIndicator(PStatus);
    ActivityIndicator->setObjectName(QStringLiteral("ActivityIndicator"));
    ActivityIndicator->move(444, 57);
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
    FScanServer = std::make_unique<TScanServer>(GetLog(), GetPrefs()->GetPort());
    FScanServer->SetOnError(
        [this](const QString& Message, const QString&) { ScanServerError(Message); });
    FScanServer->SetOnScanCommand([this](const TScanCommand& Command) {
        QMetaObject::invokeMethod(
            this, [this, Command] { EnqueueScan(Command); }, Qt::QueuedConnection);
        return TEnqueueResult{.Queued = true, .JobId = {}};
    });
    // Without its port the program still lives in the tray, so the user can read the error,
    // change the port in the settings and start again.
    RunGuarded([this] { FScanServer->StartServer(); });
    MinimizeToTray();
    AttachScanner(*FScanDevices);
}

void TMainForm::AttachScanner(IScanDevices& Io) {
    FImageEnIOScan = &Io;
    Io.SetAcquireEvents({
        .OnAcquireBitmap = [this](QImage& Bitmap, int DpiX,
                                  int DpiY) { ImageEnIOScanAcquireBitmap(Bitmap, DpiX, DpiY); },
        .OnProgress = [this](int Percent) { ImageEnIOScanProgress(Percent); },
        .OnAcquireClose = [this] { ImageEnIOScanAcquireClose(); },
        .OnFinishWork = [this] { ImageEnIOScanFinishWork(); },
    });
}

void TMainForm::ShowScForm() {
    TrayIcon1->setVisible(false);
    if (Dialogs::Headless())
        return;
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TMainForm::MinimizeToTray() {
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
    if (!Dialogs::Headless())
        TrayIcon1->setVisible(true);
    if (GetPrefs()->GetFirstRun())
        GetPrefs()->SetFirstRun(false);
}

void TMainForm::SetStatusText(const QString& Text) {
    LStatus->setText(Text);
    Q_EMIT StatusTextChanged(Text);
    LStatus->repaint();
    QCoreApplication::processEvents();
}

void TMainForm::StartActivity() {
    ActivityIndicator->StartAnimation();
}

void TMainForm::StopActivity() {
    ActivityIndicator->StopAnimation();
}

void TMainForm::PStatusResize() {
    ActivityIndicator->move(PStatus->width() - 45,
                            PStatus->height() / 2 - ActivityIndicator->height() / 2);
    LStatus->setGeometry(15, 10, PStatus->width() - 73, PStatus->height() - 19);
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == PStatus && Event->type() == QEvent::Resize)
        PStatusResize();
    return QWidget::eventFilter(Watched, Event);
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
    if (Event->type() == QEvent::WindowStateChange && isVisible() &&
        (windowState() & Qt::WindowMinimized))
        MinimizeToTray();
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    PStatus->setGeometry(rect());
}

void TMainForm::Close1Click() {
    CloseFromTray = true;
    close();
    QCoreApplication::quit();
}

void TMainForm::WMEndSession() {
    CloseFromTray = true;
}

void TMainForm::ScanServerError(const QString& ErrorMessage) {
    Dialogs::ShowMessage(TMessageKind::Error,
                         QStringLiteral("Eftirfarandi villa kom upp í skönnun: ") + ErrorMessage,
                         "ss");
}

void TMainForm::Stillingar1Click() {
    RunGuarded([this] {
        TFSettings Settings(*FImageEnIOScan);
        Settings.ShowModal();
    });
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

void TMainForm::FormDestroy() {
    if (FScanServer)
        FScanServer->StopServer();
    FScanServer.reset();
}

} // namespace vestla
