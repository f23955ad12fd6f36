#include "prefs/settings_dialog.h"

#include "devices/scan_devices.h"
#include "gui/dialogs.h"
#include "logging/setup.h"
#include "sources/device_images.h"
#include "sources/device_item_delegate.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <string_view>

namespace vestla {
namespace {

constexpr std::string_view Tag = "main";

// Design sizes; the form is taller than first drawn by the trusted-origins list.
constexpr int OriginsHeight = 128;
const QSize FormSize(447, 531 + OriginsHeight);
const QRect GroupBoxRect(8, 8, 431, 459 + OriginsHeight);

// The wait cursor for as long as the controls are being filled, whichever way that ends.
struct TWaitCursor final {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// An edit with its up-down control. Any whole number may be typed; one outside the range is
// brought to the nearest end when the edit is read, an emptied edit gets its last value back.
class TClampingSpinBox final : public QSpinBox {
public:
    TClampingSpinBox(int Minimum, int Maximum, int Step, int Value, QWidget* Parent)
        : QSpinBox(Parent) {
        setRange(Minimum, Maximum);
        setSingleStep(Step);
        setValue(Value);
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

protected:
    QValidator::State validate(QString& Input, int&) const override {
        static const QRegularExpression WholeNumber(QStringLiteral("^[+-]?[0-9]{0,9}$"));
        const QString Text = Input.trimmed();
        if (!WholeNumber.match(Text).hasMatch())
            return QValidator::Invalid;
        bool Ok = false;
        const int Number = Text.toInt(&Ok);
        return Ok && Number >= minimum() && Number <= maximum() ? QValidator::Acceptable
                                                                : QValidator::Intermediate;
    }

    void fixup(QString& Input) const override {
        bool Ok = false;
        const int Number = Input.trimmed().toInt(&Ok);
        Input = QString::number(Ok ? std::clamp(Number, minimum(), maximum()) : value());
    }
};

// Keeps the anchored edges of children at their distance from their parent's edges when the
// parent is resized, as the form was designed.
class TAnchors final : public QObject {
public:
    using QObject::QObject;

    // Left and top are always kept; Right and Bottom as asked.
    void Anchor(QWidget* Widget, Qt::Edges Edges) {
        QWidget* Parent = Widget->parentWidget();
        Parent->installEventFilter(this); // once per parent however often it is asked
        FItems.push_back({Widget, Edges, Widget->geometry(), Parent->size()});
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::Resize)
            return false;
        for (const TItem& Item : FItems) {
            if (Item.Widget->parentWidget() != Watched)
                continue;
            const QSize Grown = Item.Widget->parentWidget()->size() - Item.ParentSize;
            QRect Rect = Item.Design;
            if (Item.Edges & Qt::RightEdge) {
                if (Item.Edges & Qt::LeftEdge)
                    Rect.setWidth(Rect.width() + Grown.width());
                else
                    Rect.moveLeft(Rect.left() + Grown.width());
            }
            if (Item.Edges & Qt::BottomEdge) {
                if (Item.Edges & Qt::TopEdge)
                    Rect.setHeight(Rect.height() + Grown.height());
                else
                    Rect.moveTop(Rect.top() + Grown.height());
            }
            Item.Widget->setGeometry(Rect);
        }
        return false;
    }

private:
    struct TItem {
        QWidget* Widget;
        Qt::Edges Edges;
        QRect Design;
        QSize ParentSize;
    };
    std::vector<TItem> FItems;
};

const Qt::Edges LeftTop = Qt::LeftEdge | Qt::TopEdge;

QCheckBox* NewCheckBox(const char* Name, const QString& Caption, int Left, int Top, int Width,
                       QWidget* Parent) {
    auto* Box = new QCheckBox(Caption, Parent);
    Box->setObjectName(QString::fromLatin1(Name));
    // Fonts differ from the designer's, so a caption may need more than its designed width.
    Box->setGeometry(Left, Top, std::max(Width, Box->sizeHint().width()), 17);
    return Box;
}

QLabel* NewLabel(const QString& Caption, int Left, int Top, QWidget* Parent,
                 QWidget* Buddy = nullptr) {
    auto* Label = new QLabel(Caption, Parent);
    Label->move(Left, Top);
    if (Buddy)
        Label->setBuddy(Buddy);
    Label->adjustSize();
    return Label;
}

QPushButton* NewButton(const char* Name, const QString& Caption, const QRect& Rect,
                       QWidget* Parent) {
    auto* Button = new QPushButton(Caption, Parent);
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setGeometry(Rect);
    return Button;
}

QSpinBox* NewSpinBox(const char* Name, int Minimum, int Maximum, int Step, int Value, int Left,
                     int Top, QWidget* Parent) {
    auto* Box = new TClampingSpinBox(Minimum, Maximum, Step, Value, Parent);
    Box->setObjectName(QString::fromLatin1(Name));
    Box->setGeometry(Left, Top, 121, 21);
    return Box;
}

} // namespace

TFSettings::TFSettings(IScanDevices& Devices, QWidget* Parent)
    : QDialog(Parent), FDevices(Devices) {
    CreateControls();
}

TFSettings::~TFSettings() = default;

void TFSettings::CreateControls() {
    setWindowTitle(QStringLiteral("Stillingar"));
    QFont FormFont(QStringLiteral("Tahoma"));
    FormFont.setPixelSize(11);
    setFont(FormFont);
    resize(FormSize);
    setMinimumSize(FormSize);
    auto* Anchors = new TAnchors(this);

    GroupBox1 = new QGroupBox(QStringLiteral(" Stillingar: "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(GroupBoxRect);
    QWidget* Box = GroupBox1;

    CBSkrifaItarSkra = NewCheckBox(
        "CBSkrifaItarSkra", QStringLiteral("Skri&fa ítarlega atburðarskrá"), 14, 24, 300, Box);
    CBRozeduBaduMegin = NewCheckBox(
        "CBRozeduBaduMegin", QStringLiteral("Ska&nna báðu megin (Duplex)"), 14, 48, 300, Box);
    CBShowScanDialog =
        NewCheckBox("CBShowScanDialog", QStringLiteral("Sýna skanna glugga"), 14, 71, 300, Box);
    CBShowScanProgress = NewCheckBox("CBShowScanProgress",
                                     QStringLiteral("Sýna skanna stöðu glugga"), 14, 94, 300, Box);
    CBShowConfirmWindow =
        NewCheckBox("CBShowConfirmWindow",
                    QStringLiteral("Sýna staðfestingarglugga í lok sendingar"), 14, 117, 300, Box);
    CBBufferTransfer = NewCheckBox(
        "CBBufferTransfer", QStringLiteral("Minnislægur flutningur gagna"), 14, 138, 300, Box);
    CBCompatibilityMode =
        NewCheckBox("CBCompatibilityMode",
                    QStringLiteral("Ekki senda stillingar á skanna (nota ef villur við að skanna)"),
                    14, 161, 300, Box);
    CBDoNotSendResInfo =
        NewCheckBox("CBDoNotSendResInfo",
                    QStringLiteral("Ekki senda upplausn á skanna (nota ef villur við að skanna)"),
                    14, 184, 300, Box);

    EGaedi = NewSpinBox("EGaedi", 1, 100, 10, 40, 14, 235, Box);
    NewLabel(QStringLiteral("&Gæði mynda (1 = minnstu gæði minnsta diskpláss, 100 = mestu gæði):"),
             14, 216, Box, EGaedi);
    ESkera = NewSpinBox("ESkera", 0, 100, 10, 0, 14, 287, Box);
    NewLabel(QStringLiteral("S&kera burtu auð svæði (0 = ekkert, 100 = allt):"), 14, 268, Box,
             ESkera);

    NewLabel(QStringLiteral("Valin skanni:"), 14, 322, Box);
    ESkanni = new QComboBox(Box);
    ESkanni->setObjectName(QStringLiteral("ESkanni"));
    ESkanni->setGeometry(14, 341, 339, 22);
    ESkanni->setItemDelegate(new TDeviceItemDelegate(ESkanni));
    ESkanni->setEnabled(false);
    Anchors->Anchor(ESkanni, LeftTop | Qt::RightEdge);
    BClear = NewButton("BClear", QStringLiteral("Hreinsa"), {359, 339, 58, 25}, Box);
    BClear->setEnabled(false);
    Anchors->Anchor(BClear, Qt::TopEdge | Qt::RightEdge);
    connect(BClear, &QPushButton::clicked, this, &TFSettings::BClearClick);

    CBAutoRun = NewCheckBox("CBAutoRun", QStringLiteral("Keyra upp sjálfvirkt"), 16, 380, 135, Box);

    NewLabel(QStringLiteral("Port:"), 14, 411, Box);
    EPort = NewSpinBox("EPort", 0, 32768, 1, 0, 14, 430, Box);
    NewLabel(QStringLiteral("(Breyta bara í samráði við tæknimann)"), 141, 433, Box);

    NewLabel(QStringLiteral("Traustar vefsíður:"), 14, 462, Box);
    LBTraustarVefsidur = new QListWidget(Box);
    LBTraustarVefsidur->setObjectName(QStringLiteral("LBTraustarVefsidur"));
    LBTraustarVefsidur->setGeometry(14, 480, 339, 96);
    Anchors->Anchor(LBTraustarVefsidur, LeftTop | Qt::RightEdge | Qt::BottomEdge);
    BFjarlaegja = NewButton("BFjarlaegja", QStringLiteral("Fjarlægja"), {359, 478, 58, 25}, Box);
    Anchors->Anchor(BFjarlaegja, Qt::TopEdge | Qt::RightEdge);
    connect(BFjarlaegja, &QPushButton::clicked, this, &TFSettings::BFjarlaegjaClick);
    connect(LBTraustarVefsidur, &QListWidget::itemSelectionChanged, this,
            &TFSettings::UpdateRemoveButton);
    UpdateRemoveButton();

    Anchors->Anchor(GroupBox1, LeftTop | Qt::RightEdge | Qt::BottomEdge);

    const int ButtonsTop = 490 + OriginsHeight;
    BStadfesta =
        NewButton("BStadfesta", QStringLiteral("Staðfesta"), {11, ButtonsTop, 110, 29}, this);
    BStadfesta->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BStadfesta->setDefault(true);
    Anchors->Anchor(BStadfesta, Qt::LeftEdge | Qt::BottomEdge);
    connect(BStadfesta, &QPushButton::clicked, this, &TFSettings::BStadfestaClick);
    BHaettavid =
        NewButton("BHaettavid", QStringLiteral("Hætta við"), {134, ButtonsTop, 111, 29}, this);
    BHaettavid->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    Anchors->Anchor(BHaettavid, Qt::LeftEdge | Qt::BottomEdge);
    connect(BHaettavid, &QPushButton::clicked, this, &QDialog::reject);

    QWidget* const TabOrder[] = {CBSkrifaItarSkra,
                                 CBRozeduBaduMegin,
                                 CBShowScanDialog,
                                 CBShowScanProgress,
                                 CBShowConfirmWindow,
                                 CBBufferTransfer,
                                 CBCompatibilityMode,
                                 CBDoNotSendResInfo,
                                 EGaedi,
                                 ESkera,
                                 ESkanni,
                                 BClear,
                                 CBAutoRun,
                                 EPort,
                                 LBTraustarVefsidur,
                                 BFjarlaegja,
                                 BStadfesta,
                                 BHaettavid};
    for (std::size_t i = 1; i < std::size(TabOrder); ++i)
        setTabOrder(TabOrder[i - 1], TabOrder[i]);
}

int TFSettings::ShowModal() {
    FormActivate();
    return Dialogs::Exec(*this);
}

void TFSettings::FormActivate() {
    if (FInitDone)
        return;
    LoadSettings();
    FInitDone = true;
}

void TFSettings::LoadSettings() {
    const TWaitCursor Cursor;
    const PPreferances Prefs = GetPrefs();
    CBRozeduBaduMegin->setChecked(Prefs->GetDuplex() > 0);
    CBSkrifaItarSkra->setChecked(Prefs->GetDebug() > 0);
    CBAutoRun->setChecked(Prefs->GetAutoRun());
    CBShowScanDialog->setChecked(Prefs->GetShowScanDialog());
    CBShowScanProgress->setChecked(Prefs->GetShowScanProgressDialog());
    CBBufferTransfer->setChecked(Prefs->GetBufferedTransfer());
    CBCompatibilityMode->setChecked(Prefs->GetCompatibilityMode());
    CBDoNotSendResInfo->setChecked(Prefs->GetDoNotSendResolution());
    CBShowConfirmWindow->setChecked(Prefs->GetShowConfirmDialog());

    // Stored values the controls cannot show fall back to fixed ones, not to the nearest end.
    const int Quality = Prefs->GetSaveQuality();
    EGaedi->setValue(Quality >= 1 && Quality <= 100 ? Quality : 40);
    const int Trim = Prefs->GetAutoTrim();
    ESkera->setValue(Trim >= 0 && Trim <= 100 ? Trim : 0);
    EPort->setValue(Prefs->GetPort());

    LoadScanSources();
    LoadTrustedOrigins();
    ESkanni->setEnabled(true);
    BClear->setEnabled(true);
}

void TFSettings::LoadScanSources() {
    ESkanni->clear();
    FScanTypeList.clear();
    FDevices.RefreshDevices();
    const TDImages* Images = DImages();
    const auto Add = [&](const QString& Text, int SourceType) {
        const QPixmap Icon =
            Images ? Images->imlDevices().value(DeviceImageIndex(SourceType)) : QPixmap();
        ESkanni->addItem(QIcon(Icon), Text);
        ESkanni->setItemData(ESkanni->count() - 1, SourceType, SourceTypeRole);
        FScanTypeList.push_back(SourceType);
    };
    ForEachSourceEntry(FDevices, Add);

    ESkanni->setCurrentIndex(-1);
    const PPreferances Prefs = GetPrefs();
    const QString Saved = Prefs->GetScanSource();
    const int SavedType = Prefs->GetScanSourceType();
    if (Saved.isEmpty() || SavedType == ScanSourceNotSaved)
        return;
    for (int Row = 0; Row < ESkanni->count(); ++Row) {
        if (ESkanni->itemText(Row).mid(SourceEntryPrefixLength) == Saved &&
            FScanTypeList.at(static_cast<std::size_t>(Row)) == SavedType) {
            ESkanni->setCurrentIndex(Row);
            return;
        }
    }
}

void TFSettings::LoadTrustedOrigins() {
    LBTraustarVefsidur->clear();
    LBTraustarVefsidur->addItems(GetPrefs()->GetTrustedOrigins().split(u' ', Qt::SkipEmptyParts));
    UpdateRemoveButton();
}

void TFSettings::BClearClick() {
    ESkanni->setCurrentIndex(-1);
}

void TFSettings::BFjarlaegjaClick() {
    qDeleteAll(LBTraustarVefsidur->selectedItems());
    UpdateRemoveButton();
}

void TFSettings::UpdateRemoveButton() {
    BFjarlaegja->setEnabled(!LBTraustarVefsidur->selectedItems().isEmpty());
}

void TFSettings::BStadfestaClick() {
    SaveSettings();
    accept();
}

void TFSettings::SaveSettings() {
    // A number still being typed counts as the user sees it.
    for (QSpinBox* Box : {EGaedi, ESkera, EPort})
        Box->interpretText();
    const PPreferances Prefs = GetPrefs();
    const int Row = ESkanni->currentIndex();
    if (Row < 0) {
        Prefs->SetScanSource(QString());
        Prefs->SetScanSourceType(ScanSourceNotSaved);
    } else {
        Prefs->SetScanSource(ESkanni->itemText(Row).mid(SourceEntryPrefixLength));
        Prefs->SetScanSourceType(FScanTypeList.at(static_cast<std::size_t>(Row)));
    }
    Prefs->SetDuplex(CBRozeduBaduMegin->isChecked() ? 1 : 0);
    Prefs->SetSaveQuality(EGaedi->value());
    Prefs->SetAutoTrim(ESkera->value());
    Prefs->SetAutorun(CBAutoRun->isChecked());
    Prefs->SetShowScanDialog(CBShowScanDialog->isChecked());
    Prefs->SetShowScanProgressDialog(CBShowScanProgress->isChecked());
    Prefs->SetBufferedTransfer(CBBufferTransfer->isChecked());
    Prefs->SetCompatibilityMode(CBCompatibilityMode->isChecked());
    Prefs->SetDoNotSendResolution(CBDoNotSendResInfo->isChecked());
    Prefs->SetShowConfirmDialog(CBShowConfirmWindow->isChecked());

    // The command server binds its port once, at start-up.
    const int Port = EPort->value();
    if (Port != Prefs->GetPort())
        Dialogs::ShowMessage(
            TMessageKind::Information,
            QStringLiteral("Endurræsa þarf forritið til að þessar breytingar taki gildi."), Tag);
    Prefs->SetPort(Port);
    Prefs->SetDebug(CBSkrifaItarSkra->isChecked() ? 1 : 0);

    QStringList Origins;
    for (int i = 0; i < LBTraustarVefsidur->count(); ++i)
        Origins << LBTraustarVefsidur->item(i)->text();
    if (Origins != Prefs->GetTrustedOrigins().split(u' ', Qt::SkipEmptyParts))
        Prefs->SetTrustedOrigins(Origins.join(u' '));

    Prefs->Save();
}

} // namespace vestla
