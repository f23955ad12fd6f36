/*
 * Builds and runs the settings dialog TFSettings. The constructor only creates and lays out the
 * controls, in two columns with a fixed tab order. The first ShowModal fills them from the
 * preferences through LoadSettings, the scanner list given at construction, and the trusted and
 * refused origin lists. BStadfestaClick writes every control back in SaveSettings and calls Save.
 * The origin lists are remembered as they were loaded, so on save only the entries the user
 * removed are passed on. The helpers in the anonymous namespace create named widgets parented to
 * the group box, which owns them through Qt.
 */
#include "prefs/settings_dialog.h"

#include "common/shown_text.h"
#include "gui/dialogs.h"
#include "sources/device_combo_box.h"
#include "sources/device_images.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <utility>

namespace vestla {
namespace {

// The wait cursor for as long as the controls are being filled, whichever way that ends.
struct TWaitCursor final {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // Not copyable, so each setOverrideCursor is matched by exactly one restoreOverrideCursor.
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
        // With this mode, text left Intermediate is corrected rather than thrown away when editing
        // ends.
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

protected:
    // At most nine digits are allowed, so toInt cannot overflow an int. An empty edit or a lone
    // sign matches the pattern but fails toInt, so it gives Intermediate. For example, with range
    // 1..100, "250" is Intermediate and "abc" is Invalid, so that keystroke is rejected.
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

    // Turns Intermediate text into a value in range. For example, "-5" on 0..100 becomes "0" and
    // "250" on 1..100 becomes "100". Text that does not parse, such as "" or "+", gets the current
    // value() back.
    void fixup(QString& Input) const override {
        bool Ok = false;
        const int Number = Input.trimmed().toInt(&Ok);
        Input = QString::number(Ok ? std::clamp(Number, minimum(), maximum()) : value());
    }
};

// Shown on the controls whose preference only a TWAIN driver on Windows reads.
const QString TwainOnlyTip =
    QStringLiteral("Hefur engin áhrif á Linux: stillingin á aðeins við TWAIN-rekla á Windows.");

QCheckBox* NewCheckBox(const char* Name, const QString& Caption, QWidget* Parent) {
    auto* Box = new QCheckBox(Caption, Parent);
    Box->setObjectName(QString::fromLatin1(Name));
    return Box;
}

QLabel* NewLabel(const QString& Caption, QWidget* Parent, QWidget* Buddy = nullptr) {
    auto* Label = new QLabel(Caption, Parent);
    // Plain text keeps any markup-like characters in a caption literal.
    Label->setTextFormat(Qt::PlainText);
    // Also names the control for screen readers.
    if (Buddy)
        Label->setBuddy(Buddy);
    return Label;
}

// Each origin as the user may read it, the origin itself kept in the item.
void AddOriginItems(QListWidget& List, const QStringList& Origins) {
    for (const QString& Origin : Origins) {
        // The list becomes the item's owner. The shown text comes from ShownOrigin, while the raw
        // origin in UserRole is what SaveSettings compares.
        auto* Item = new QListWidgetItem(ShownOrigin(Origin), &List);
        Item->setData(Qt::UserRole, Origin);
    }
}

QPushButton* NewButton(const char* Name, const QString& Caption, QWidget* Parent) {
    auto* Button = new QPushButton(Caption, Parent);
    Button->setObjectName(QString::fromLatin1(Name));
    return Button;
}

QSpinBox* NewSpinBox(const char* Name, int Minimum, int Maximum, int Step, int Value,
                     QWidget* Parent) {
    auto* Box = new TClampingSpinBox(Minimum, Maximum, Step, Value, Parent);
    Box->setObjectName(QString::fromLatin1(Name));
    return Box;
}

// The layout has no parent here; whoever adds it with addLayout takes it over. Stretch pushes the
// widgets to the left.
QHBoxLayout* Row(std::initializer_list<QWidget*> Widgets, bool Stretch = true) {
    auto* Layout = new QHBoxLayout;
    for (QWidget* Widget : Widgets)
        Layout->addWidget(Widget);
    if (Stretch)
        Layout->addStretch();
    return Layout;
}

} // namespace

// Only creates the controls; their values come from LoadSettings on the first ShowModal.
TFSettings::TFSettings(PPreferences Prefs, QStringList Scanners, QWidget* Parent)
    : QDialog(Parent), FPrefs(std::move(Prefs)), FScanners(std::move(Scanners)) {
    CreateControls();
}

TFSettings::~TFSettings() = default;

void TFSettings::CreateControls() {
    setWindowTitle(QStringLiteral("Stillingar"));

    GBSettings = new QGroupBox(QStringLiteral(" Stillingar: "), this);
    GBSettings->setObjectName(QStringLiteral("GBSettings"));
    QWidget* Box = GBSettings;

    CBSkrifaItarSkra =
        NewCheckBox("CBSkrifaItarSkra", QStringLiteral("Skri&fa ítarlega atburðarskrá"), Box);
    CBRozeduBaduMegin =
        NewCheckBox("CBRozeduBaduMegin", QStringLiteral("Ska&nna báðu megin (Duplex)"), Box);
    CBShowScanDialog = NewCheckBox("CBShowScanDialog", QStringLiteral("Sýna skanna glugga"), Box);
    CBShowScanProgress =
        NewCheckBox("CBShowScanProgress", QStringLiteral("Sýna skanna stöðu glugga"), Box);
    CBShowConfirmWindow = NewCheckBox(
        "CBShowConfirmWindow", QStringLiteral("Sýna staðfestingarglugga í lok sendingar"), Box);
    CBBufferTransfer =
        NewCheckBox("CBBufferTransfer", QStringLiteral("Minnislægur flutningur gagna"), Box);
    CBCompatibilityMode = NewCheckBox(
        "CBCompatibilityMode",
        QStringLiteral("Ekki senda stillingar á skanna (nota ef villur við að skanna)"), Box);
    CBDoNotSendResInfo = NewCheckBox(
        "CBDoNotSendResInfo",
        QStringLiteral("Ekki senda upplausn á skanna (nota ef villur við að skanna)"), Box);
    CBPageSizeFromResolution =
        NewCheckBox("CBPageSizeFromResolution", QStringLiteral("Síðustærð eftir upplausn"), Box);
    CBPageSizeFromResolution->setToolTip(
        QStringLiteral("Hver síða PDF-skjalsins fær raunstærð sína eftir upplausn skannans eða "
                       "myndskrárinnar (skrár án upplausnar teljast 300 punktar á tommu). Annars "
                       "verður hver myndpunktur einn punktur á síðunni."));
    CBAskForMorePages =
        NewCheckBox("CBAskForMorePages", QStringLiteral("Spyrja um fleiri síður af glerinu"), Box);
    CBAskForMorePages->setToolTip(
        QStringLiteral("Þegar ekki er skannað úr arkamatara spyr forritið eftir hverja síðu "
                       "hvort skanna eigi aðra, svo skjal af glerinu getur haft margar síður."));
    CBReviewPages =
        NewCheckBox("CBReviewPages", QStringLiteral("Skoða síður áður en sent er"), Box);
    CBReviewPages->setToolTip(
        QStringLiteral("Síðurnar birtast í glugga áður en skjalið er sent. Þar má snúa síðum, "
                       "eyða þeim, færa þær til og skanna fleiri."));
    // Their values are still shown and stored, for the day the program meets such a driver.
    for (QCheckBox* TwainOnly :
         {CBShowScanDialog, CBShowScanProgress, CBBufferTransfer, CBCompatibilityMode}) {
        TwainOnly->setEnabled(false);
        TwainOnly->setToolTip(TwainOnlyTip);
    }

    // These starting values (40, 0, 0 and DefaultPort) match the ones LoadSettings falls back to
    // when a stored value is out of range.
    EGaedi = NewSpinBox("EGaedi", 1, 100, 10, 40, Box);
    QLabel* LGaedi = NewLabel(
        QStringLiteral("&Gæði mynda (1 = minnstu gæði minnsta diskpláss, 100 = mestu gæði):"), Box,
        EGaedi);
    ESkera = NewSpinBox("ESkera", 0, 100, 10, 0, Box);
    QLabel* LSkera =
        NewLabel(QStringLiteral("S&kera burtu auð svæði (0 = ekkert, 100 = allt):"), Box, ESkera);
    ESleppaAudum = NewSpinBox("ESleppaAudum", 0, 100, 10, 0, Box);
    QLabel* LSleppaAudum =
        NewLabel(QStringLiteral("Sleppa &auðum síðum (0 = aldrei):"), Box, ESleppaAudum);
    ESleppaAudum->setToolTip(
        QStringLiteral("Síðum með nær engu bleki er sleppt, t.d. auðum bakhliðum þegar skannað "
                       "er báðum megin. Því hærri tala, því meira má vera á síðu sem er sleppt; "
                       "50 sleppir síðum sem eru nær alveg auðar."));

    ESkanni = new TDeviceComboBox(Box);
    ESkanni->setObjectName(QStringLiteral("ESkanni"));
    // Stays disabled, together with BClear, until LoadSettings has filled it.
    ESkanni->setEnabled(false);
    // Long device names are shortened with "..." rather than widening the dialog.
    ESkanni->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Counted in characters: at least 24 show before the text is cut short.
    ESkanni->setMinimumContentsLength(24);
    ESkanni->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QLabel* LSkanni = NewLabel(QStringLiteral("Valin skanni:"), Box, ESkanni);
    BClear = NewButton("BClear", QStringLiteral("Hreinsa"), Box);
    BClear->setEnabled(false);
    connect(BClear, &QPushButton::clicked, this, &TFSettings::BClearClick);

    CBAutoRun = NewCheckBox("CBAutoRun", QStringLiteral("Keyra upp sjálfvirkt"), Box);
    CBAllowPageOptions = NewCheckBox(
        "CBAllowPageOptions", QStringLiteral("Leyfa vefsíðum að velja stillingar skönnunar"), Box);
    CBAllowPageOptions->setToolTip(
        QStringLiteral("Vefsíða má biðja um upplausn, liti, arkamatara eða gler, báðar hliðar, "
                       "yfirferð síðna og auðar síður fyrir sína skönnun. Án hakans eru "
                       "stillingarnar hér alltaf notaðar."));

    EPort = NewSpinBox("EPort", 1, 65535, 1, DefaultPort, Box);
    QLabel* LPort = NewLabel(QStringLiteral("Port:"), Box, EPort);
    QLabel* LPortNote = NewLabel(QStringLiteral("(Breyta bara í samráði við tæknimann)"), Box);
    EPort->setAccessibleDescription(LPortNote->text());

    LBTraustarVefsidur = new QListWidget(Box);
    LBTraustarVefsidur->setObjectName(QStringLiteral("LBTraustarVefsidur"));
    // Whatever height is left, but always a few rows.
    LBTraustarVefsidur->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // The vertical Ignored policy gives the list whatever height is spare, and this minimum keeps
    // four text lines plus the top and bottom frame.
    LBTraustarVefsidur->setMinimumHeight(4 * LBTraustarVefsidur->fontMetrics().height() +
                                         2 * LBTraustarVefsidur->frameWidth());
    QLabel* LOrigins = NewLabel(QStringLiteral("Traustar vefsíður:"), Box, LBTraustarVefsidur);
    // Lists do not take their name from a buddy label.
    LBTraustarVefsidur->setAccessibleName(LOrigins->text().chopped(1));
    BFjarlaegja = NewButton("BFjarlaegja", QStringLiteral("Fjarlægja"), Box);
    connect(BFjarlaegja, &QPushButton::clicked, this, &TFSettings::BFjarlaegjaClick);
    connect(LBTraustarVefsidur, &QListWidget::itemSelectionChanged, this,
            &TFSettings::UpdateRemoveButton);

    LBHafnadarVefsidur = new QListWidget(Box);
    LBHafnadarVefsidur->setObjectName(QStringLiteral("LBHafnadarVefsidur"));
    LBHafnadarVefsidur->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    LBHafnadarVefsidur->setMinimumHeight(3 * LBHafnadarVefsidur->fontMetrics().height() +
                                         2 * LBHafnadarVefsidur->frameWidth());
    LHafnadarVefsidur = NewLabel(QStringLiteral("Hafnaðar vefsíður (þar til forritið er "
                                                "endurræst):"),
                                 Box, LBHafnadarVefsidur);
    LHafnadarVefsidur->setWordWrap(true);
    LBHafnadarVefsidur->setAccessibleName(LHafnadarVefsidur->text().chopped(1));
    BFjarlaegjaHofnun = NewButton("BFjarlaegjaHofnun", QStringLiteral("Fjarlægja"), Box);
    BFjarlaegjaHofnun->setAccessibleDescription(
        QStringLiteral("Síðan er spurð aftur næst þegar hún vill skanna"));
    connect(BFjarlaegjaHofnun, &QPushButton::clicked, this, [this] {
        // Deleting an item takes it out of the list. Nothing is forgotten until SaveSettings
        // compares the list with FRefusedOrigins.
        qDeleteAll(LBHafnadarVefsidur->selectedItems());
        UpdateRemoveButton();
    });
    connect(LBHafnadarVefsidur, &QListWidget::itemSelectionChanged, this,
            &TFSettings::UpdateRemoveButton);
    // FRefusedOrigins is still empty at this point, so this hides the label, list and button of
    // the refused pages until SetRefusedOrigins or LoadSettings fills them.
    LoadRefusedOrigins();

    // Two columns, so the dialog fits a screen of 500 logical pixels in height: how pages are
    // scanned on the left, the source, start and web settings of the program on the right.
    auto* Scanning = new QVBoxLayout;
    int ColumnWidth = 0;
    for (QCheckBox* Check :
         {CBSkrifaItarSkra, CBRozeduBaduMegin, CBShowScanDialog, CBShowScanProgress,
          CBShowConfirmWindow, CBBufferTransfer, CBCompatibilityMode, CBDoNotSendResInfo,
          CBPageSizeFromResolution, CBAskForMorePages, CBReviewPages}) {
        Scanning->addWidget(Check);
        // The widest check box's size hint sets the width that the wrapped captions below are
        // measured against.
        ColumnWidth = std::max(ColumnWidth, Check->sizeHint().width());
    }
    // The column is as wide as its longest check box; these captions wrap to it. Layouts do
    // not weigh a wrapped text's height when they work out the smallest dialog, so each gets
    // the height it needs at that width.
    for (QLabel* Caption : {LGaedi}) {
        Caption->setWordWrap(true);
        Caption->setMinimumHeight(Caption->heightForWidth(ColumnWidth));
    }
    // A gap one layout spacing high between the check boxes and the numeric settings.
    Scanning->addSpacing(Scanning->spacing());
    Scanning->addWidget(LGaedi);
    Scanning->addLayout(Row({EGaedi}));
    // Label and box on one row: the column has no height to spare.
    Scanning->addLayout(Row({LSkera, ESkera}));
    Scanning->addLayout(Row({LSleppaAudum, ESleppaAudum}));
    Scanning->addStretch();

    auto* Program = new QVBoxLayout;
    Program->addWidget(LSkanni);
    Program->addLayout(Row({ESkanni, BClear}, false));
    Program->addWidget(CBAutoRun);
    Program->addSpacing(Program->spacing());
    Program->addWidget(LPort);
    Program->addLayout(Row({EPort, LPortNote}));
    Program->addSpacing(Program->spacing());
    Program->addWidget(CBAllowPageOptions);
    Program->addWidget(LOrigins);
    auto* Origins = Row({LBTraustarVefsidur}, false);
    auto* OriginButtons = new QVBoxLayout;
    OriginButtons->addWidget(BFjarlaegja);
    OriginButtons->addStretch();
    Origins->addLayout(OriginButtons);
    // Both origin rows get stretch 1, so they share the column's spare height equally.
    Program->addLayout(Origins, 1);
    Program->addWidget(LHafnadarVefsidur);
    auto* Refused = Row({LBHafnadarVefsidur}, false);
    auto* RefusedButtons = new QVBoxLayout;
    RefusedButtons->addWidget(BFjarlaegjaHofnun);
    RefusedButtons->addStretch();
    Refused->addLayout(RefusedButtons);
    Program->addLayout(Refused, 1);

    auto* Columns = new QHBoxLayout(GBSettings);
    Columns->addLayout(Scanning);
    Columns->addSpacing(2 * Columns->spacing());
    // The right column gets stretch 1, so extra dialog width goes to it rather than to the check
    // boxes.
    Columns->addLayout(Program, 1);

    BStadfesta = NewButton("BStadfesta", QStringLiteral("Staðfesta"), this);
    BStadfesta->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    // As the default button, BStadfesta is pressed by Enter.
    BStadfesta->setDefault(true);
    connect(BStadfesta, &QPushButton::clicked, this, &TFSettings::BStadfestaClick);
    BHaettavid = NewButton("BHaettavid", QStringLiteral("Hætta við"), this);
    BHaettavid->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // Rejecting stores nothing: only BStadfestaClick reaches SaveSettings.
    connect(BHaettavid, &QPushButton::clicked, this, &QDialog::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(GBSettings, 1);
    Layout->addLayout(Row({BStadfesta, BHaettavid}));

    QWidget* const TabOrder[] = {CBSkrifaItarSkra,
                                 CBRozeduBaduMegin,
                                 CBShowScanDialog,
                                 CBShowScanProgress,
                                 CBShowConfirmWindow,
                                 CBBufferTransfer,
                                 CBCompatibilityMode,
                                 CBDoNotSendResInfo,
                                 CBPageSizeFromResolution,
                                 CBAskForMorePages,
                                 CBReviewPages,
                                 EGaedi,
                                 ESkera,
                                 ESleppaAudum,
                                 ESkanni,
                                 BClear,
                                 CBAutoRun,
                                 EPort,
                                 CBAllowPageOptions,
                                 LBTraustarVefsidur,
                                 BFjarlaegja,
                                 LBHafnadarVefsidur,
                                 BFjarlaegjaHofnun,
                                 BStadfesta,
                                 BHaettavid};
    // Chains each control to the next one in the array. A control added to the dialog needs a
    // place in TabOrder to be reached in column order.
    for (std::size_t i = 1; i < std::size(TabOrder); ++i)
        setTabOrder(TabOrder[i - 1], TabOrder[i]);
}

int TFSettings::ShowModal() {
    // Runs before Dialogs::Exec, so an exception from loading leaves the dialog unshown; the
    // result of Exec is returned as it is.
    FormActivate();
    return Dialogs::Exec(*this);
}

void TFSettings::FormActivate() {
    // FInitDone is set only after LoadSettings returns, so a failed load is tried again on the
    // next ShowModal.
    if (FInitDone)
        return;
    LoadSettings();
    FInitDone = true;
}

void TFSettings::LoadSettings() {
    // The cursor is restored when this scope ends, whether by return or by exception.
    const TWaitCursor Cursor;
    const PPreferences& Prefs = FPrefs;
    // Duplex and Debug are stored as ints: any positive value checks the box, and SaveSettings
    // writes back 1 or 0.
    CBRozeduBaduMegin->setChecked(Prefs->GetDuplex() > 0);
    CBSkrifaItarSkra->setChecked(Prefs->GetDebug() > 0);
    CBAutoRun->setChecked(Prefs->GetAutoRun());
    CBShowScanDialog->setChecked(Prefs->GetShowScanDialog());
    CBShowScanProgress->setChecked(Prefs->GetShowScanProgressDialog());
    CBBufferTransfer->setChecked(Prefs->GetBufferedTransfer());
    CBCompatibilityMode->setChecked(Prefs->GetCompatibilityMode());
    CBDoNotSendResInfo->setChecked(Prefs->GetDoNotSendResolution());
    CBShowConfirmWindow->setChecked(Prefs->GetShowConfirmDialog());
    CBPageSizeFromResolution->setChecked(Prefs->GetPageSizeFromResolution());
    CBAskForMorePages->setChecked(Prefs->GetAskForMorePages());
    CBReviewPages->setChecked(Prefs->GetReviewPages());
    CBAllowPageOptions->setChecked(Prefs->GetAllowPageOptions());

    // Stored values the controls cannot show fall back to fixed ones, not to the nearest end.
    const int Quality = Prefs->GetSaveQuality();
    // For example, a stored 150 or 0 shows as 40, not as 100 or 1 as clamping would give.
    EGaedi->setValue(Quality >= 1 && Quality <= 100 ? Quality : 40);
    const int Trim = Prefs->GetAutoTrim();
    ESkera->setValue(Trim >= 0 && Trim <= 100 ? Trim : 0);
    const int SkipBlank = Prefs->GetSkipBlankPages();
    ESleppaAudum->setValue(SkipBlank >= 0 && SkipBlank <= 100 ? SkipBlank : 0);
    const int Port = Prefs->GetPort();
    // The accepted range is taken from EPort's own bounds, 1..65535, so a stored 70000 shows
    // DefaultPort.
    EPort->setValue(Port >= EPort->minimum() && Port <= EPort->maximum() ? Port : DefaultPort);

    LoadScanSources();
    LoadTrustedOrigins();
    LoadRefusedOrigins();
    ESkanni->setEnabled(true);
    BClear->setEnabled(true);
}

// Each row carries the source type code in SourceTypeRole and the name in SourceNameRole;
// SaveSettings reads both back.
void TFSettings::LoadScanSources() {
    ESkanni->clear();
    const auto Add = [&](const TSourceEntry& Entry) {
        const QPixmap Icon = DImages().imlDevices().value(DeviceImageIndex(Entry.Type));
        ESkanni->addItem(QIcon(Icon), Entry.Text);
        ESkanni->setItemData(ESkanni->count() - 1, SourceTypeCode(Entry.Type), SourceTypeRole);
        ESkanni->setItemData(ESkanni->count() - 1, Entry.Name, SourceNameRole);
    };
    ForEachSourceEntry(FScanners, Add);

    // Starts with no selection. A row is selected only when both its name and its type code match
    // the saved ones; otherwise it stays at -1, which SaveSettings stores as no source.
    ESkanni->setCurrentIndex(-1);
    const PPreferences& Prefs = FPrefs;
    const QString Saved = Prefs->GetScanSource();
    const TSourceType SavedType = ListedSourceType(SourceTypeFromCode(Prefs->GetScanSourceType()));
    if (Saved.isEmpty() || SavedType == TSourceType::NotSaved)
        return;
    for (int Row = 0; Row < ESkanni->count(); ++Row) {
        if (ESkanni->itemData(Row, SourceNameRole).toString() == Saved &&
            ESkanni->itemData(Row, SourceTypeRole).toInt() == SourceTypeCode(SavedType)) {
            ESkanni->setCurrentIndex(Row);
            return;
        }
    }
}

void TFSettings::LoadTrustedOrigins() {
    LBTraustarVefsidur->clear();
    // FShownOrigins keeps this exact list so that SaveSettings can tell which entries the user
    // removed.
    FShownOrigins = FPrefs->TrustedOriginList();
    AddOriginItems(*LBTraustarVefsidur, FShownOrigins);
    UpdateRemoveButton();
}

// Replaces any earlier list and callback. Before the first show they are only stored, and
// LoadSettings displays them; after it, the list is redrawn at once.
void TFSettings::SetRefusedOrigins(QStringList Origins,
                                   std::function<void(const QStringList& Forgotten)> Forget) {
    FRefusedOrigins = std::move(Origins);
    FForgetRefusals = std::move(Forget);
    if (FInitDone)
        LoadRefusedOrigins();
}

void TFSettings::LoadRefusedOrigins() {
    LBHafnadarVefsidur->clear();
    AddOriginItems(*LBHafnadarVefsidur, FRefusedOrigins);
    // The label, list and button of the refused pages are shown only while there is at least one
    // refused origin.
    const bool Any = !FRefusedOrigins.isEmpty();
    for (QWidget* Part :
         std::initializer_list<QWidget*>{LHafnadarVefsidur, LBHafnadarVefsidur, BFjarlaegjaHofnun})
        Part->setVisible(Any);
    // Clearing the list dropped its selection, so the remove buttons are updated again.
    UpdateRemoveButton();
}

void TFSettings::BClearClick() {
    // Only clears the choice on screen; SaveSettings then stores an empty source with the NotSaved
    // type.
    ESkanni->setCurrentIndex(-1);
}

void TFSettings::BFjarlaegjaClick() {
    qDeleteAll(LBTraustarVefsidur->selectedItems());
    UpdateRemoveButton();
}

void TFSettings::UpdateRemoveButton() {
    // Each remove button is enabled only while its own list has a selection.
    BFjarlaegja->setEnabled(!LBTraustarVefsidur->selectedItems().isEmpty());
    BFjarlaegjaHofnun->setEnabled(!LBHafnadarVefsidur->selectedItems().isEmpty());
}

void TFSettings::BStadfestaClick() {
    // If SaveSettings throws, accept is never reached and the dialog stays open.
    SaveSettings();
    accept();
}

void TFSettings::SaveSettings() {
    // A number still being typed counts as the user sees it.
    for (QSpinBox* Box : {EGaedi, ESkera, ESleppaAudum, EPort})
        Box->interpretText();
    const PPreferences& Prefs = FPrefs;
    const int Row = ESkanni->currentIndex();
    // No row selected means an empty name and the NotSaved type code.
    if (Row < 0) {
        Prefs->SetScanSource(QString());
        Prefs->SetScanSourceType(SourceTypeCode(TSourceType::NotSaved));
    } else {
        const QString Name = ESkanni->itemData(Row, SourceNameRole).toString();
        const int Type = ESkanni->itemData(Row, SourceTypeRole).toInt();
        // A source chosen here was chosen from the scanners shown here: a job trusts it while
        // it finds the same list, and asks again once the list changes.
        const bool Chosen = Name != Prefs->GetScanSource() ||
                            SourceTypeFromCode(Type) !=
                                ListedSourceType(SourceTypeFromCode(Prefs->GetScanSourceType()));
        if (Chosen)
            Prefs->SetScanSourceHash(ScanSourcesHash(FScanners));
        Prefs->SetScanSource(Name);
        Prefs->SetScanSourceType(Type);
    }
    Prefs->SetDuplex(CBRozeduBaduMegin->isChecked() ? 1 : 0);
    Prefs->SetSaveQuality(EGaedi->value());
    Prefs->SetAutoTrim(ESkera->value());
    Prefs->SetSkipBlankPages(ESleppaAudum->value());
    Prefs->SetAutorun(CBAutoRun->isChecked());
    Prefs->SetShowScanDialog(CBShowScanDialog->isChecked());
    Prefs->SetShowScanProgressDialog(CBShowScanProgress->isChecked());
    Prefs->SetBufferedTransfer(CBBufferTransfer->isChecked());
    Prefs->SetCompatibilityMode(CBCompatibilityMode->isChecked());
    Prefs->SetDoNotSendResolution(CBDoNotSendResInfo->isChecked());
    Prefs->SetShowConfirmDialog(CBShowConfirmWindow->isChecked());
    Prefs->SetPageSizeFromResolution(CBPageSizeFromResolution->isChecked());
    Prefs->SetAskForMorePages(CBAskForMorePages->isChecked());
    Prefs->SetReviewPages(CBReviewPages->isChecked());
    Prefs->SetAllowPageOptions(CBAllowPageOptions->isChecked());

    // The command server binds its port once, at start-up.
    const int Port = EPort->value();
    // The message appears only when the port differs from the stored one, before anything is
    // saved.
    if (Port != Prefs->GetPort())
        Dialogs::ShowMessage(
            TMessageKind::Information,
            QStringLiteral("Endurræsa þarf forritið til að þessar breytingar taki gildi."));
    Prefs->SetPort(Port);
    Prefs->SetDebug(CBSkrifaItarSkra->isChecked() ? 1 : 0);

    // Only what the user removed goes: pages trusted meanwhile stay.
    QStringList Removed = FShownOrigins;
    // removeAll drops every copy of an origin that is still listed. For example, with shown [a, b,
    // c] and b removed, Removed is [b], and an origin trusted meanwhile is left out because it was
    // never in FShownOrigins.
    for (int i = 0; i < LBTraustarVefsidur->count(); ++i)
        Removed.removeAll(LBTraustarVefsidur->item(i)->data(Qt::UserRole).toString());
    if (!Removed.isEmpty())
        Prefs->RemoveTrustedOrigins(Removed);
    QStringList Forgotten = FRefusedOrigins;
    for (int i = 0; i < LBHafnadarVefsidur->count(); ++i)
        Forgotten.removeAll(LBHafnadarVefsidur->item(i)->data(Qt::UserRole).toString());
    // Called only when something was removed and a callback was given, before Save.
    if (!Forgotten.isEmpty() && FForgetRefusals)
        FForgetRefusals(Forgotten);

    // Save comes last, so every setter above has run before the values are stored.
    Prefs->Save();
}

} // namespace vestla
