#pragma once

#include "devices/scan_devices.h"
#include "sources/device_item_delegate.h" // ElideWithDots

#include <QCheckBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>

namespace vestla {

// The modal dialog in which the user picks the source of a scan job. Reads and writes no
// preferences: the caller reads the choice and CBAlltafVelja afterwards. Main thread only.
class TFFaTwainSource final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFFaTwainSource)

public:
    explicit TFFaTwainSource(QWidget* Parent = nullptr);

    // Shows the devices of Devices (the lists the job thread last saw) and the file entry;
    // returns the dialog's result, QDialog::Accepted (1) for a choice.
    int Opna(const TDeviceLists& Devices);

    // The selected entry's device name (without the prefix it is shown with); empty without one.
    QString GetSourceName() const;
    // The selected entry's source type; NotSaved without one.
    TSourceType GetSourceType() const;

    QListWidget* LBTwainSources = nullptr;
    QCheckBox* CBAlltafVelja = nullptr;
    QPushButton* BStadfesta = nullptr;
    QPushButton* BHaettavid = nullptr;

private:
    void InitSourceList(const TDeviceLists& Devices);
    void LoadScanSources(const TDeviceLists& Devices);
    void UpdateButtons();
    void LBTwainSourcesDblClick();
    int SelectedRow() const;
    QVariant EntryData(int Row, int Role) const;

    bool FInitDone = false;
};

} // namespace vestla
