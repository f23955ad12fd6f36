#include "devices/sane_trace.h"

#include <QTime>

namespace vestla {

void TSaneTrace::SetFile(const QString& Path) {
    std::lock_guard Lock(FMutex);
    FFile.reset();
    if (Path.isEmpty())
        return;
    auto File = std::make_unique<QFile>(Path);
    // A trace that cannot be written must not stop the scan.
    if (File->open(QIODevice::WriteOnly | QIODevice::Truncate))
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
