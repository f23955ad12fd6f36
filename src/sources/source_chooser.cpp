#include "sources/source_chooser.h"

#include "devices/scan_devices.h"
#include "gui/dialogs.h"
#include "sources/device_item_delegate.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QApplication>
#include <QBoxLayout>
#include <functional>

namespace vestla {
namespace {

// The wait cursor for as long as the list is being filled, whichever way that ends.
struct TWaitCursor final {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace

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

int TFFaTwainSource::Opna(IScanDevices& ImageEnIO) {
    FImageEnIO = &ImageEnIO;
    if (!FInitDone)
        InitSourceList();
    LBTwainSources->setFocus();
    return Dialogs::Exec(*this);
}

bool TFFaTwainSource::ChooseWithoutAsking(IScanDevices& ImageEnIO, const QString& PreferredName) {
    FImageEnIO = &ImageEnIO;
    InitSourceList();
    const auto Find = [this](const std::function<bool(int Row)>& Wanted) {
        for (int Row = 0; Row < LBTwainSources->count(); ++Row) {
            if (Wanted(Row)) {
                LBTwainSources->setCurrentRow(Row);
                return true;
            }
        }
        return false;
    };
    const auto IsDevice = [this](int Row) {
        return EntryData(Row, SourceTypeRole).toInt() != ScanSourceFile;
    };
    return (!PreferredName.isEmpty() && Find([&](int Row) {
               return IsDevice(Row) && EntryData(Row, SourceNameRole).toString() == PreferredName;
           })) ||
           Find(IsDevice);
}

void TFFaTwainSource::InitSourceList() {
    {
        const TWaitCursor Cursor;
        LoadScanSources(*FImageEnIO);
    }
    FInitDone = true;
    UpdateButtons();
}

void TFFaTwainSource::LoadScanSources(IScanDevices& ImageEnIO) {
    LBTwainSources->clear();
    ForEachSourceEntry(ImageEnIO, [this](const TSourceEntry& Entry) {
        auto* Item = new QListWidgetItem(Entry.Text, LBTwainSources);
        Item->setData(SourceTypeRole, Entry.SourceType);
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

int TFFaTwainSource::GetSourceType() const {
    const int Row = SelectedRow();
    return Row >= 0 ? EntryData(Row, SourceTypeRole).toInt() : ScanSourceNotSaved;
}

} // namespace vestla
