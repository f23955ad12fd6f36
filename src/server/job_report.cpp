/*
 * Turns job status, scanner lists, option refusals and the version into the JSON bodies of the
 * protocol's replies. Each report builds a QJsonObject from the values it is given and serializes
 * it through QJsonDocument in Compact form, so the bytes carry no indentation or line breaks. Enum
 * values go out as their protocol names, widened from Latin-1 by the helper below. An unset time,
 * unapplied options or an empty retry id becomes JSON null instead of being left out.
 */
#include "server/job_report.h"

#include "common/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vestla {

namespace {

// An invalid (unset) time becomes null; a valid one is converted to UTC first, so every report
// shows its times the same way, with milliseconds.
QJsonValue Time(const QDateTime& When) {
    return When.isValid() ? QJsonValue(When.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

// The names are taken as Latin-1 bytes with an explicit length, so the view need not be
// terminated.
QString Latin1(std::string_view Text) {
    return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
}

// What the job scanned with; null until the device took its settings.
QJsonValue AppliedReport(const std::optional<TAppliedOptions>& Applied) {
    if (!Applied)
        return QJsonValue();
    return QJsonObject{
        {QStringLiteral("resolution"), Applied->Resolution},
        {QStringLiteral("mode"), Latin1(ScanModeName(Applied->Mode))},
        {QStringLiteral("source"), Latin1(PaperSourceName(Applied->Source))},
        {QStringLiteral("duplex"), Applied->Duplex},
    };
}

// Maps each value to its protocol name through NameOf, keeping the vector's order; an empty vector
// gives an empty array, not null.
template <typename TValue, typename TNameOf>
QJsonArray Names(const std::vector<TValue>& Values, TNameOf NameOf) {
    QJsonArray Array;
    for (const TValue Value : Values)
        Array.append(Latin1(NameOf(Value)));
    return Array;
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
    // Reached only for a value outside the listed states, so the report still carries a string.
    return QStringLiteral("unknown");
}

QByteArray JobReport(const TJobStatus& Status) {
    // While a job runs, its stage is simply its state; once IsFinal holds, stage shows
    // Status.Stage, the step recorded for it, so a failed job can still tell where it stopped.
    const QJsonObject Report{
        {QStringLiteral("id"), Status.Id},
        {QStringLiteral("state"), JobStateName(Status.State)},
        {QStringLiteral("stage"),
         JobStateName(IsFinal(Status.State) ? Status.Stage : Status.State)},
        {QStringLiteral("pages"), Status.Pages},
        {QStringLiteral("message"), Status.Message},
        {QStringLiteral("reason"), Latin1(FailureReasonName(Status.Reason))},
        {QStringLiteral("uploadStatus"), Status.UploadStatus},
        {QStringLiteral("uploadError"), Latin1(UploadErrorName(Status.UploadError))},
        {QStringLiteral("retriedAs"),
         Status.RetriedAs.isEmpty() ? QJsonValue() : QJsonValue(Status.RetriedAs)},
        {QStringLiteral("applied"), AppliedReport(Status.Applied)},
        {QStringLiteral("optionsIgnored"), Status.OptionsIgnored},
        {QStringLiteral("queued"), Time(Status.Queued)},
        {QStringLiteral("started"), Time(Status.Started)},
        {QStringLiteral("ended"), Time(Status.Ended)},
        {QStringLiteral("revision"), qint64(Status.Revision)},
    };
    return QJsonDocument(Report).toJson(QJsonDocument::Compact);
}

QByteArray ScannersReport(const std::vector<TScannerCapabilities>& Scanners, bool Searched) {
    QJsonArray List;
    for (const TScannerCapabilities& Scanner : Scanners) {
        QJsonArray Resolutions;
        // Resolutions are plain numbers, appended in the order the scanner lists them.
        for (const int Resolution : Scanner.Resolutions)
            Resolutions.append(Resolution);
        List.append(QJsonObject{
            {QStringLiteral("name"), Scanner.Name},
            {QStringLiteral("kind"),
             Scanner.Network ? QStringLiteral("network") : QStringLiteral("scanner")},
            {QStringLiteral("sources"), Names(Scanner.Sources, PaperSourceName)},
            {QStringLiteral("modes"), Names(Scanner.Modes, ScanModeName)},
            {QStringLiteral("resolutions"), Resolutions},
            {QStringLiteral("duplex"), Scanner.Duplex},
        });
    }
    // Searched passes through unchanged beside the list; an empty Scanners still gives "scanners":
    // [].
    const QJsonObject Report{
        {QStringLiteral("searched"), Searched},
        {QStringLiteral("scanners"), List},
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
    // Not const because "busy" is inserted afterwards, and only when Busy holds a value; an empty
    // optional leaves the member out entirely, unlike the null members of JobReport.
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
