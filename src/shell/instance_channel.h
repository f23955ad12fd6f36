#pragma once

#include "common/descriptor.h"
#include "logging/log_writer.h"
#include "shell/instance_request.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>

class QLocalSocket;
class QSocketNotifier;

namespace vestla {

// What a later start may send: one line, short, and soon; and how many may wait for an answer
// at once.
struct TInstanceChannelLimits final {
    qint64 MaxLine = 32;                   // bytes, the newline included
    std::chrono::milliseconds Time{10000}; // from the connection to the line's newline
    int MaxPeers = 8;                      // beyond these the oldest is dropped
    // How soon connections are taken again after the process had no descriptor to spare.
    std::chrono::milliseconds RetryAfter{500};
};

// The running copy's end of the instance channel: a local socket beside the single-instance
// lock, on which later starts of the same user say what they want (one word of
// InstanceRequestWords and a newline; the answer is "ok\n"). A peer of another user, one that
// sends more than a line or no whole line in time, is dropped; a word that is not a request is
// logged (LogTag::Main, escaped by the log) and dropped. Requested comes from the event loop
// after the answer has gone, so what it opens (a modal dialog) never holds up the channel or
// the peer.
//
// The channel never stops serving for good: beyond MaxPeers connections waiting for their line
// the oldest is dropped, and while the process has no descriptor to spare (a flood elsewhere)
// new connections wait in the kernel's queue and are taken again after RetryAfter; a socket
// that fails is made again. Each is logged. GUI thread (the thread it is made on).
class TInstanceChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TInstanceChannel)

public:
    explicit TInstanceChannel(PLogWriter Log, TInstanceChannelLimits Limits = {},
                              QObject* Parent = nullptr);
    // The socket goes with the channel.
    ~TInstanceChannel() override;

    // Serves on the socket at Path, only to the user (the socket is made owner-only), in place
    // of one a copy that ended without closing left behind: the caller holds the instance
    // lock. False, and logged, when it cannot (a path too long for a socket, for one).
    bool Listen(const QString& Path);

Q_SIGNALS:
    void Requested(vestla::TInstanceRequest Request);

private:
    // Makes the listening socket at FPath; the reason when it cannot, else empty.
    QString Bind();
    void Close();
    void TakeConnections();
    void TryAgain();
    void Serve(int Connection);
    void Read(QLocalSocket* Peer);
    void Drop(QLocalSocket* Peer, const QString& Why);
    // The peer no longer counts among those waiting for their answer.
    void Forget(QLocalSocket* Peer);

    PLogWriter FLog;
    const TInstanceChannelLimits FLimits;
    QString FPath;
    TDescriptor FSocket;
    // A child while FSocket is open; null otherwise.
    QSocketNotifier* FIncoming = nullptr;
    // While no connection can be taken: taking them again later.
    QTimer FRetry;
    bool FStalled = false;
    // The peers not yet answered nor dropped, oldest first.
    std::deque<QLocalSocket*> FPeers;
};

// A later start's end of the channel: tells the copy serving at Path the request and waits
// until it has taken it, at most Wait. Until then a socket not yet there is looked for again,
// so a copy that is still starting is reached too. False when nothing serves there within Wait
// (a copy without the channel, such as a headless one), the socket is another user's, or the
// copy did not take the request.
bool SendInstanceRequest(const QString& Path, TInstanceRequest Request,
                         std::chrono::milliseconds Wait);

} // namespace vestla
