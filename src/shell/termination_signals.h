#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace vestla {

// Turns SIGTERM and SIGINT into a Qt signal on the main thread (the desktop session and
// service managers end programs with SIGTERM). One instance per process.
class TTerminationSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTerminationSignals)

public:
    explicit TTerminationSignals(QObject* Parent = nullptr);
    ~TTerminationSignals() override;

Q_SIGNALS:
    void Received();

private:
    QSocketNotifier* FNotifier = nullptr;
};

} // namespace vestla
