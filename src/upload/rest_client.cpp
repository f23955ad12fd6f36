#include "upload/rest_client.h"

#include "common/errors.h"
#include "common/secret_text.h"
#include "upload/identity.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vestla {

namespace {

const char* const AllowedProtocols = "http,https";
// Where a redirect may lead from an https base address: never into the clear.
const char* const EncryptedProtocols = "https";

// Pattern names the file for the user ("%1") and the system's reason ("%2"); a page reads
// PageText and the reason.
EVestlaError FileError(const char* Pattern, const QString& PageText, const QString& FileName,
                       int Code) {
    const QString Reason = SysErrorMessage(Code);
    return EVestlaError(QString::fromUtf8(Pattern).arg(FileName, Reason),
                        PageText + QStringLiteral(": ") + Reason);
}

[[noreturn]] void RaiseTransportError(const QString& Reason) {
    throw EVestlaError(QStringLiteral("REST request failed: ") + Reason);
}

void EnsureCurlInitialised() {
    // Once per process, before the first handle; never undone, other threads may still use it.
    static const CURLcode Initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (Initialised != CURLE_OK)
        RaiseTransportError(QString::fromUtf8(curl_easy_strerror(Initialised)));
}

class TCurlEasy final {
public:
    TCurlEasy() {
        EnsureCurlInitialised();
        FHandle = curl_easy_init();
        if (!FHandle)
            RaiseTransportError(QStringLiteral("curl_easy_init failed"));
    }
    ~TCurlEasy() { curl_easy_cleanup(FHandle); }
    TCurlEasy(const TCurlEasy&) = delete;
    TCurlEasy& operator=(const TCurlEasy&) = delete;

    CURL* Get() const { return FHandle; }

    template <typename T> void Set(CURLoption Option, T Value) {
        const CURLcode Code = curl_easy_setopt(FHandle, Option, Value);
        if (Code != CURLE_OK)
            RaiseTransportError(QString::fromUtf8(curl_easy_strerror(Code)));
    }

private:
    CURL* FHandle = nullptr;
};

class TCurlHeaderList final {
public:
    TCurlHeaderList() = default;
    ~TCurlHeaderList() { curl_slist_free_all(FList); }
    TCurlHeaderList(const TCurlHeaderList&) = delete;
    TCurlHeaderList& operator=(const TCurlHeaderList&) = delete;

    void Add(const QString& Name, const QString& Value) {
        // "Name:" would make libcurl drop the header; "Name;" sends it empty.
        const QString Line =
            Value.isEmpty() ? QString(Name + QLatin1Char(';')) : QString(Name + u": " + Value);
        curl_slist* Longer = curl_slist_append(FList, Line.toUtf8().constData());
        if (!Longer)
            throw std::bad_alloc();
        FList = Longer;
    }
    curl_slist* Get() const { return FList; }

private:
    curl_slist* FList = nullptr;
};

// What ends a transfer from its callbacks: a stop, or the overall limit, which libcurl's own
// timeout would report like the others and so could not be told apart. Once the last bytes
// of the body have gone, the web service may have it all: a stop no longer ends the transfer.
struct TTransferWatch {
    std::stop_token Stop;
    std::chrono::steady_clock::time_point Deadline;
    const std::function<bool()>* OnLastBodyBytes = nullptr;
    bool PastDeadline = false;
    bool Delivered = false;
    bool Stopped = false;
};

// Where libcurl is in the body; it rewinds for a redirect that repeats the POST.
struct TBodyReader {
    const TRestBodyFile* File = nullptr;
    TTransferWatch* Watch = nullptr;
    std::int64_t Offset = 0;
    int Error = 0;
};

size_t ReadBody(char* Buffer, size_t Size, size_t Count, void* User) {
    auto& Reader = *static_cast<TBodyReader*>(User);
    TTransferWatch& Watch = *Reader.Watch;
    const std::int64_t Read = Reader.File->ReadAt(Reader.Offset, Buffer, Size * Count);
    if (Read < 0) {
        Reader.Error = errno;
        return CURL_READFUNC_ABORT;
    }
    if (!Watch.Delivered && Reader.Offset + Read >= Reader.File->Size()) {
        // The stop and the caller's own cancel are decided against these bytes here, once.
        Watch.Delivered = Watch.OnLastBodyBytes && *Watch.OnLastBodyBytes
                              ? (*Watch.OnLastBodyBytes)()
                              : !Watch.Stop.stop_requested();
        if (!Watch.Delivered) {
            Watch.Stopped = true;
            return CURL_READFUNC_ABORT;
        }
    }
    Reader.Offset += Read;
    return size_t(Read);
}

int SeekBody(void* User, curl_off_t Offset, int Origin) {
    auto& Reader = *static_cast<TBodyReader*>(User);
    if (Origin != SEEK_SET || Offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    Reader.Offset = Offset;
    return CURL_SEEKFUNC_OK;
}

int EndTransfer(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& Watch = *static_cast<TTransferWatch*>(User);
    if (!Watch.Delivered && Watch.Stop.stop_requested()) {
        Watch.Stopped = true;
        return 1;
    }
    Watch.PastDeadline = std::chrono::steady_clock::now() >= Watch.Deadline;
    return Watch.PastDeadline ? 1 : 0;
}

// The start of the answer; the rest is only counted.
struct TAnswerSink {
    QByteArray Kept;
    std::int64_t Received = 0;
    bool TooLong = false;
};

size_t KeepAnswer(char* Data, size_t Size, size_t Count, void* User) {
    auto& Sink = *static_cast<TAnswerSink*>(User);
    const size_t Length = Size * Count;
    Sink.Received += std::int64_t(Length);
    if (Sink.Received > MaxAnswerBytes) {
        Sink.TooLong = true;
        return 0; // libcurl ends the transfer with a write error
    }
    const qsizetype Room = KeptAnswerBytes - Sink.Kept.size();
    Sink.Kept.append(Data, std::min(Room, qsizetype(Length)));
    return Length;
}

QString AnswerText(const QByteArray& Answer, const char* ContentType) {
    const QByteArray Type = QByteArray(ContentType ? ContentType : "").toLower();
    if (Type.contains("charset=iso-8859-1") || Type.contains("charset=latin1"))
        return QString::fromLatin1(Answer);
    return QString::fromUtf8(Answer);
}

QString Encoded(const QString& Text) {
    // RFC 3986's unreserved characters stay, everything else is %XX of its UTF-8 bytes.
    return QString::fromLatin1(Text.toUtf8().toPercentEncoding());
}

bool HasAllowedScheme(const QString& Address) {
    return Address.startsWith(u"http://", Qt::CaseInsensitive) ||
           Address.startsWith(u"https://", Qt::CaseInsensitive);
}

// C0 controls and DEL: in a header they would end it and start another, in an address they
// cut it short (NUL) or change where it leads.
bool HasControlCharacter(const QString& Text) {
    return std::any_of(Text.begin(), Text.end(),
                       [](QChar C) { return C.unicode() < 0x20 || C.unicode() == 0x7F; });
}

const QString InvalidAddress = QStringLiteral("Ógild slóð fyrir vefþjónustu");

// Why the normalised base address may not be used; empty when it may.
QString BaseAddressProblem(const QString& Address) {
    if (HasControlCharacter(Address))
        return InvalidAddress + QStringLiteral(": hún inniheldur stýritákn. Ekkert var sent.");
    // libcurl's allow-list would refuse too, but only once it runs; this says why.
    if (!HasAllowedScheme(Address))
        return InvalidAddress + QStringLiteral(", aðeins http og https eru leyfð: ") +
               MaskUrlPassword(Address);
    // The resource and the query are put after the address; behind a '#' they would not be
    // sent, and the upload would go to another path.
    if (Address.contains(u'#'))
        return InvalidAddress + QStringLiteral(", hún má ekki innihalda #: ") +
               MaskUrlPassword(Address);
    const QUrl Parsed(Address, QUrl::StrictMode);
    if (!Parsed.isValid() || Parsed.host().isEmpty())
        return InvalidAddress + QStringLiteral(": ") + MaskUrlPassword(Address);
    return QString();
}

bool IsHttps(const QString& Address) {
    return Address.startsWith(u"https://", Qt::CaseInsensitive);
}

// Which failure a libcurl result is, other than the limits, the answer bound and the stop.
// Redirected: the transfer had followed a redirect; To: the address it was at.
TTransferFailure TransferFailure(CURLcode Result, bool Redirected, const QString& To) {
    switch (Result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TTransferFailure::NotResolved;
    case CURLE_COULDNT_CONNECT:
        return TTransferFailure::NotConnected;
    case CURLE_PEER_FAILED_VERIFICATION: // also CURLE_SSL_CACERT
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return TTransferFailure::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The base address is checked before the transfer, so only a redirect leads to a
        // protocol refused here: to http from https (CURLOPT_REDIR_PROTOCOLS_STR), or to any
        // other protocol.
        if (Redirected && To.startsWith(u"http://", Qt::CaseInsensitive))
            return TTransferFailure::InsecureRedirect;
        return Redirected ? TTransferFailure::RedirectRefused : TTransferFailure::Broken;
    case CURLE_TOO_MANY_REDIRECTS:
        return TTransferFailure::TooManyRedirects;
    default:
        return TTransferFailure::Broken;
    }
}

// Blanks and control characters, as the REST library trims them.
QString TrimmedAddress(const QString& Address) {
    qsizetype First = 0;
    qsizetype End = Address.size();
    while (First < End && Address.at(First).unicode() <= u' ')
        ++First;
    while (End > First && Address.at(End - 1).unicode() <= u' ')
        --End;
    return Address.mid(First, End - First);
}

} // namespace

QString AddressHost(const QString& Address) {
    const QUrl Url(Address);
    QString Host = Url.host();
    if (Host.contains(u':'))
        Host = u'[' + Host + u']';
    if (Url.port() >= 0)
        Host += u':' + QString::number(Url.port());
    return Host;
}

QString UploadInputProblem(const QString& Address, const QString& Token, const QString& SessionId) {
    if (HasControlCharacter(Token))
        return QStringLiteral("Ógildur aðgangslykill (token): hann inniheldur stýritákn. Ekkert "
                              "var sent.");
    if (HasControlCharacter(SessionId))
        return QStringLiteral("Ógilt lotuauðkenni (session): það inniheldur stýritákn. Ekkert "
                              "var sent.");
    TRestClient Client;
    Client.SetBaseURL(Address);
    return BaseAddressProblem(Client.BaseURL);
}

void TRestClient::SetBaseURL(const QString& Address) {
    QString Base = TrimmedAddress(Address);
    // "host:8080/path" has no scheme; only "://" marks one.
    if (!Base.isEmpty() && !Base.contains(u"://"))
        Base.prepend(u"http://");
    if (Base.endsWith(QLatin1Char('/')))
        Base.chop(1);
    BaseURL = Base;
}

TRestBodyFile::TRestBodyFile(const QString& FileName, const QString& ContentType)
    : FFileName(FileName), FContentType(ContentType) {
    static const char* const OpenError = "Cannot open file \"%1\". %2";
    const QString CannotOpen = QStringLiteral("Gat ekki opnað skjalið sem átti að senda");
    FDescriptor = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC);
    if (FDescriptor < 0)
        throw FileError(OpenError, CannotOpen, FileName, errno);
    struct stat Info {};
    int Error = ::fstat(FDescriptor, &Info) != 0 ? errno : 0;
    if (Error == 0 && !S_ISREG(Info.st_mode))
        Error = S_ISDIR(Info.st_mode) ? EISDIR : EINVAL;
    if (Error != 0) {
        ::close(FDescriptor);
        throw FileError(OpenError, CannotOpen, FileName, Error);
    }
    FSize = Info.st_size;
}

TRestBodyFile::~TRestBodyFile() {
    ::close(FDescriptor);
}

std::int64_t TRestBodyFile::ReadAt(std::int64_t Offset, char* Buffer, std::size_t Length) const {
    for (;;) {
        const ssize_t Read = ::pread(FDescriptor, Buffer, Length, off_t(Offset));
        if (Read >= 0 || errno != EINTR)
            return Read;
    }
}

std::chrono::milliseconds TRestTimeLimits::Overall(std::int64_t BodyBytes) const {
    return OverallBase + std::chrono::milliseconds(BodyBytes * 1000 / OverallBodyBytesPerSecond);
}

TRestCom::TRestCom(const QString& ServerPath, const TRestTimeLimits& Limits) : FLimits(Limits) {
    FClient.SetBaseURL(ServerPath);
    // The name web services have always seen in their logs.
    FClient.UserAgent = QStringLiteral("DorIvav");
    FClient.ContentType = QStringLiteral("application/json");
    FClient.AcceptCharset = QStringLiteral("UTF-8");
}

TRestCom::~TRestCom() = default;

QString TRestCom::RequestURL(const TRestRequest& Request) const {
    QString Address = FClient.BaseURL;
    const QString& Resource = Request.Resource;
    if (!Resource.isEmpty()) {
        const bool Joined = Address.endsWith(QLatin1Char('/')) || Resource.startsWith(u'/') ||
                            Resource.startsWith(u'?') || Resource.startsWith(u'#');
        if (!Joined)
            Address += QLatin1Char('/');
        Address += Resource;
    }
    for (const auto& [Name, Value] : Request.QueryParameters) {
        Address += Address.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        Address += Encoded(Name) + QLatin1Char('=') + Encoded(Value);
    }
    return Address;
}

TRestResponse TRestCom::Execute(const TRestRequest& Request) const {
    const TRestClient& Client = FClient;
    if (const QString Problem = BaseAddressProblem(Client.BaseURL); !Problem.isEmpty())
        throw EVestlaError(Problem);
    for (const auto& [Name, Value] : Request.Headers) {
        if (HasControlCharacter(Name) || HasControlCharacter(Value))
            throw EVestlaError(
                QStringLiteral("Ógilt gildi í hausnum %1: það inniheldur stýritákn. Ekkert var "
                               "sent.")
                    .arg(Name));
    }

    TCurlEasy Curl;
    char ErrorText[CURL_ERROR_SIZE] = {};
    Curl.Set(CURLOPT_ERRORBUFFER, ErrorText);
    Curl.Set(CURLOPT_NOSIGNAL, 1L);
    Curl.Set(CURLOPT_URL, RequestURL(Request).toUtf8().constData());
    Curl.Set(CURLOPT_PROTOCOLS_STR, AllowedProtocols);
    // libcurl ends a redirect to a protocol not listed with CURLE_UNSUPPORTED_PROTOCOL, before
    // it connects there.
    Curl.Set(CURLOPT_REDIR_PROTOCOLS_STR,
             IsHttps(Client.BaseURL) ? EncryptedProtocols : AllowedProtocols);
    if (!FTrustedCertificates.isEmpty()) {
        Curl.Set(CURLOPT_CAINFO, QFile::encodeName(FTrustedCertificates).constData());
        Curl.Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    Curl.Set(CURLOPT_FOLLOWLOCATION, 1L);
    Curl.Set(CURLOPT_MAXREDIRS, MaxRedirects);
    // libcurl would repeat a POST answered with 301, 302 or 303 as a GET without the body,
    // and the web service's "200" would then report an upload that never happened.
    Curl.Set(CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    Curl.Set(CURLOPT_USERAGENT, Client.UserAgent.toUtf8().constData());
    const TRestTimeLimits& Limits = FLimits;
    Curl.Set(CURLOPT_CONNECTTIMEOUT_MS, long(Limits.Connect.count()));
    Curl.Set(CURLOPT_LOW_SPEED_LIMIT, Limits.ProgressBytesPerSecond);
    Curl.Set(CURLOPT_LOW_SPEED_TIME, long(Limits.ProgressWindow.count()));

    TCurlHeaderList Headers;
    Headers.Add(QStringLiteral("Accept-Charset"), Client.AcceptCharset);
    for (const auto& [Name, Value] : Request.Headers)
        Headers.Add(Name, Value);

    const std::chrono::milliseconds Overall =
        Limits.Overall(Request.Body ? Request.Body->Size() : 0);
    TTransferWatch Watch{.Stop = FStop,
                         .Deadline = std::chrono::steady_clock::now() + Overall,
                         .OnLastBodyBytes = &FOnLastBodyBytes};
    TBodyReader Reader{.File = Request.Body.get(), .Watch = &Watch};
    if (Request.Method == TRestMethod::Post) {
        Curl.Set(CURLOPT_POST, 1L);
        if (Request.Body) {
            const QString& BodyType = Request.Body->ContentType();
            Headers.Add(QStringLiteral("Content-Type"),
                        BodyType.isEmpty() ? Client.ContentType : BodyType);
            Curl.Set(CURLOPT_READFUNCTION, &ReadBody);
            Curl.Set(CURLOPT_READDATA, &Reader);
            Curl.Set(CURLOPT_SEEKFUNCTION, &SeekBody);
            Curl.Set(CURLOPT_SEEKDATA, &Reader);
            Curl.Set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(Request.Body->Size()));
        } else {
            // Otherwise libcurl would read the body from standard input.
            Curl.Set(CURLOPT_POSTFIELDS, "");
            Curl.Set(CURLOPT_POSTFIELDSIZE, 0L);
        }
    }
    Curl.Set(CURLOPT_HTTPHEADER, Headers.Get());

    TAnswerSink Answer;
    Curl.Set(CURLOPT_WRITEFUNCTION, &KeepAnswer);
    Curl.Set(CURLOPT_WRITEDATA, &Answer);

    // Asked between blocks of the transfer, at least once a second while it waits, also while
    // it connects.
    Curl.Set(CURLOPT_NOPROGRESS, 0L);
    Curl.Set(CURLOPT_XFERINFOFUNCTION, &EndTransfer);
    Curl.Set(CURLOPT_XFERINFODATA, &Watch);

    const CURLcode Result = curl_easy_perform(Curl.Get());
    long Status = 0;
    curl_easy_getinfo(Curl.Get(), CURLINFO_RESPONSE_CODE, &Status);
    if (Result != CURLE_OK) {
        // "100 Continue" is no answer.
        if (Status < 200)
            Status = 0;
        using TLimit = ERequestTimedOut::TLimit;
        if (Result == CURLE_ABORTED_BY_CALLBACK && Watch.Stopped)
            throw ERequestStopped();
        if (Result == CURLE_ABORTED_BY_CALLBACK && Watch.PastDeadline)
            throw ERequestTimedOut(
                TLimit::Overall, int(Status),
                QStringLiteral("overall limit of %1 ms reached").arg(qint64(Overall.count())));
        if (Result == CURLE_WRITE_ERROR && Answer.TooLong)
            throw EAnswerTooLong(int(Status));
        if (Reader.Error != 0) {
            const EVestlaError Unread =
                FileError("Cannot read file \"%1\". %2",
                          QStringLiteral("Gat ekki lesið skjalið sem átti að senda"),
                          Request.Body->FileName(), Reader.Error);
            throw EVestlaError(QStringLiteral("REST request failed: ") + Unread.Message(),
                               Unread.PageMessage());
        }
        const QString Reason =
            QString::fromUtf8(ErrorText[0] ? ErrorText : curl_easy_strerror(Result));
        // A request had begun to go out (libcurl adds up the times of every redirect's).
        curl_off_t Requested = 0;
        curl_easy_getinfo(Curl.Get(), CURLINFO_PRETRANSFER_TIME_T, &Requested);
        if (Result == CURLE_OPERATION_TIMEDOUT) {
            // The connect limit ends what comes before the request; the progress limit after.
            throw ERequestTimedOut(Requested > 0 ? TLimit::Progress : TLimit::Connect, int(Status),
                                   Reason);
        }
        // After a redirect libcurl's effective address is the one it was sent to, also when
        // that one was refused or could not be reached.
        long Redirects = 0;
        curl_easy_getinfo(Curl.Get(), CURLINFO_REDIRECT_COUNT, &Redirects);
        const char* Effective = nullptr;
        curl_easy_getinfo(Curl.Get(), CURLINFO_EFFECTIVE_URL, &Effective);
        const QString At = Effective ? QString::fromUtf8(Effective) : RequestURL(Request);
        // libcurl does not say that a redirect led there; the log should.
        const QString Where =
            Redirects > 0 ? QStringLiteral(" (after %1 redirects, at %2)")
                                .arg(Redirects)
                                .arg(QUrl(At).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                          : QString();
        throw ETransferFailed(TransferFailure(Result, Redirects > 0, At), int(Status),
                              AddressHost(At), Requested > 0, Reason + Where);
    }

    const char* ContentType = nullptr;
    curl_easy_getinfo(Curl.Get(), CURLINFO_CONTENT_TYPE, &ContentType);
    return {int(Status), AnswerText(Answer.Kept, ContentType),
            QString::fromLatin1(ContentType ? ContentType : "")};
}

TRestResponse TRestCom::SendFile(const QString& Token, const QString& FileName,
                                 const QString& PkgName, const QString& SessionID,
                                 const QString& Compsid, const QString& Usrsid,
                                 const QString& Version, int& ResultCode) {
    if (const QString Problem = UploadInputProblem(FClient.BaseURL, Token, SessionID);
        !Problem.isEmpty())
        throw EVestlaError(Problem);
    TRestRequest Request;
    Request.Resource = QStringLiteral("upload");
    Request.Headers.emplace_back(QStringLiteral("Authorization"),
                                 QStringLiteral("Bearer ") + Token);
    Request.QueryParameters = {
        {QStringLiteral("filename"), QFileInfo(FileName).fileName()},
        {QStringLiteral("pkg"), PkgName},
        {QStringLiteral("accessid"), SessionID},
        {QStringLiteral("csid"), Compsid},
        {QStringLiteral("usid"), Usrsid},
        {QStringLiteral("ver"), Version},
    };
    Request.Method = TRestMethod::Post;
    Request.Body = std::make_unique<TRestBodyFile>(FileName, QStringLiteral("application/pdf"));
    TRestResponse Response = Execute(Request);
    ResultCode = Response.StatusCode;
    return Response;
}

} // namespace vestla
