#include "shell/instance_channel.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <sys/socket.h>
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
    return PeerUser(Socket) == ::geteuid();
}

int Remaining(const QDeadlineTimer& Deadline) {
    return int(std::max<qint64>(0, Deadline.remainingTime()));
}

} // namespace

TInstanceChannel::TInstanceChannel(PLogWriter Log, TInstanceChannelLimits Limits, QObject* Parent)
    : QObject(Parent), FLog(std::move(Log)), FLimits(Limits) {
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* Peer = FServer.nextPendingConnection())
            Serve(Peer);
    });
}

bool TInstanceChannel::Listen(const QString& Path) {
    if (!Path.isEmpty()) {
        QLocalServer::removeServer(Path);
        if (FServer.listen(Path))
            return true;
    }
    FLog->Warn(u"Later starts cannot reach this program: no local socket at \"%1\": %2"_s.arg(
                   Path, FServer.errorString()),
               LogTag::Main);
    return false;
}

void TInstanceChannel::Serve(QLocalSocket* Peer) {
    if (const std::optional<uid_t> User = PeerUser(Peer->socketDescriptor()); User != ::geteuid()) {
        Drop(Peer, User ? u"its user is %1"_s.arg(*User) : u"its user is unknown"_s);
        return;
    }
    // The socket's own buffer holds no more than a line, so a peer that sends more costs
    // nothing before it is dropped.
    Peer->setReadBufferSize(FLimits.MaxLine);
    auto* Limit = new QTimer(Peer);
    Limit->setSingleShot(true);
    connect(Limit, &QTimer::timeout, this, [this, Peer] {
        Drop(Peer, u"no whole line within %1 ms"_s.arg(FLimits.Time.count()));
    });
    Limit->start(FLimits.Time);
    connect(Peer, &QLocalSocket::readyRead, this, [this, Peer] { Read(Peer); });
    connect(Peer, &QLocalSocket::disconnected, Peer, &QObject::deleteLater);
    Read(Peer);
}

void TInstanceChannel::Read(QLocalSocket* Peer) {
    const QByteArray Seen = Peer->peek(FLimits.MaxLine);
    const qsizetype End = Seen.indexOf('\n');
    if (End < 0) {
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
    disconnect(Peer, nullptr, this, nullptr);
    Peer->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly)->stop();
    Peer->write(Taken);
    Peer->disconnectFromServer();
    QMetaObject::invokeMethod(
        this, [this, Request] { Q_EMIT Requested(*Request); }, Qt::QueuedConnection);
}

void TInstanceChannel::Drop(QLocalSocket* Peer, const QString& Why) {
    FLog->Warn(u"A connection on the instance channel was dropped: "_s + Why, LogTag::Main);
    disconnect(Peer, nullptr, this, nullptr);
    if (auto* Limit = Peer->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        Limit->stop();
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
    while (!Answer.contains('\n') && Answer.size() < Taken.size()) {
        if (!Socket.waitForReadyRead(Remaining(Deadline)))
            return false;
        Answer += Socket.read(Taken.size() - Answer.size());
    }
    return Answer == Taken;
}

} // namespace vestla
