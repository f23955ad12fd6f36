#include "sources/source_chooser.h"

#include "gui/dialogs.h"
#include "sources/device_item_delegate.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QBoxLayout>

namespace vestla {

TFFaTwainSource::TFFaTwainSource(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QStringLiteral("Velja skönnunar búnað"));

    LBTwainSources = new QListWidget(this);
    LBTwainSources->setObjectName(QStringLiteral("LBTwainSources"));
    LBTwainSources->setAccessibleName(QStringLiteral("Skönnunarbúnaður"));
    LBTwainSources->setItemDelegate(new TDeviceItemDelegate(LBTwainSources));
    LBTwainSources->setUniformItemSizes(true);
    connect(LBTwainSources, &QListWidget::itemDoubleClicked, this,
            &TFFaTwainSource::LBTwainSourcesDblClick);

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
    Layout->addWidget(LBTwainSources, 1);
    Layout->addSpacing(Layout->spacing());
    Layout->addWidget(CBAlltafVelja);
    Layout->addSpacing(Layout->spacing());
    Layout->addLayout(Buttons);
    // The designed size where the screen has room for it; never below what the layout needs.
    resize(QSize(417, 411).expandedTo(minimumSizeHint()));

    setTabOrder(BStadfesta, BHaettavid);
    setTabOrder(BHaettavid, LBTwainSources);
    setTabOrder(LBTwainSources, CBAlltafVelja);
}

int TFFaTwainSource::Opna(const TDeviceLists& Devices) {
    if (!FInitDone)
        InitSourceList(Devices);
    LBTwainSources->setFocus();
    return Dialogs::Exec(*this);
}

void TFFaTwainSource::InitSourceList(const TDeviceLists& Devices) {
    LoadScanSources(Devices);
    FInitDone = true;
    UpdateButtons();
}

void TFFaTwainSource::LoadScanSources(const TDeviceLists& Devices) {
    LBTwainSources->clear();
    ForEachSourceEntry(Devices, [this](const TSourceEntry& Entry) {
        auto* Item = new QListWidgetItem(Entry.Text, LBTwainSources);
        Item->setData(SourceTypeRole, SourceTypeCode(Entry.Type));
        Item->setData(SourceNameRole, Entry.Name);
    });
    if (LBTwainSources->count() > 0)
        LBTwainSources->setCurrentRow(0);
}

void TFFaTwainSource::UpdateButtons() {
    const bool Any = LBTwainSources->count() > 0;
    CBAlltafVelja->setEnabled(Any);
    BStadfesta->setEnabled(Any);
}

int TFFaTwainSource::SelectedRow() const {
    const QListWidgetItem* Item = LBTwainSources->currentItem();
    return Item && Item->isSelected() ? LBTwainSources->row(Item) : -1;
}

void TFFaTwainSource::LBTwainSourcesDblClick() {
    if (SelectedRow() >= 0)
        done(QDialog::Accepted);
}

QVariant TFFaTwainSource::EntryData(int Row, int Role) const {
    return LBTwainSources->item(Row)->data(Role);
}

QString TFFaTwainSource::GetSourceName() const {
    const int Row = SelectedRow();
    return Row >= 0 ? EntryData(Row, SourceNameRole).toString() : QString();
}

TSourceType TFFaTwainSource::GetSourceType() const {
    const int Row = SelectedRow();
    return Row >= 0 ? SourceTypeFromCode(EntryData(Row, SourceTypeRole).toInt())
                    : TSourceType::NotSaved;
}

} // namespace vestla
