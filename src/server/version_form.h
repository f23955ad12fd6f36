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

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LVersion = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LStartTime = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* LLastCallTime = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* LTotalCalls = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* LScanCalls = nullptr;

private:
    void ShowStatistics(const TScanServer& ScanServer);
};

} // namespace vestla
