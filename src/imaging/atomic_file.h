#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vestla {

// A file that appears under its name only when complete. Bytes go to a temporary file
// beside it, and to the disk as they come; Commit waits until they are all on disk and
// renames the temporary file into place. Destroyed
// without Commit, the temporary file is removed. After a failed write every later Write
// and Commit fails with the same message, so a broken file can never be committed.
// Errors are EVestlaError with an Icelandic message naming the file and the system's
// reason, and a page text without the file's path. Not thread-safe: one thread at a time.
class TAtomicFile final {
public:
    explicit TAtomicFile(const QString& FilePath);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(const char* Data, std::size_t Size);
    void Write(const QByteArray& Bytes) { Write(Bytes.constData(), std::size_t(Bytes.size())); }
    void Commit();

    // Bytes written so far: the offset of the next byte.
    std::int64_t Size() const { return FSize; }
    const QString& FilePath() const { return FFilePath; }
    // Where the bytes are until Commit. Every Write is a write(2) of its own, so another
    // handle reads them from there as soon as Write returns.
    QString TemporaryPath() const;

private:
    // "What <path>Reason" for the user, "WhatReason" for a page.
    [[noreturn]] void Fail(const QString& What, const QString& Reason);
    EVestlaError Failure() const;

    QString FFilePath;
    QByteArray FTemporaryPath;
    int FDescriptor = -1;
    std::int64_t FSize = 0;
    std::int64_t FWrittenBack = 0; // bytes before this are on their way to the disk
    bool FCommitted = false;
    QString FFailure;
    QString FPageFailure;
};

} // namespace vestla
