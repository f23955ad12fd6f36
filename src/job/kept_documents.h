#pragma once

#include "logging/log_writer.h"

#include <QString>
#include <chrono>

namespace vestla {

// Documents kept for the user beyond their job: a scan the web service did not take (to send
// again or to save) and the test scan's PDF. The scan folder is emptied at each job, so they
// live in a private folder of their own under names the user can read, and are removed once
// done with or after KeepFor.
class TKeptDocuments final {
public:
    static constexpr std::chrono::days DefaultKeepFor{7};

    TKeptDocuments(QString Folder, PLogWriter Log, std::chrono::hours KeepFor = DefaultKeepFor);

    // Moves FileName into the folder under a new name (one already there stays): renamed on
    // the same file system, else copied, the copy synced and checked before FileName goes. Its
    // path there; empty when it could not be kept (a full disk, say; logged), and then
    // FileName is left as it was and nothing of it stays in the folder.
    QString Keep(const QString& FileName) const;
    // For a document Keep could not take: moves it, by a rename that needs no room, into the
    // folder "Geymt" beside it, which the scan folder's cleaning at the next job does not
    // reach. Its new path; empty when even that failed (logged).
    static QString SetAside(ILogWriter& Log, const QString& FileName);
    static QString SetAsideFolderName() { return QStringLiteral("Geymt"); }
    // Removes the kept documents older than KeepFor.
    void ForgetOld() const;
    // Removes a kept document; any thread.
    static void Remove(ILogWriter& Log, const QString& Kept);

    const QString& Folder() const { return FFolder; }
    std::chrono::hours KeepFor() const { return FKeepFor; }

private:
    QString FFolder;
    PLogWriter FLog;
    std::chrono::hours FKeepFor;
};

// Where a program keeps them: "Geymd skjöl" in the application folder.
QString KeptDocumentsFolder(const QString& AppFolder);

} // namespace vestla
