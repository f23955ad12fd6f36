#include "sources/source_chooser.h"

#include "gui/dialogs.h"
#include "sources/device_item_delegate.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QBoxLayout>

namespace vestla {

TSourceChooser::TSourceChooser(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QStringLiteral("Velja skönnunar búnað"));

    LBSources = new QListWidget(this);
    LBSources->setObjectName(QStringLiteral("LBSources"));
    LBSources->setAccessibleName(QStringLiteral("Skönnunarbúnaður"));
    LBSources->setItemDelegate(new TDeviceItemDelegate(LBSources));
    LBSources->setUniformItemSizes(true);
    connect(LBSources, &QListWidget::itemDoubleClicked, this, &TSourceChooser::LBSourcesDblClick);

    CBAlltafVelja = new QCheckBox(QStringLiteral("Alltaf nota þennan búnað"), this);
    CBAlltafVelja->setObjectName(QStringLiteral("CBAlltafVelja"));

    BStadfesta = new QPushButton(QStringLiteral("Staðfesta"), this);
    BStadfesta->setObjectName(QStringLiteral("BStadfesta"));
    BStadfesta->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BStadfesta->setDefault(true);
    connect(BStadfesta, &QPushButton::clicked, this, &QDialog::accept);

    BHaettavid = new QPushButton(QStringLiteral("Hætta við"), this);
    BHaettavid->setObjectName(QStringLiteral("BHaettavid"));
    BHaettavid->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(BHaettavid, &QPushButton::clicked, this, &QDialog::reject);

    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(BStadfesta);
    Buttons->addWidget(BHaettavid);
    Buttons->addStretch();
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(LBSources, 1);
    Layout->addSpacing(Layout->spacing());
    Layout->addWidget(CBAlltafVelja);
    Layout->addSpacing(Layout->spacing());
    Layout->addLayout(Buttons);
    // The designed size where the screen has room for it; never below what the layout needs.
    resize(QSize(417, 411).expandedTo(minimumSizeHint()));

    setTabOrder(BStadfesta, BHaettavid);
    setTabOrder(BHaettavid, LBSources);
    setTabOrder(LBSources, CBAlltafVelja);
}

int TSourceChooser::Opna(const QStringList& Scanners) {
    if (!FInitDone)
        InitSourceList(Scanners);
    LBSources->setFocus();
    return Dialogs::Exec(*this);
}

void TSourceChooser::InitSourceList(const QStringList& Scanners) {
    LoadScanSources(Scanners);
    FInitDone = true;
    UpdateButtons();
}

void TSourceChooser::LoadScanSources(const QStringList& Scanners) {
    LBSources->clear();
    ForEachSourceEntry(Scanners, [this](const TSourceEntry& Entry) {
        auto* Item = new QListWidgetItem(Entry.Text, LBSources);
        Item->setData(SourceTypeRole, SourceTypeCode(Entry.Type));
        Item->setData(SourceNameRole, Entry.Name);
    });
    if (LBSources->count() > 0)
        LBSources->setCurrentRow(0);
}

void TSourceChooser::UpdateButtons() {
    const bool Any = LBSources->count() > 0;
    CBAlltafVelja->setEnabled(Any);
    BStadfesta->setEnabled(Any);
}

int TSourceChooser::SelectedRow() const {
    const QListWidgetItem* Item = LBSources->currentItem();
    return Item && Item->isSelected() ? LBSources->row(Item) : -1;
}

void TSourceChooser::LBSourcesDblClick() {
    if (SelectedRow() >= 0)
        done(QDialog::Accepted);
}

QVariant TSourceChooser::EntryData(int Row, int Role) const {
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
