#include "shell/termination_signals.h"

#include "common/termination_handlers.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vestla {
namespace {

// Written by the signal handler; only async-signal-safe calls may touch it there.
int GSignalPair[2] = {-1, -1};

void OnSignal(int) {
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = ::write(GSignalPair[0], &Byte, 1);
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject* Parent) : QObject(Parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GSignalPair) != 0)
        return;
    FNotifier = new QSocketNotifier(GSignalPair[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        char Byte;
        [[maybe_unused]] const ssize_t Read = ::read(GSignalPair[1], &Byte, 1);
        Q_EMIT Received();
    });
    InstallTerminationHandler(OnSignal);
}

TTerminationSignals::~TTerminationSignals() {
    InstallTerminationHandler(nullptr);
    delete FNotifier;
    for (int& Fd : GSignalPair) {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }
}

} // namespace vestla
