#pragma once

#include "prefs/preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <functional>

namespace vestla {

// The user's editor for the preferences: shows them, lists the scanners so that a default
// scan source can be picked, and stores everything on "Staðfesta". Created per use
// without an owner, shown with ShowModal and freed afterwards. Main thread only.
class TFSettings final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFSettings)

public:
    // Scanners are the scanners the source box shows, as the job thread last saw them.
    TFSettings(PPreferences Prefs, QStringList Scanners, QWidget* Parent = nullptr);
    ~TFSettings() override;

    // Fills the controls (first time only), then shows the dialog modally through the
    // dialog seam; QDialog::Accepted after "Staðfesta". Throws what filling the controls
    // throws (the cursor restored, nothing shown, nothing stored).
    int ShowModal();
    // The pages refused in this run, listed (when there are any) beside the trusted ones; on
    // "Staðfesta" Forget gets those the user removed, which may ask again.
    void SetRefusedOrigins(QStringList Origins,
                           std::function<void(const QStringList& Forgotten)> Forget);

    QGroupBox* GBSettings = nullptr;
    QCheckBox* CBSkrifaItarSkra = nullptr;
    QCheckBox* CBRozeduBaduMegin = nullptr;
    QCheckBox* CBShowScanDialog = nullptr;
    QCheckBox* CBShowScanProgress = nullptr;
    QCheckBox* CBShowConfirmWindow = nullptr;
    QCheckBox* CBBufferTransfer = nullptr;
    QCheckBox* CBCompatibilityMode = nullptr;
    QCheckBox* CBDoNotSendResInfo = nullptr;
    QCheckBox* CBPageSizeFromResolution = nullptr;
    QCheckBox* CBAskForMorePages = nullptr;
    QCheckBox* CBReviewPages = nullptr;
    QCheckBox* CBAllowPageOptions = nullptr;
    // Each edit with its up-down control is one spin box; numbers typed outside the range
    // are brought to its nearest end.
    QSpinBox* EGaedi = nullptr;
    QSpinBox* ESkera = nullptr;
    QSpinBox* ESleppaAudum = nullptr;
    QComboBox* ESkanni = nullptr;
    QPushButton* BClear = nullptr;
    QCheckBox* CBAutoRun = nullptr;
    QSpinBox* EPort = nullptr;
    // The web page origins trusted to start scans; a removal is stored on "Staðfesta".
    QListWidget* LBTraustarVefsidur = nullptr;
    QPushButton* BFjarlaegja = nullptr;
    // The pages the user refused in this run; hidden while there are none.
    QLabel* LHafnadarVefsidur = nullptr;
    QListWidget* LBHafnadarVefsidur = nullptr;
    QPushButton* BFjarlaegjaHofnun = nullptr;
    QPushButton* BStadfesta = nullptr;
    QPushButton* BHaettavid = nullptr;

private:
    void CreateControls();
    void FormActivate();
    void LoadSettings();
    void LoadScanSources();
    void LoadTrustedOrigins();
    void SaveSettings();
    void BStadfestaClick();
    void BClearClick();
    void BFjarlaegjaClick();
    void UpdateRemoveButton();
    void LoadRefusedOrigins();

    PPreferences FPrefs;
    QStringList FScanners;
    bool FInitDone = false;
    // The trusted pages as the list showed them when filled.
    QStringList FShownOrigins;
    QStringList FRefusedOrigins;
    std::function<void(const QStringList& Forgotten)> FForgetRefusals;
};

} // namespace vestla
