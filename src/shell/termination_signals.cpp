#include "shell/termination_signals.h"

#include "common/termination_handlers.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vestla {
namespace {

// Written by the signal handler; only async-signal-safe calls may touch it there.
int GSignalPair[2] = {-1, -1};

// The socket does not block: when it is full a wake-up is pending already, and one is enough.
// errno belongs to the code the signal interrupted.
void OnSignal(int) {
    const int InterruptedErrno = errno;
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = ::write(GSignalPair[0], &Byte, 1);
    errno = InterruptedErrno;
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject* Parent) : QObject(Parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, GSignalPair) != 0)
        return;
    FNotifier = new QSocketNotifier(GSignalPair[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        // All the wake-ups waiting are one request to end.
        char Bytes[256];
        while (::read(GSignalPair[1], Bytes, sizeof(Bytes)) > 0) {
        }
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
