#include "sources/source_chooser.h"

#include "devices/scan_devices.h"
#include "gui/dialogs.h"
#include "sources/device_item_delegate.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include <QApplication>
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
    QFont DialogFont(QStringLiteral("MS Sans Serif"));
    DialogFont.setPixelSize(11);
    setFont(DialogFont);
    setFixedSize(417, 411);

    LBTwainSources = new QListWidget(this);
    LBTwainSources->setObjectName(QStringLiteral("LBTwainSources"));
    LBTwainSources->setGeometry(14, 8, 395, 296);
    LBTwainSources->setItemDelegate(new TDeviceItemDelegate(LBTwainSources));
    LBTwainSources->setUniformItemSizes(true);
    connect(LBTwainSources, &QListWidget::itemDoubleClicked, this,
            &TFFaTwainSource::LBTwainSourcesDblClick);

    CBAlltafVelja = new QCheckBox(QStringLiteral("Alltaf nota þennan búnað"), this);
    CBAlltafVelja->setObjectName(QStringLiteral("CBAlltafVelja"));
    CBAlltafVelja->setGeometry(11, 327, 188, 21);

    BStadfesta = new QPushButton(QStringLiteral("Staðfesta"), this);
    BStadfesta->setObjectName(QStringLiteral("BStadfesta"));
    BStadfesta->setGeometry(11, 370, 110, 29);
    BStadfesta->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BStadfesta->setDefault(true);
    connect(BStadfesta, &QPushButton::clicked, this, &QDialog::accept);

    BHaettavid = new QPushButton(QStringLiteral("Hætta við"), this);
    BHaettavid->setObjectName(QStringLiteral("BHaettavid"));
    BHaettavid->setGeometry(134, 370, 111, 29);
    BHaettavid->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(BHaettavid, &QPushButton::clicked, this, &QDialog::reject);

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
        return FScanTypeList.at(Row) != ScanSourceFile;
    };
    return (!PreferredName.isEmpty() && Find([&](int Row) {
               return IsDevice(Row) && LBTwainSources->item(Row)->text().mid(
                                           SourceEntryPrefixLength) == PreferredName;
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
    FScanTypeList.clear();
    ForEachSourceEntry(ImageEnIO,
                       [this](const QString& Text, int SourceType) { AddEntry(Text, SourceType); });
    if (LBTwainSources->count() > 0)
        LBTwainSources->setCurrentRow(0);
}

void TFFaTwainSource::AddEntry(const QString& Text, int SourceType) {
    auto* Item = new QListWidgetItem(Text, LBTwainSources);
    Item->setData(SourceTypeRole, SourceType);
    FScanTypeList.push_back(SourceType);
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

QString TFFaTwainSource::GetSourceName() const {
    const int Row = SelectedRow();
    return Row >= 0 ? LBTwainSources->item(Row)->text().mid(SourceEntryPrefixLength) : QString();
}

int TFFaTwainSource::GetSourceType() const {
    const int Row = SelectedRow();
    return Row >= 0 ? FScanTypeList.at(static_cast<size_t>(Row)) : -1;
}

} // namespace vestla
