/*
 * Serves the instance channel on a Unix socket and sends requests over it. Listen makes the
 * owner-only listening socket through Bind, whose notifier runs TakeConnections. Each accepted
 * connection goes to Serve, which checks the peer's user, keeps the peer in FPeers under a line
 * timer and hands its bytes to Read. Read answers a known word and emits Requested later; every
 * other ending goes through Drop. FRetry runs TryAgain after a descriptor shortage or a failed
 * socket, and FStalled logs such a stall once.
 */
#include "shell/instance_channel.h"

#include "common/os_error.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

const QByteArray Taken = "ok\n"_ba;

// The user the process on the other end of a connected local socket ran as when it connected;
// none when the kernel does not say.
std::optional<uid_t> PeerUser(qintptr Socket) {
    ucred Credentials{};
    socklen_t Size = sizeof Credentials;
    if (::getsockopt(int(Socket), SOL_SOCKET, SO_PEERCRED, &Credentials, &Size) != 0)
        return std::nullopt;
    return Credentials.uid;
}

bool PeerIsOwnUser(qintptr Socket) {
    // An unknown user compares unequal to any uid, so a peer whose credentials cannot be read
    // counts as another user.
    return PeerUser(Socket) == ::geteuid();
}

int Remaining(const QDeadlineTimer& Deadline) {
    // Clamped at zero: Qt's waitFor calls take -1 as no time limit, so an expired deadline must
    // never reach them as a negative value.
    return int(std::max<qint64>(0, Deadline.remainingTime()));
}

// Connections taken in one go before the event loop runs again.
constexpr int TakenAtOnce = 64;
constexpr int Backlog = 64;

// accept's failures that pass when descriptors or memory are free again.
bool LacksResources(int Error) {
    return Error == EMFILE || Error == ENFILE || Error == ENOBUFS || Error == ENOMEM;
}

} // namespace

TInstanceChannel::TInstanceChannel(PLogWriter Log, TInstanceChannelLimits Limits, QObject* Parent)
    : QObject(Parent), FLog(std::move(Log)), FLimits(Limits) {
    FRetry.setSingleShot(true);
    FRetry.setInterval(FLimits.RetryAfter);
    connect(&FRetry, &QTimer::timeout, this, &TInstanceChannel::TryAgain);
}

TInstanceChannel::~TInstanceChannel() {
    Close();
}

bool TInstanceChannel::Listen(const QString& Path) {
    Close();
    FPath = Path;
    if (const QString Problem = Bind(); !Problem.isEmpty()) {
        FLog->Warn(u"Later starts cannot reach this program: no local socket at \"%1\": %2"_s.arg(
                       Path, Problem),
                   LogTag::Main);
        // A failed Listen leaves the channel without a path.
        FPath.clear();
        return false;
    }
    return true;
}

QString TInstanceChannel::Bind() {
    const QByteArray Native = QFile::encodeName(FPath);
    sockaddr_un Address{};
    if (Native.isEmpty())
        return u"no path"_s;
    // Address is zeroed, so a name one byte shorter than sun_path keeps its terminating zero: with
    // Linux's 108-byte sun_path, a 108-byte path is refused and a 107-byte one fits.
    if (size_t(Native.size()) >= sizeof Address.sun_path)
        return u"the path is longer than a socket's address can hold"_s;
    TDescriptor Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Socket.IsOpen())
        return SysErrorMessage(errno);
    Address.sun_family = AF_UNIX;
    std::memcpy(Address.sun_path, Native.constData(), size_t(Native.size()));
    // What a copy that ended without closing left behind; the caller holds the instance lock.
    ::unlink(Native.constData());
    // bind refuses a path that already exists, hence the unlink above.
    if (::bind(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
        return SysErrorMessage(errno);
    // The folder is the user's alone already; the socket says the same.
    if (::chmod(Native.constData(), S_IRUSR | S_IWUSR) != 0 ||
        ::listen(Socket.Get(), Backlog) != 0) {
        const int Error = errno;
        ::unlink(Native.constData());
        return SysErrorMessage(Error);
    }
    FSocket = std::move(Socket);
    FIncoming = new QSocketNotifier(FSocket.Get(), QSocketNotifier::Read, this);
    connect(FIncoming, &QSocketNotifier::activated, this, &TInstanceChannel::TakeConnections);
    return QString();
}

void TInstanceChannel::Close() {
    FRetry.stop();
    if (FIncoming) {
        // Also called from the notifier's own signal: it goes once that has returned.
        FIncoming->setEnabled(false);
        FIncoming->deleteLater();
        FIncoming = nullptr;
    }
    if (FSocket.IsOpen()) {
        // Unlinking only while the socket is open leaves alone a path this channel never bound.
        FSocket.Reset();
        ::unlink(QFile::encodeName(FPath).constData());
    }
}

void TInstanceChannel::TakeConnections() {
    // At most TakenAtOnce accepts happen per activation, so a flood cannot hold the event loop;
    // the notifier fires again for whatever is left in the queue.
    for (int Taken = 0; Taken < TakenAtOnce; ++Taken) {
        const int Connection =
            ::accept4(FSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (Connection >= 0) {
            if (FStalled) {
                FStalled = false;
                FLog->Info(u"The instance channel takes connections again"_s, LogTag::Main);
            }
            Serve(Connection);
            continue;
        }
        const int Error = errno;
        if (Error == EAGAIN || Error == EWOULDBLOCK)
            return;
        // A signal, or a peer that left before it was taken: the next connection is tried, and
        // these tries count towards the 64.
        if (Error == EINTR || Error == ECONNABORTED)
            continue;
        if (LacksResources(Error)) {
            // The connection waits in the kernel's queue; nothing tells when a descriptor is
            // free again, so taking is tried again after a while.
            if (!FStalled) {
                FStalled = true;
                FLog->Warn(u"The instance channel cannot take a connection now (%1); it tries "
                           u"again every %2 ms"_s.arg(SysErrorMessage(Error))
                               .arg(FLimits.RetryAfter.count()),
                           LogTag::Main);
            }
            // The waiting connection keeps the socket readable, so the notifier is switched off
            // until TryAgain, run by FRetry, turns it on again.
            FIncoming->setEnabled(false);
            FRetry.start();
            return;
        }
        FLog->Warn(u"The instance channel's socket failed (%1); it listens again"_s.arg(
                       SysErrorMessage(Error)),
                   LogTag::Main);
        // Close leaves FPath as it is; the path is kept for TryAgain, which then finds no open
        // socket and binds anew.
        const QString Path = FPath;
        Close();
        FPath = Path;
        FRetry.start();
        return;
    }
}

void TInstanceChannel::TryAgain() {
    // Still open means the stall came from a descriptor shortage: the queue is taken at once
    // rather than waiting for the notifier.
    if (FSocket.IsOpen()) {
        FIncoming->setEnabled(true);
        TakeConnections();
        return;
    }
    // After a failed socket, a new one is made at FPath, tried every RetryAfter until it binds.
    if (const QString Problem = Bind(); !Problem.isEmpty()) {
        FLog->Warn(u"The instance channel cannot listen at \"%1\" now (%2); it tries again"_s.arg(
                       FPath, Problem),
                   LogTag::Main);
        FRetry.start();
        return;
    }
    FLog->Info(u"The instance channel listens again"_s, LogTag::Main);
}

void TInstanceChannel::Serve(int Connection) {
    auto* Peer = new QLocalSocket(this);
    if (!Peer->setSocketDescriptor(Connection)) {
        ::close(Connection);
        delete Peer;
        return;
    }
    if (const std::optional<uid_t> User = PeerUser(Connection); User != ::geteuid()) {
        Drop(Peer, User ? u"its user is %1"_s.arg(*User) : u"its user is unknown"_s);
        return;
    }
    FPeers.push_back(Peer);
    // With MaxPeers 8, the ninth waiting peer drops the first; the new peer is at the back and
    // stays.
    if (FPeers.size() > size_t(FLimits.MaxPeers))
        Drop(FPeers.front(),
             u"more than %1 connections wait for their answer; the oldest goes"_s.arg(
                 FLimits.MaxPeers));
    // The socket's own buffer holds no more than a line, so a peer that sends more costs
    // nothing before it is dropped.
    Peer->setReadBufferSize(FLimits.MaxLine);
    // This timer is the peer's only QTimer child; Read and Drop find it that way in order to stop
    // it.
    auto* Limit = new QTimer(Peer);
    Limit->setSingleShot(true);
    connect(Limit, &QTimer::timeout, this, [this, Peer] {
        Drop(Peer, u"no whole line within %1 ms"_s.arg(FLimits.Time.count()));
    });
    Limit->start(FLimits.Time);
    connect(Peer, &QLocalSocket::readyRead, this, [this, Peer] { Read(Peer); });
    connect(Peer, &QLocalSocket::disconnected, this, [this, Peer] { Forget(Peer); });
    // Connected with the peer as receiver, so disconnect(Peer, nullptr, this, nullptr) leaves it
    // in place and the peer still deletes itself once disconnected.
    connect(Peer, &QLocalSocket::disconnected, Peer, &QObject::deleteLater);
    Read(Peer);
}

void TInstanceChannel::Forget(QLocalSocket* Peer) {
    FPeers.erase(std::remove(FPeers.begin(), FPeers.end(), Peer), FPeers.end());
}

void TInstanceChannel::Read(QLocalSocket* Peer) {
    // peek leaves the bytes in the socket, so each readyRead looks again from the start, while the
    // read buffer of MaxLine caps what waits. For example, "show\n" gives End 4 and the word
    // "show".
    const QByteArray Seen = Peer->peek(FLimits.MaxLine);
    const qsizetype End = Seen.indexOf('\n');
    if (End < 0) {
        // With MaxLine 32, 32 bytes without a newline are dropped; fewer bytes wait for more data
        // or for the timer.
        if (Seen.size() >= FLimits.MaxLine)
            Drop(Peer, u"more than %1 bytes without a line's end"_s.arg(FLimits.MaxLine));
        return;
    }
    const QByteArray Word = Seen.left(End);
    const std::optional<TInstanceRequest> Request =
        InstanceRequestFromWord(std::string_view(Word.constData(), size_t(Word.size())));
    if (!Request) {
        Drop(Peer, u"\"%1\" is no request"_s.arg(QString::fromUtf8(Word)));
        return;
    }
    FLog->Info(u"A later start asks: %1"_s.arg(QString::fromUtf8(Word)), LogTag::Main);
    // Whatever else the peer sent is not read; the answer goes, then the connection closes.
    Forget(Peer);
    // This cuts the peer's signals to the channel, so disconnected no longer reaches Forget. The
    // timer's connection comes from the timer, not the peer, hence the stop below.
    disconnect(Peer, nullptr, this, nullptr);
    Peer->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly)->stop();
    Peer->write(Taken);
    Peer->disconnectFromServer();
    // Queued, so the slot, which may open a modal dialog, runs only after Read has returned.
    QMetaObject::invokeMethod(
        this, [this, Request] { Q_EMIT Requested(*Request); }, Qt::QueuedConnection);
}

void TInstanceChannel::Drop(QLocalSocket* Peer, const QString& Why) {
    FLog->Warn(u"A connection on the instance channel was dropped: "_s + Why, LogTag::Main);
    Forget(Peer);
    disconnect(Peer, nullptr, this, nullptr);
    if (auto* Limit = Peer->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        Limit->stop();
    // abort closes without writing. deleteLater is used because Drop may run inside one of the
    // peer's own signals or its timer's.
    Peer->abort();
    Peer->deleteLater();
}

bool SendInstanceRequest(const QString& Path, TInstanceRequest Request,
                         std::chrono::milliseconds Wait) {
    if (Path.isEmpty())
        return false;
    const QDeadlineTimer Deadline(Wait);
    QLocalSocket Socket;
    for (;;) {
        // Each try waits for what is left of Wait, with 100 ms between failures, so a copy still
        // binding its socket is found.
        Socket.connectToServer(Path);
        if (Socket.waitForConnected(Remaining(Deadline)))
            break;
        if (Deadline.hasExpired())
            return false;
        // Not there yet: the copy holding the lock may still be starting.
        QThread::msleep(100);
    }
    // A socket of another user in the folder would otherwise get the request.
    if (!PeerIsOwnUser(Socket.socketDescriptor()))
        return false;
    const std::string_view Word = InstanceRequestWord(Request);
    Socket.write(QByteArray(Word.data(), qsizetype(Word.size())) + '\n');
    QByteArray Answer;
    // This reads until a newline arrives or 3 bytes are in, never asking for more than is missing
    // from Taken, so at most "ok\n" is read before the comparison.
    while (!Answer.contains('\n') && Answer.size() < Taken.size()) {
        if (!Socket.waitForReadyRead(Remaining(Deadline)))
            return false;
        Answer += Socket.read(Taken.size() - Answer.size());
    }
    return Answer == Taken;
}

} // namespace vestla
