/*
 * A modal dialog listing the scanners and the file entry with the device delegate. Opna fills the
 * list on first use and runs the dialog, and the getters read the selected row's role data. A
 * rescan closes the dialog with SearchAgain so the caller can list the scanners again and reopen
 * it.
 */
#include "sources/source_chooser.h"

#include "gui/dialogs.h"
#include "sources/device_item_delegate.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QBoxLayout>

namespace vestla {

TSourceChooser::TSourceChooser(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QStringLiteral("Velja skönnunar búnað"));

    // Plain text and hidden; InitSourceList shows it only when the scanner list is empty.
    LEnginnSkanni = new QLabel(
        QStringLiteral("Enginn skanni fannst. Athugaðu:\n"
                       "• að kveikt sé á skannanum,\n"
                       "• að hann sé tengdur með snúru eða við netið,\n"
                       "• að pakkinn sane-airscan sé settur upp ef skanninn er á netinu,\n"
                       "• að þú sért í notendahópnum scanner.\n"
                       "Ýttu svo á „Leita aftur“."),
        this);
    LEnginnSkanni->setObjectName(QStringLiteral("LEnginnSkanni"));
    LEnginnSkanni->setTextFormat(Qt::PlainText);
    LEnginnSkanni->setWordWrap(true);
    LEnginnSkanni->hide();

    LBSources = new QListWidget(this);
    LBSources->setObjectName(QStringLiteral("LBSources"));
    LBSources->setAccessibleName(QStringLiteral("Skönnunarbúnaður"));
    LBSources->setItemDelegate(new TDeviceItemDelegate(LBSources));
    // Every row gets the delegate's font-based height, so uniform sizes let the list skip
    // measuring each item.
    LBSources->setUniformItemSizes(true);
    connect(LBSources, &QListWidget::itemDoubleClicked, this, &TSourceChooser::LBSourcesDblClick);

    CBAlltafVelja = new QCheckBox(QStringLiteral("Alltaf nota þennan búnað"), this);
    CBAlltafVelja->setObjectName(QStringLiteral("CBAlltafVelja"));

    BStadfesta = new QPushButton(QStringLiteral("Staðfesta"), this);
    BStadfesta->setObjectName(QStringLiteral("BStadfesta"));
    BStadfesta->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    // Enter accepts through this button.
    BStadfesta->setDefault(true);
    connect(BStadfesta, &QPushButton::clicked, this, &QDialog::accept);

    BHaettavid = new QPushButton(QStringLiteral("Hætta við"), this);
    BHaettavid->setObjectName(QStringLiteral("BHaettavid"));
    BHaettavid->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(BHaettavid, &QPushButton::clicked, this, &QDialog::reject);

    // The job lists the scanners again and opens the chooser anew: only it may ask the devices.
    BLeitaAftur = new QPushButton(QStringLiteral("Leita aftur"), this);
    BLeitaAftur->setObjectName(QStringLiteral("BLeitaAftur"));
    BLeitaAftur->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // Closes with result 2, which the static_assert keeps apart from Accepted and Rejected.
    connect(BLeitaAftur, &QPushButton::clicked, this, [this] { done(SearchAgain); });

    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(BStadfesta);
    Buttons->addWidget(BHaettavid);
    Buttons->addStretch();
    Buttons->addWidget(BLeitaAftur);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(LEnginnSkanni);
    Layout->addWidget(LBSources, 1);
    Layout->addSpacing(Layout->spacing());
    Layout->addWidget(CBAlltafVelja);
    Layout->addSpacing(Layout->spacing());
    Layout->addLayout(Buttons);
    // The designed size where the screen has room for it; never below what the layout needs.
    resize(QSize(417, 411).expandedTo(minimumSizeHint()));

    // Focus order starts at the buttons, then goes to the list and the check box.
    setTabOrder(BStadfesta, BHaettavid);
    setTabOrder(BHaettavid, BLeitaAftur);
    setTabOrder(BLeitaAftur, LBSources);
    setTabOrder(LBSources, CBAlltafVelja);
}

int TSourceChooser::Opna(const QStringList& Scanners, const QString& SavedName) {
    // Only the first call fills the list; later calls reopen it with the entries and selection
    // already there and ignore the new arguments.
    if (!FInitDone)
        InitSourceList(Scanners, SavedName);
    // Focus goes to the list so the arrow keys move the selection at once.
    LBSources->setFocus();
    return Dialogs::Exec(*this);
}

void TSourceChooser::InitSourceList(const QStringList& Scanners, const QString& SavedName) {
    LoadScanSources(Scanners, SavedName);
    LEnginnSkanni->setVisible(Scanners.isEmpty());
    FInitDone = true;
    UpdateButtons();
}

void TSourceChooser::LoadScanSources(const QStringList& Scanners, const QString& SavedName) {
    LBSources->clear();
    // Row 0, the first entry, when SavedName is empty or matches no entry; with repeated names the
    // last match wins.
    int Saved = 0;
    ForEachSourceEntry(Scanners, [&](const TSourceEntry& Entry) {
        auto* Item = new QListWidgetItem(Entry.Text, LBSources);
        Item->setData(SourceTypeRole, SourceTypeCode(Entry.Type));
        Item->setData(SourceNameRole, Entry.Name);
        if (!SavedName.isEmpty() && Entry.Name == SavedName)
            Saved = LBSources->row(Item);
    });
    if (LBSources->count() > 0)
        LBSources->setCurrentRow(Saved);
}

void TSourceChooser::UpdateButtons() {
    // Confirming and remembering need at least one entry; cancel and search stay enabled.
    const bool Any = LBSources->count() > 0;
    CBAlltafVelja->setEnabled(Any);
    BStadfesta->setEnabled(Any);
}

int TSourceChooser::SelectedRow() const {
    const QListWidgetItem* Item = LBSources->currentItem();
    // A current item that is not selected counts as none, giving -1.
    return Item && Item->isSelected() ? LBSources->row(Item) : -1;
}

void TSourceChooser::LBSourcesDblClick() {
    // A double click without a selected row leaves the dialog open.
    if (SelectedRow() >= 0)
        done(QDialog::Accepted);
}

QVariant TSourceChooser::EntryData(int Row, int Role) const {
    // Row must be valid; callers pass only SelectedRow results that are not negative.
    return LBSources->item(Row)->data(Role);
}

QString TSourceChooser::GetSourceName() const {
    const int Row = SelectedRow();
    return Row >= 0 ? EntryData(Row, SourceNameRole).toString() : QString();
}

TSourceType TSourceChooser::GetSourceType() const {
    const int Row = SelectedRow();
    return Row >= 0 ? SourceTypeFromCode(EntryData(Row, SourceTypeRole).toInt())
                    : TSourceType::NotSaved;
}

} // namespace vestla
