#pragma once

#include <QTimer>
#include <QWidget>

namespace vestla {

// A ring of dots that turns while a job runs.
class TActivityIndicator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TActivityIndicator)

public:
    explicit TActivityIndicator(QWidget* Parent = nullptr);

    void StartAnimation();
    void StopAnimation();
    bool Animate() const { return FTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QTimer FTimer;
    int FFrame = 0;
};

} // namespace vestla
