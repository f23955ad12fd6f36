#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;

namespace vestla {

class TScanServer;

// The status window of the tray icon: the program's version and the server's figures at the
// moment it opens. Create it without a parent; it frees itself when closed. Main thread only.
class TFVersion final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFVersion)

public:
    explicit TFVersion(QWidget* Parent = nullptr);

    // Takes a snapshot of the figures and shows the window modally.
    void Open(const TScanServer* ScanServer);

    QGroupBox* GBFigures = nullptr;
    QLabel* LVersionCaption = nullptr;
    QLabel* LVersion = nullptr;
    QLabel* LStartTimeCaption = nullptr;
    QLabel* LStartTime = nullptr;
    QLabel* LLastCallTimeCaption = nullptr;
    QLabel* LLastCallTime = nullptr;
    QLabel* LTotalCallsCaption = nullptr;
    QLabel* LTotalCalls = nullptr;
    QLabel* LScanCallsCaption = nullptr;
    QLabel* LScanCalls = nullptr;

private:
    void ShowStatistics(const TScanServer& ScanServer);
};

} // namespace vestla
