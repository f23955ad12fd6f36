#include "upload/upload.h"

#include "common/errors.h"
#include "common/secret_text.h"
#include "logging/setup.h"
#include "upload/identity.h"
#include "upload/rest_client.h"

namespace vestla {

namespace {

constexpr std::string_view LogTag = "sc";
constexpr int UploadTimeOut = 300000;
// Enough of an error page to tell what went wrong, short enough for a message box.
constexpr qsizetype ShownAnswerLength = 200;

void Log(const QString& Text) {
    GetLog()->Debug(Text, LogTag);
}

QString AnswerStart(const QString& Answer) {
    QString Start = Answer.left(ShownAnswerLength);
    // Half a surrogate pair would come out as a replacement character.
    if (Start.size() == ShownAnswerLength && Start.back().isHighSurrogate())
        Start.chop(1);
    return Start;
}

} // namespace

void SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
               const QString& FileName, const TShowInformation& ShowInformation) {
    SendaSkra(Url, Token, SessionId, FileName, ShowInformation, MachineIdFiles());
}

void SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
               const QString& FileName, const TShowInformation& ShowInformation,
               const std::vector<std::string>& MachineIdFiles) {
    Log(QStringLiteral("Byrja SendaSkra"));
    Log(QStringLiteral("Url: ") + MaskUrlPassword(Url));
    Log(QStringLiteral("Token: ") + MaskSecret(Token));
    Log(QStringLiteral("SessionId: ") + SessionId);
    Log(QStringLiteral("FileName: ") + FileName);
    if (Url.isEmpty())
        throw EVestlaError(QStringLiteral("Url fyrir vefþjónustu er tómt!"));
    // Refused before the identity is read and before anything reaches the network.
    if (const QString Problem = UploadInputProblem(Url, Token, SessionId); !Problem.isEmpty()) {
        Log(QStringLiteral("Hætt við sendingu: ") + Problem);
        throw EVestlaError(Problem);
    }

    const QString Version = GetFileVersionStr();
    const QString Compsid = GetComputerSid(MachineIdFiles);
    const QString Usrsid = GetCurrentUserSid(MachineIdFiles);
    Log(QStringLiteral("Version: ") + Version);
    Log(QStringLiteral("Compsid: ") + Compsid);
    Log(QStringLiteral("Usrsid: ") + Usrsid);

    int ResultCode = 0;
    const QString Answer =
        TRestCom(Url, UploadTimeOut)
            .SendFile(Token, FileName, QString(), SessionId, Compsid, Usrsid, Version, ResultCode);
    Log(QStringLiteral("Eftir kall result code: ") + QString::number(ResultCode));

    if (ResultCode >= 300)
        throw EVestlaError(QStringLiteral("Ekki tókst að senda inn skannað skjal, villunúmer: ") +
                           QString::number(ResultCode) + QStringLiteral(", villutexti: ") +
                           AnswerStart(Answer));

    if (GetPrefs()->GetShowConfirmDialog() && ShowInformation)
        ShowInformation(QStringLiteral("Búið að skanna og senda skrána inn í Vestla."));
}

} // namespace vestla
