/*
 * SendaSkra checks its input, reads the installation's identity, then sends the PDF through
 * TRestCom. Input and identity problems leave as EVestlaError before anything reaches the network.
 * Each transfer exception it catches, and an answer whose status is 300 or more, is reduced to a
 * TFailure. The CauseOf overloads pick that TFailure's TCause from the exception's own kind.
 * UploadFailure turns the TFailure into the thrown EUploadFailed, so the class the page gets and
 * the Icelandic text the user reads are chosen in one switch. Exceptions other than the three
 * caught pass through unchanged.
 */
#include "upload/upload.h"

#include "common/errors.h"
#include "common/secret_text.h"
#include "common/upload_error.h"
#include "upload/answer_text.h"
#include "upload/identity.h"
#include "upload/rest_client.h"

namespace vestla {

namespace {

// What ended an upload whose transfer failed.
enum class TCause {
    NotResolved,      // TTransferFailure::NotResolved
    NotConnected,     // TTransferFailure::NotConnected
    ConnectLimit,     // ERequestTimedOut, TLimit::Connect
    Tls,              // TTransferFailure::Tls
    ProgressLimit,    // ERequestTimedOut, TLimit::Progress
    OverallLimit,     // ERequestTimedOut, TLimit::Overall
    InsecureRedirect, // TTransferFailure::InsecureRedirect
    RedirectRefused,  // TTransferFailure::RedirectRefused
    TooManyRedirects, // TTransferFailure::TooManyRedirects
    Broken,           // TTransferFailure::Broken
    AnswerTooLong,    // EAnswerTooLong
    Status,           // the answer came, with a status of 300 or more
};

// Filled by SendaSkra from what ended the transfer: every catch sets Cause and Status, only
// ETransferFailed gives Host and RequestSent, and only TCause::Status carries Answer. Fields a
// cause does not use keep their defaults.
struct TFailure {
    TCause Cause;
    // The HTTP status that came, 0 when none did.
    int Status = 0;
    // Where the transfer was when it failed (host and port).
    QString Host = {};
    // A request had begun to go out (Broken).
    bool RequestSent = false;
    // The answer as a message shows it (Status).
    QString Answer = {};
};

// CallTheOperator ends the messages of Tls, every redirect cause and AnswerTooLong. TryLater ends
// those of the progress and overall limits, of Broken after the request went out, and of a 5xx
// status.
const QString CallTheOperator = QStringLiteral("Hafðu samband við rekstraraðila vefþjónustunnar.");
const QString TryLater = QStringLiteral("Reyndu aftur síðar; ef það gengur ekki, hafðu samband "
                                        "við rekstraraðila vefþjónustunnar.");

// The one place where a failed transfer becomes what the page gets (TUploadError) and what
// the user reads; docs/protocol.md ("Why an upload failed") has the same table.
EUploadFailed UploadFailure(const TFailure& Failure) {
    using enum TUploadError;
    // Every EUploadFailed made here carries this status, whatever the cause; a cause that set none
    // gives 0, TFailure's default.
    const int Status = Failure.Status;
    const QString NotInTime = QStringLiteral("Vefþjónustan svaraði ekki í tæka tíð");
    const auto Failed = [Status](TUploadError Error, const QString& Message) {
        return EUploadFailed(Error, Status, Message);
    };
    // Every cause but Status returns inside the switch. TCause::Status breaks out to the
    // HTTP-status rules below, so only an answer that came is classed by its number.
    switch (Failure.Cause) {
    case TCause::NotResolved:
        return Failed(Unreachable,
                      QStringLiteral("Ekki náðist samband við vefþjónustuna %1: nafn hennar "
                                     "fannst ekki. Ekkert var sent. Athugaðu nettenginguna og "
                                     "slóð vefþjónustunnar og reyndu aftur.")
                          .arg(Failure.Host));
    case TCause::NotConnected:
        return Failed(Unreachable, QStringLiteral("Ekki náðist samband við vefþjónustuna %1. "
                                                  "Ekkert var sent. Athugaðu nettenginguna og "
                                                  "reyndu aftur.")
                                       .arg(Failure.Host));
    // A connect limit is classed Unreachable, as NotConnected is; Timeout is given only by the
    // progress and overall limits below.
    case TCause::ConnectLimit:
        return Failed(Unreachable,
                      NotInTime + QStringLiteral(": ekki náðist samband við hana. Ekkert var "
                                                 "sent. Athugaðu nettenginguna og reyndu aftur."));
    case TCause::Tls:
        return Failed(Tls, QStringLiteral("Tengingin við vefþjónustuna %1 var ekki örugg: "
                                          "skilríki hennar eða dulkóðun voru ekki samþykkt. "
                                          "Ekkert var sent. ")
                                   .arg(Failure.Host) +
                               CallTheOperator);
    case TCause::ProgressLimit:
    case TCause::OverallLimit:
        return Failed(Timeout, NotInTime +
                                   QStringLiteral(" og sendingunni var hætt. Óvíst er "
                                                  "hvort skjalið barst. ") +
                                   TryLater);
    case TCause::InsecureRedirect:
        // The web service's answer is at fault, not TLS: the connection was secure.
        return Failed(ServiceError,
                      QStringLiteral("Vefþjónustan vísaði sendingunni á ótryggða slóð (http) og "
                                     "henni var hætt. Ekkert var sent án dulkóðunar og skjalið "
                                     "var ekki móttekið. ") +
                          CallTheOperator);
    case TCause::RedirectRefused:
        return Failed(ServiceError,
                      QStringLiteral("Vefþjónustan vísaði sendingunni áfram á slóð sem ekki má "
                                     "senda á (aðeins http og https eru leyfð) og henni var "
                                     "hætt. Skjalið var ekki móttekið. ") +
                          CallTheOperator);
    case TCause::TooManyRedirects:
        return Failed(ServiceError,
                      QStringLiteral("Vefþjónustan vísaði sendingunni áfram oftar en %1 sinnum "
                                     "og henni var hætt. Skjalið var ekki móttekið. ")
                              .arg(MaxRedirects) +
                          CallTheOperator);
    // Broken splits on RequestSent. Before a request began to go out it is Unreachable and names
    // the host, like NotConnected; after, it is ServiceError with TryLater.
    case TCause::Broken:
        if (!Failure.RequestSent)
            return Failed(Unreachable,
                          QStringLiteral("Ekki tókst að senda skjalið til vefþjónustunnar %1. "
                                         "Ekkert var sent. Athugaðu nettenginguna og reyndu "
                                         "aftur.")
                              .arg(Failure.Host));
        return Failed(ServiceError, QStringLiteral("Sambandið við vefþjónustuna %1 rofnaði og "
                                                   "sendingunni var hætt. Óvíst er hvort "
                                                   "skjalið barst. ")
                                            .arg(Failure.Host) +
                                        TryLater);
    // The limit is shown in whole MiB by integer division: a limit of 4194304 bytes shows 4, and
    // anything under 1048576 would show 0.
    case TCause::AnswerTooLong:
        return Failed(ServiceError,
                      QStringLiteral("Ekki tókst að senda inn skannað skjal: svar "
                                     "vefþjónustunnar (HTTP-staða %1) var lengra en %2 MiB og "
                                     "lestri þess var hætt. ")
                              .arg(Status)
                              .arg(MaxAnswerBytes / (1024 * 1024)) +
                          CallTheOperator);
    case TCause::Status:
        break;
    }
    // The status rules apply in order: 401 and 403 first, then 500 to 599, then the rest. For
    // example, 403 gives Refused with the login message and 503 gives ServiceError.
    if (Status == 401 || Status == 403)
        return Failed(Refused, QStringLiteral("Vefþjónustan samþykkti ekki innskráninguna "
                                              "(HTTP-staða %1) og tók ekki við skjalinu. Skráðu "
                                              "þig aftur inn á vefsíðuna og skannaðu aftur.")
                                   .arg(Status));
    if (Status >= 500 && Status <= 599) {
        QString Message = QStringLiteral("Villa hjá vefþjónustunni (HTTP-staða %1). Óvíst er "
                                         "hvort skjalið barst. ")
                              .arg(Status) +
                          TryLater;
        // The web service's answer is added only when PlainAnswerText gave some text, so an empty
        // body leaves the message ending at TryLater.
        if (!Failure.Answer.isEmpty())
            Message += QStringLiteral(" Svar hennar: ") + Failure.Answer;
        return Failed(ServiceError, Message);
    }
    // Other requests the web service refused; 408 and 429 ask to try again later.
    const bool RefusedRequest = Status >= 400 && Status <= 499 && Status != 408 && Status != 429;
    return Failed(RefusedRequest ? Refused : ServiceError,
                  QStringLiteral("Ekki tókst að senda inn skannað skjal, villunúmer: ") +
                      QString::number(Status) + QStringLiteral(", villutexti: ") + Failure.Answer);
}

// Maps a transfer failure kind onto its TCause. Broken, and any value the switch does not list,
// leave the switch and become TCause::Broken.
TCause CauseOf(TTransferFailure Failure) {
    switch (Failure) {
    case TTransferFailure::NotResolved:
        return TCause::NotResolved;
    case TTransferFailure::NotConnected:
        return TCause::NotConnected;
    case TTransferFailure::Tls:
        return TCause::Tls;
    case TTransferFailure::InsecureRedirect:
        return TCause::InsecureRedirect;
    case TTransferFailure::RedirectRefused:
        return TCause::RedirectRefused;
    case TTransferFailure::TooManyRedirects:
        return TCause::TooManyRedirects;
    case TTransferFailure::Broken:
        break;
    }
    return TCause::Broken;
}

// The same for a time limit: Overall, or any unlisted value, gives TCause::OverallLimit.
TCause CauseOf(ERequestTimedOut::TLimit Limit) {
    switch (Limit) {
    case ERequestTimedOut::TLimit::Connect:
        return TCause::ConnectLimit;
    case ERequestTimedOut::TLimit::Progress:
        return TCause::ProgressLimit;
    case ERequestTimedOut::TLimit::Overall:
        break;
    }
    return TCause::OverallLimit;
}

} // namespace

int SendaSkra(const QString& Url, const QString& Token, const QString& SessionId,
              const QString& FileName, const TUploadServices& Services) {
    // Every step goes to the debug level under LogTag::Scan. The URL password, the token and the
    // session id are masked before logging; the file name is not.
    const auto Log = [&Services](const QString& Text) {
        Services.Log->Debug(Text, LogTag::Scan);
    };
    Log(QStringLiteral("Byrja SendaSkra"));
    Log(QStringLiteral("Url: ") + MaskUrlPassword(Url));
    Log(QStringLiteral("Token: ") + MaskSecret(Token));
    Log(QStringLiteral("SessionId: ") + MaskSecret(SessionId));
    Log(QStringLiteral("FileName: ") + FileName);
    // An empty Url is refused first, with its own message, before UploadInputProblem checks the
    // three inputs.
    if (Url.isEmpty())
        throw EVestlaError(QStringLiteral("Url fyrir vefþjónustu er tómt!"));
    // Refused before the identity is read and before anything reaches the network.
    if (const QString Problem = UploadInputProblem(Url, Token, SessionId); !Problem.isEmpty()) {
        Log(QStringLiteral("Hætt við sendingu: ") + Problem);
        throw EVestlaError(Problem);
    }

    // The identity is read only after the input checks pass, so refused input never leads to a
    // lookup in MachineIdFiles.
    const QString Version = GetFileVersionStr();
    const QString Compsid = GetComputerSid(Services.MachineIdFiles);
    const QString Usrsid = GetCurrentUserSid(Services.MachineIdFiles);
    Log(QStringLiteral("Version: ") + Version);
    // ComputerSidNote is appended to the log line only; the SID that is sent is Compsid as it
    // stands.
    Log(QStringLiteral("Compsid: ") + Compsid + ComputerSidNote);
    Log(QStringLiteral("Usrsid: ") + Usrsid);

    // SendFile writes the HTTP status here through its last parameter; it stays 0 until then.
    int ResultCode = 0;
    // The client is set up fully (stop token, last-bytes callback, certificates) before SendFile,
    // the only call here that reaches the network.
    TRestCom RestCom(Url, Services.Limits);
    RestCom.SetStopToken(Services.Stop);
    RestCom.SetOnLastBodyBytes(Services.OnLastBodyBytes);
    RestCom.SetTrustedCertificates(Services.TrustedCertificates);
    TRestResponse Answer;
    // libcurl's English stays in the log; the user reads the Icelandic of UploadFailure.
    const auto Ended = [&Log](const EVestlaError& Error) {
        Log(QStringLiteral("Sendingu hætt: ") + Error.Message());
    };
    // Only ERequestTimedOut, EAnswerTooLong and ETransferFailed become EUploadFailed; any other
    // exception of SendFile leaves SendaSkra as it came. The two specific handlers come first, so
    // if they derive from ETransferFailed they keep their own cause.
    try {
        Answer = RestCom.SendFile(Token, FileName, QString(), SessionId, Compsid, Usrsid, Version,
                                  ResultCode);
    } catch (const ERequestTimedOut& TimedOut) {
        Ended(TimedOut);
        // A time limit gives only its kind and the status; Host stays empty and RequestSent false,
        // and the timeout messages use neither.
        throw UploadFailure({.Cause = CauseOf(TimedOut.Limit()), .Status = TimedOut.Status()});
    } catch (const EAnswerTooLong& TooLong) {
        Ended(TooLong);
        throw UploadFailure({.Cause = TCause::AnswerTooLong, .Status = TooLong.Status()});
    } catch (const ETransferFailed& Failed) {
        Ended(Failed);
        // Only this path fills Host and RequestSent, which the NotResolved, NotConnected, Tls and
        // Broken messages use.
        throw UploadFailure({.Cause = CauseOf(Failed.Failure()),
                             .Status = Failed.Status(),
                             .Host = Failed.Host(),
                             .RequestSent = Failed.RequestSent()});
    }
    Log(QStringLiteral("Eftir kall result code: ") + QString::number(ResultCode));

    // A status of 300 or more throws, with the body reduced to plain text for the message; a
    // status below 300 is returned.
    if (ResultCode >= 300)
        throw UploadFailure({.Cause = TCause::Status,
                             .Status = ResultCode,
                             .Answer = PlainAnswerText(Answer.Content, Answer.ContentType)});
    return ResultCode;
}

} // namespace vestla
