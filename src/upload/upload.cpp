#include "upload/upload.h"

#include "common/errors.h"
#include "common/secret_text.h"
#include "upload/identity.h"
#include "upload/rest_client.h"

namespace vestla {

namespace {

constexpr std::string_view LogTag = "sc";
constexpr int UploadTimeOut = 300000;
// Enough of an error page to tell what went wrong, short enough for a message box.
constexpr qsizetype ShownAnswerLength = 200;

QString AnswerStart(const QString& Answer) {
    QString Start = Answer.left(ShownAnswerLength);
    // Half a surrogate pair would come out as a replacement character.
    if (Start.size() == ShownAnswerLength && Start.back().isHighSurrogate())
        Start.chop(1);
    return Start;
}

} // namespace

int SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
              const QString& FileName, const TUploadServices& Services) {
    const auto Log = [&Services](const QString& Text) {
        Services.Log->Debug(Text, LogTag);
    };
    Log(QStringLiteral("Byrja SendaSkra"));
    Log(QStringLiteral("Url: ") + MaskUrlPassword(Url));
    Log(QStringLiteral("Token: ") + MaskSecret(Token));
    Log(QStringLiteral("SessionId: ") + MaskSecret(SessionId));
    Log(QStringLiteral("FileName: ") + FileName);
    if (Url.isEmpty())
        throw EVestlaError(QStringLiteral("Url fyrir vefþjónustu er tómt!"));
    // Refused before the identity is read and before anything reaches the network.
    if (const QString Problem = UploadInputProblem(Url, Token, SessionId); !Problem.isEmpty()) {
        Log(QStringLiteral("Hætt við sendingu: ") + Problem);
        throw EVestlaError(Problem);
    }

    const QString Version = GetFileVersionStr();
    const QString Compsid = GetComputerSid(Services.MachineIdFiles);
    const QString Usrsid = GetCurrentUserSid(Services.MachineIdFiles);
    Log(QStringLiteral("Version: ") + Version);
    Log(QStringLiteral("Compsid: ") + Compsid);
    Log(QStringLiteral("Usrsid: ") + Usrsid);

    int ResultCode = 0;
    TRestCom RestCom(Url, UploadTimeOut);
    RestCom.SetStopToken(Services.Stop);
    const QString Answer = RestCom.SendFile(Token, FileName, QString(), SessionId, Compsid, Usrsid,
                                            Version, ResultCode);
    Log(QStringLiteral("Eftir kall result code: ") + QString::number(ResultCode));

    if (ResultCode >= 300)
        throw EUploadRefused(ResultCode,
                             QStringLiteral("Ekki tókst að senda inn skannað skjal, villunúmer: ") +
                                 QString::number(ResultCode) + QStringLiteral(", villutexti: ") +
                                 AnswerStart(Answer));

    if (Services.Prefs->GetShowConfirmDialog() && Services.ShowInformation)
        Services.ShowInformation(QStringLiteral("Búið að skanna og senda skrána inn í Vestla."));
    return ResultCode;
}

} // namespace vestla
