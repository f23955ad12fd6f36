#pragma once

#include "common/source_type.h"
#include "sources/device_item_delegate.h" // ElideWithDots

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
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

    // Opna's result when the user asks for the scanners to be listed again ("Leita aftur").
    static constexpr int SearchAgain = 2;

    // Shows Scanners (as the job thread last saw them) and the file entry, with SavedName's
    // entry selected (the first without one); returns the dialog's result: QDialog::Accepted
    // (1) for a choice, SearchAgain, or QDialog::Rejected.
    int Opna(const QStringList& Scanners, const QString& SavedName = QString());

    // The selected entry's device name (without the prefix it is shown with); empty without one.
    QString GetSourceName() const;
    // The selected entry's source type; NotSaved without one.
    TSourceType GetSourceType() const;

    // What to check when no scanner is found; shown only then.
    QLabel* LEnginnSkanni = nullptr;
    QListWidget* LBSources = nullptr;
    QCheckBox* CBAlltafVelja = nullptr;
    QPushButton* BStadfesta = nullptr;
    QPushButton* BHaettavid = nullptr;
    QPushButton* BLeitaAftur = nullptr;

private:
    void InitSourceList(const QStringList& Scanners, const QString& SavedName);
    void LoadScanSources(const QStringList& Scanners, const QString& SavedName);
    void UpdateButtons();
    void LBSourcesDblClick();
    int SelectedRow() const;
    QVariant EntryData(int Row, int Role) const;

    bool FInitDone = false;
};

static_assert(TSourceChooser::SearchAgain != QDialog::Accepted &&
              TSourceChooser::SearchAgain != QDialog::Rejected);

} // namespace vestla
