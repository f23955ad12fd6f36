#pragma once

#include "common/source_type.h"
#include "sources/device_item_delegate.h" // ElideWithDots

#include <QCheckBox>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>

namespace vestla {

// The modal dialog in which the user picks the source of a scan job. Reads and writes no
// preferences: the caller reads the choice and CBAlltafVelja afterwards. Main thread only.
class TSourceChooser final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSourceChooser)

public:
    explicit TSourceChooser(QWidget* Parent = nullptr);

    // Shows Scanners (as the job thread last saw them) and the file entry; returns the
    // dialog's result, QDialog::Accepted (1) for a choice.
    int Opna(const QStringList& Scanners);

    // The selected entry's device name (without the prefix it is shown with); empty without one.
    QString GetSourceName() const;
    // The selected entry's source type; NotSaved without one.
    TSourceType GetSourceType() const;

    QListWidget* LBSources = nullptr;
    QCheckBox* CBAlltafVelja = nullptr;
    QPushButton* BStadfesta = nullptr;
    QPushButton* BHaettavid = nullptr;

private:
    void InitSourceList(const QStringList& Scanners);
    void LoadScanSources(const QStringList& Scanners);
    void UpdateButtons();
    void LBSourcesDblClick();
    int SelectedRow() const;
    QVariant EntryData(int Row, int Role) const;

    bool FInitDone = false;
};

} // namespace vestla
