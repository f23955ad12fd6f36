#include "devices/sane_trace.h"

#include "common/private_folder.h"

#include <QTime>

namespace vestla {

void TSaneTrace::SetFile(const QString& Path) {
    std::lock_guard Lock(FMutex);
    FFile.reset();
    if (Path.isEmpty())
        return;
    auto File = std::make_unique<QFile>(Path);
    // A trace that cannot be written must not stop the scan. It names the user's devices
    // and what they did: for the user's eyes only, also when an older version left it open.
    if (File->open(QIODevice::WriteOnly | QIODevice::Truncate,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        RestrictFileToOwner(File->handle()))
        FFile = std::move(File);
}

bool TSaneTrace::Enabled() const {
    std::lock_guard Lock(FMutex);
    return FFile != nullptr;
}

void TSaneTrace::Line(std::string_view Text) {
    std::lock_guard Lock(FMutex);
    if (!FFile)
        return;
    const QByteArray Stamp =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")).toLatin1();
    FFile->write(Stamp);
    FFile->write(Text.data(), static_cast<qint64>(Text.size()));
    FFile->write("\n", 1);
    // Flushed per line so that the trace of a device that hangs or crashes is complete.
    FFile->flush();
}

} // namespace vestla
