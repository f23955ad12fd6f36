#include "upload/upload.h"

#include "common/errors.h"
#include "common/secret_text.h"
#include "upload/identity.h"
#include "upload/rest_client.h"

namespace vestla {

namespace {

// Enough of an error page to tell what went wrong, short enough for a message box.
constexpr qsizetype ShownAnswerLength = 200;

QString AnswerStart(const QString& Answer) {
    QString Start = Answer.left(ShownAnswerLength);
    // Half a surrogate pair would come out as a replacement character.
    if (Start.size() == ShownAnswerLength && Start.back().isHighSurrogate())
        Start.chop(1);
    return Start;
}

// What the user is told when a limit ended the upload.
QString TimedOutMessage(ERequestTimedOut::TLimit Limit) {
    const QString NotInTime = QStringLiteral("Vefþjónustan svaraði ekki í tæka tíð");
    if (Limit == ERequestTimedOut::TLimit::Connect)
        return NotInTime + QStringLiteral(": ekki náðist samband við hana. Ekkert var sent. "
                                          "Athugaðu nettenginguna og reyndu aftur.");
    return NotInTime + QStringLiteral(" og sendingunni var hætt. Óvíst er hvort skjalið barst. "
                                      "Reyndu aftur síðar; ef það gengur ekki, hafðu samband við "
                                      "rekstraraðila vefþjónustunnar.");
}

QString AnswerTooLongMessage(int Status) {
    return QStringLiteral("Ekki tókst að senda inn skannað skjal: svar vefþjónustunnar "
                          "(HTTP-staða %1) var lengra en %2 MiB og lestri þess var hætt. Hafðu "
                          "samband við rekstraraðila vefþjónustunnar.")
        .arg(Status)
        .arg(MaxAnswerBytes / (1024 * 1024));
}

} // namespace

int SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
              const QString& FileName, const TUploadServices& Services) {
    const auto Log = [&Services](const QString& Text) {
        Services.Log->Debug(Text, LogTag::Scan);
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
    Log(QStringLiteral("Compsid: ") + Compsid + ComputerSidNote);
    Log(QStringLiteral("Usrsid: ") + Usrsid);

    int ResultCode = 0;
    TRestCom RestCom(Url, Services.Limits);
    RestCom.SetStopToken(Services.Stop);
    QString Answer;
    try {
        Answer = RestCom.SendFile(Token, FileName, QString(), SessionId, Compsid, Usrsid, Version,
                                  ResultCode);
    } catch (const ERequestTimedOut& TimedOut) {
        Log(QStringLiteral("Sendingu hætt: ") + TimedOut.Message());
        const QString Message = TimedOutMessage(TimedOut.Limit());
        if (TimedOut.Limit() == ERequestTimedOut::TLimit::Connect)
            throw EVestlaError(Message, TFailureReason::UploadFailed);
        throw EUploadRefused(TimedOut.Status(), Message);
    } catch (const EAnswerTooLong& TooLong) {
        Log(QStringLiteral("Sendingu hætt: ") + TooLong.Message());
        throw EUploadRefused(TooLong.Status(), AnswerTooLongMessage(TooLong.Status()));
    }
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
