#include "server/job_report.h"

#include "common/version.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vestla {

namespace {

QJsonValue Time(const QDateTime& When) {
    return When.isValid() ? QJsonValue(When.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

} // namespace

QString JobStateName(TJobState State) {
    switch (State) {
    case TJobState::Waiting:
        return QStringLiteral("waiting");
    case TJobState::Consent:
        return QStringLiteral("consent");
    case TJobState::ChoosingSource:
        return QStringLiteral("choosing");
    case TJobState::Scanning:
        return QStringLiteral("scanning");
    case TJobState::Reviewing:
        return QStringLiteral("reviewing");
    case TJobState::Uploading:
        return QStringLiteral("uploading");
    case TJobState::Done:
        return QStringLiteral("done");
    case TJobState::Failed:
        return QStringLiteral("failed");
    case TJobState::Refused:
        return QStringLiteral("refused");
    case TJobState::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("unknown");
}

QByteArray JobReport(const TJobStatus& Status) {
    const std::string_view Reason = FailureReasonName(Status.Reason);
    const std::string_view UploadError = UploadErrorName(Status.UploadError);
    const QJsonObject Report{
        {QStringLiteral("id"), Status.Id},
        {QStringLiteral("state"), JobStateName(Status.State)},
        {QStringLiteral("stage"),
         JobStateName(IsFinal(Status.State) ? Status.Stage : Status.State)},
        {QStringLiteral("pages"), Status.Pages},
        {QStringLiteral("message"), Status.Message},
        {QStringLiteral("reason"), QString::fromLatin1(Reason.data(), Reason.size())},
        {QStringLiteral("uploadStatus"), Status.UploadStatus},
        {QStringLiteral("uploadError"),
         QString::fromLatin1(UploadError.data(), UploadError.size())},
        {QStringLiteral("retriedAs"),
         Status.RetriedAs.isEmpty() ? QJsonValue() : QJsonValue(Status.RetriedAs)},
        {QStringLiteral("queued"), Time(Status.Queued)},
        {QStringLiteral("started"), Time(Status.Started)},
        {QStringLiteral("ended"), Time(Status.Ended)},
        {QStringLiteral("revision"), qint64(Status.Revision)},
    };
    return QJsonDocument(Report).toJson(QJsonDocument::Compact);
}

QByteArray BadOptionReport(const QString& Member, const QString& Message) {
    const QJsonObject Report{
        {QStringLiteral("error"), QStringLiteral("bad-option")},
        {QStringLiteral("member"), Member},
        {QStringLiteral("message"), Message},
    };
    return QJsonDocument(Report).toJson(QJsonDocument::Compact);
}

QByteArray VersionReport(std::optional<bool> Busy) {
    QJsonObject Report{
        {QStringLiteral("program"), QStringLiteral("VestlaRozedu")},
        {QStringLiteral("version"), GetFileVersionStr()},
        {QStringLiteral("api"), ProtocolVersion},
    };
    if (Busy)
        Report.insert(QStringLiteral("busy"), *Busy);
    return QJsonDocument(Report).toJson(QJsonDocument::Compact);
}

} // namespace vestla
