#pragma once

// A small file system for a test that needs a full disk: a tmpfs of a few pages mounted on a
// folder of the test's own. Only root may mount; elsewhere Mounted() is false and Why() says
// why, for GTEST_SKIP. Unmounted when it goes (detached, so a file still open cannot keep it).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace vestla::test {

class TSmallDisk final {
public:
    TSmallDisk(const QString& Folder, std::size_t Bytes) : FFolder(QFile::encodeName(Folder)) {
        if (geteuid() != 0) {
            FWhy = QStringLiteral("a small disk is mounted as root only");
            return;
        }
        QDir().mkpath(Folder);
        // Private to this user, as the program's own folders must be.
        const QByteArray Options = "size=" + QByteArray::number(qulonglong(Bytes)) + ",mode=0700";
        if (::mount("tmpfs", FFolder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    Options.constData()) != 0) {
            FWhy = QStringLiteral("cannot mount a tmpfs: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        FMounted = true;
    }
    ~TSmallDisk() {
        if (FMounted)
            ::umount2(FFolder.constData(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return FMounted; }
    const QString& Why() const { return FWhy; }

private:
    QByteArray FFolder;
    bool FMounted = false;
    QString FWhy;
};

} // namespace vestla::test
