#include "job/kept_documents.h"

#include "common/private_folder.h"
#include "logging/app_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vestla {

namespace {

void Log(ILogWriter& Log, const QString& Text) {
    Log.Debug(Text, LogTag::Scan);
}

} // namespace

QString KeptDocumentsFolder(const QString& AppFolder) {
    return JoinPath(AppFolder, QStringLiteral("Geymd skjöl"));
}

TKeptDocuments::TKeptDocuments(QString Folder, PLogWriter Log, std::chrono::hours KeepFor)
    : FFolder(std::move(Folder)), FLog(std::move(Log)), FKeepFor(KeepFor) {
}

QString TKeptDocuments::Keep(const QString& FileName) const {
    const QFileInfo Source(FileName);
    if (Source.absolutePath() == QFileInfo(FFolder).absoluteFilePath())
        return FileName;
    // The folder holds scans: nobody else may read them.
    if (!EnsurePrivateFolder(FFolder)) {
        Log(*FLog, QStringLiteral("Gat ekki búið til möppu fyrir geymd skjöl: ") + FFolder);
        return {};
    }
    const QString Stem = QStringLiteral("Skönnun ") + QDateTime::currentDateTime().toString(
                                                          QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString Kept = QDir(FFolder).filePath(Stem + QStringLiteral(".pdf"));
    for (int Number = 2; QFileInfo::exists(Kept); ++Number)
        Kept = QDir(FFolder).filePath(Stem + QStringLiteral(" (%1).pdf").arg(Number));
    // Across file systems (the scan folder is a temporary one) Qt copies and removes.
    if (!QFile::rename(FileName, Kept)) {
        Log(*FLog, QStringLiteral("Gat ekki geymt skjalið %1 í %2").arg(FileName, Kept));
        return {};
    }
    Log(*FLog, QStringLiteral("Skjal geymt: ") + Kept);
    return Kept;
}

void TKeptDocuments::ForgetOld() const {
    const QDateTime Oldest = QDateTime::currentDateTime().addSecs(-qint64(FKeepFor.count()) * 3600);
    const QFileInfoList Entries = QDir(FFolder).entryInfoList(
        {QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& Entry : Entries) {
        if (Entry.lastModified() < Oldest)
            Remove(*FLog, Entry.absoluteFilePath());
    }
}

void TKeptDocuments::Remove(ILogWriter& Log, const QString& Kept) {
    if (QFile::remove(Kept))
        vestla::Log(Log, QStringLiteral("Geymdu skjali eytt: ") + Kept);
    else if (QFileInfo::exists(Kept))
        vestla::Log(Log, QStringLiteral("Gat ekki eytt geymdu skjali: ") + Kept);
}

} // namespace vestla
