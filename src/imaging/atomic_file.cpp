#include "imaging/atomic_file.h"

#include "common/errors.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vestla {
namespace {

QString ErrnoText(int Error) {
    char Buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return QString::fromLocal8Bit(strerror_r(Error, Buffer, sizeof(Buffer)));
}

// Bytes written since the last start of writeback that start the next one.
constexpr std::int64_t WritebackStep = 8 * 1024 * 1024;

} // namespace

TAtomicFile::TAtomicFile(const QString& FilePath) : FFilePath(FilePath) {
    QByteArray Template = QFile::encodeName(FilePath) + ".XXXXXX";
    FDescriptor = mkostemp(Template.data(), O_CLOEXEC);
    if (FDescriptor < 0) {
        const QString Reason = ErrnoText(errno);
        throw EVestlaError(QStringLiteral("Gat ekki búið til skrána ") % FilePath %
                               QStringLiteral(": ") % Reason,
                           QStringLiteral("Gat ekki búið til skrána: ") % Reason);
    }
    FTemporaryPath = Template;
}

TAtomicFile::~TAtomicFile() {
    if (FDescriptor >= 0)
        ::close(FDescriptor);
    if (!FCommitted)
        ::unlink(FTemporaryPath.constData());
}

QString TAtomicFile::TemporaryPath() const {
    return QFile::decodeName(FTemporaryPath);
}

void TAtomicFile::Fail(const QString& What, const QString& Reason) {
    FFailure = What % QStringLiteral(" ") % FFilePath % Reason;
    FPageFailure = What % Reason;
    throw Failure();
}

EVestlaError TAtomicFile::Failure() const {
    return EVestlaError(FFailure, FPageFailure);
}

void TAtomicFile::Write(const char* Data, std::size_t Size) {
    if (!FFailure.isEmpty())
        throw Failure();
    if (FCommitted)
        Fail(QStringLiteral("Skráin"), QStringLiteral(" er þegar frágengin."));
    while (Size > 0) {
        const ssize_t Written = ::write(FDescriptor, Data, Size);
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            Fail(QStringLiteral("Gat ekki skrifað í skrána"),
                 QStringLiteral(": ") % ErrnoText(errno));
        }
        Data += Written;
        Size -= std::size_t(Written);
        FSize += Written;
    }
    // The disk writes while the rest is made, so Commit does not wait for the whole file:
    // a document of many pages would otherwise wait a second or more at its end. Only a
    // start; what fails shows in Commit.
    if (FSize - FWrittenBack >= WritebackStep) {
        ::sync_file_range(FDescriptor, FWrittenBack, FSize - FWrittenBack, SYNC_FILE_RANGE_WRITE);
        FWrittenBack = FSize;
    }
}

void TAtomicFile::Commit() {
    if (!FFailure.isEmpty())
        throw Failure();
    if (FCommitted)
        return;
    const auto CommitError = [this](int Error) {
        Fail(QStringLiteral("Gat ekki lokið við skrána"), QStringLiteral(": ") % ErrnoText(Error));
    };
    // On disk before the name appears, so a crash never leaves a named but empty file.
    if (::fdatasync(FDescriptor) != 0)
        CommitError(errno);
    const int Descriptor = FDescriptor;
    FDescriptor = -1;
    if (::close(Descriptor) != 0)
        CommitError(errno);
    if (::rename(FTemporaryPath.constData(), QFile::encodeName(FFilePath).constData()) != 0)
        CommitError(errno);
    FCommitted = true;
}

} // namespace vestla
