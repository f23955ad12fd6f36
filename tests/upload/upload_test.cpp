#include "upload/upload.h"

#include "common/errors.h"
#include "common/module_path.h"
#include "common/secret_text.h"
#include "http_receiver.h"
#include "qstring_print.h"
#include "upload/identity.h"
#include "wiring/setup.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;
using test::TAnswer;
using test::THttpReceiver;
using test::TReceivedRequest;

using test::Q;

// The real logger and preferences under a HOME of the test's own, a PDF to send and a web
// service that receives it.
class SendaSkraTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid() && FFolder.isValid());
        FOldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(FHome.path()));
        SetupLogger();
        SetupPreferences();
        FPdf = FFolder.filePath(u"DUVIR_4242.pdf"_s);
        QFile File(FPdf);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
    }

    void TearDown() override {
        ReleaseLoggingAndPrefs();
        qputenv("HOME", FOldHome);
    }

    // Sends FPdf; returns the message of the exception, if any.
    std::optional<QString> Send(const QString& Url,
                                const std::vector<std::string>& MachineIds = MachineIdFiles()) {
        return Send(Url, FToken, FSessionId, MachineIds);
    }
    std::optional<QString> Send(const QString& Url, const QString& Token, const QString& SessionId,
                                const std::vector<std::string>& MachineIds = MachineIdFiles()) {
        try {
            FStatus = SendaSkra(Url, Token, SessionId, FPdf,
                                {.Log = GetLog(),
                                 .Prefs = GetPrefs(),
                                 .ShowInformation = [this](const QString& Text) { FShown << Text; },
                                 .MachineIdFiles = MachineIds});
            return std::nullopt;
        } catch (const EVestlaError& Error) {
            return Error.Message();
        }
    }

    // Ends the logger, so everything queued is written, and returns the whole "sc" log.
    QByteArray ScLogFile() {
        ReleaseLoggingAndPrefs();
        QFile Log(GetAppFolder() + u'/' + QFileInfo(GetModulePath()).completeBaseName() +
                  u".00.sc.log"_s);
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly)) << Log.fileName().toStdString();
        return Log.readAll();
    }

    // The messages of an "sc" log in order, without time, thread, level and tag.
    static QStringList LogMessages(const QByteArray& Log) {
        QStringList Messages;
        for (QString Line : QString::fromUtf8(Log).split(u"\r\n"_s, Qt::SkipEmptyParts)) {
            const qsizetype Start = Line.indexOf(u"] "_s);
            if (Start < 0 || !Line.endsWith(u" [sc]"_s))
                continue;
            Line.chop(5);
            Messages << Line.mid(Start + 2);
        }
        return Messages;
    }

    QStringList InputLines() const {
        return {u"Byrja SendaSkra"_s, u"Url: "_s + Q(FReceiver.Url()), u"Token: ****5678"_s,
                u"SessionId: "_s + MaskSecret(FSessionId), u"FileName: "_s + FPdf};
    }

    QTemporaryDir FHome;
    QTemporaryDir FFolder;
    QByteArray FOldHome;
    QString FPdf;
    QString FToken = u"leyndo-Mál&tákn=12345678"_s;
    QString FSessionId = u"lota 7&a=b"_s;
    QStringList FShown;
    // What the last successful upload returned.
    int FStatus = 0;
    THttpReceiver FReceiver;
};

TEST_F(SendaSkraTest, SendsThePdfWithTheIdentity) {
    FReceiver.Answer({201, "ok"});
    EXPECT_EQ(Send(Q(FReceiver.Url("/vefur/"))), std::nullopt);
    EXPECT_EQ(FStatus, 201);

    const std::vector<TReceivedRequest> Requests = FReceiver.Requests();
    ASSERT_EQ(Requests.size(), 1u);
    const TReceivedRequest& Got = Requests[0];
    EXPECT_EQ(Got.Method, "POST");
    EXPECT_EQ(Got.Path, "/vefur/upload");
    const QString Query = u"filename=DUVIR_4242.pdf&pkg=&accessid=lota%207%26a%3Db&csid="_s +
                          GetComputerSid() + u"&usid="_s + GetCurrentUserSid() + u"&ver="_s +
                          GetFileVersionStr();
    EXPECT_EQ(Q(Got.Query), Query);
    EXPECT_EQ(Got.HeaderValues("Authorization"),
              std::vector<std::string>{"Bearer " + FToken.toStdString()});
    EXPECT_EQ(Got.HeaderValues("Content-Type"), std::vector<std::string>{"application/pdf"});
    QFile Pdf(FPdf);
    ASSERT_TRUE(Pdf.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromStdString(Got.Body), Pdf.readAll());
}

TEST_F(SendaSkraTest, StatusFromThreeHundredIsAnError) {
    // A page far longer than what the message shows, different at every position.
    std::string LongPage = "<!DOCTYPE html><html><head><title>500</title></head><body>";
    for (int Line = 0; LongPage.size() < 5000; ++Line)
        LongPage += "<p>Villa í línu " + std::to_string(Line) + "</p>\n";
    const QString Page = Q(LongPage);
    const QString Failed = u"Ekki tókst að senda inn skannað skjal, villunúmer: "_s;
    struct Case {
        int Status;
        std::string Body;
        std::optional<QString> Message;
    };
    const Case Cases[] = {
        {200, "", std::nullopt},
        {201, "búið", std::nullopt},
        {299, LongPage, std::nullopt},
        {300, "", Failed + u"300, villutexti: "_s},
        {404, "Not Found", Failed + u"404, villutexti: Not Found"_s},
        {500, LongPage, Failed + u"500, villutexti: "_s + Page.left(200)},
        {502, std::string(200, 'x'), Failed + u"502, villutexti: "_s + QString(200, u'x')},
    };
    for (const Case& Row : Cases) {
        FReceiver.Answer({Row.Status, Row.Body, "text/html; charset=utf-8"});
        FStatus = 0;
        EXPECT_EQ(Send(Q(FReceiver.Url())), Row.Message) << Row.Status;
        EXPECT_EQ(FStatus, Row.Message ? 0 : Row.Status);
    }
    EXPECT_EQ(FReceiver.Requests().size(), std::size(Cases));
}

TEST_F(SendaSkraTest, ConfirmationFollowsThePreference) {
    const QString Confirmation = u"Búið að skanna og senda skrána inn í Vestla."_s;
    struct Case {
        const char* Name;
        bool ShowConfirmDialog;
        int Status;
        QStringList Shown;
    };
    const Case Cases[] = {
        {"on", true, 200, {Confirmation}},
        {"off", false, 200, {}},
        {"on, but failed", true, 500, {}},
    };
    for (const Case& Row : Cases) {
        GetPrefs()->SetShowConfirmDialog(Row.ShowConfirmDialog);
        FReceiver.Answer({Row.Status, ""});
        FShown.clear();
        Send(Q(FReceiver.Url()));
        EXPECT_EQ(FShown, Row.Shown) << Row.Name;
    }
}

TEST_F(SendaSkraTest, LogsEveryStepWithTheSecretsMasked) {
    const QString Plain = Q(FReceiver.Url());
    const QString WithPassword =
        Q("http://anna:leyndo-Lykilord@127.0.0.1:" + std::to_string(FReceiver.Port()));
    struct Case {
        const char* Name;
        QString Url;
        QString UrlLine;
    };
    const Case Cases[] = {
        {"plain address", Plain, u"Url: "_s + Plain},
        {"address with a password", WithPassword,
         u"Url: http://anna:****@127.0.0.1:"_s + QString::number(FReceiver.Port())},
    };
    for (const Case& Row : Cases) {
        FReceiver.Answer({201, ""});
        ASSERT_EQ(Send(Row.Url), std::nullopt) << Row.Name;
        QStringList Expected =
            InputLines() + QStringList{u"Version: "_s + GetFileVersionStr(),
                                       u"Compsid: "_s + GetComputerSid() + ComputerSidNote,
                                       u"Usrsid: "_s + GetCurrentUserSid(),
                                       u"Eftir kall result code: 201"_s};
        Expected[1] = Row.UrlLine;
        const QByteArray Log = ScLogFile();
        ASSERT_TRUE(Log.contains("Byrja SendaSkra")) << Row.Name;
        EXPECT_FALSE(Log.contains(FToken.toUtf8())) << Row.Name;
        EXPECT_FALSE(Log.contains(FToken.left(8).toUtf8())) << Row.Name;
        EXPECT_FALSE(Log.contains("leyndo")) << Row.Name;
        EXPECT_EQ(LogMessages(Log), Expected) << Row.Name;
        QFile::remove(GetAppFolder() + u'/' + QFileInfo(GetModulePath()).completeBaseName() +
                      u".00.sc.log"_s);
        SetupLogger();
        SetupPreferences();
    }
}

TEST_F(SendaSkraTest, FailuresEndTheLogWhereTheyHappen) {
    const QStringList Identity{u"Version: "_s + GetFileVersionStr(),
                               u"Compsid: "_s + GetComputerSid() + ComputerSidNote,
                               u"Usrsid: "_s + GetCurrentUserSid()};
    const QString Missing = FFolder.filePath(u"no-machine-id"_s);
    const QString Refused =
        u"Ógild slóð fyrir vefþjónustu, aðeins http og https eru leyfð: "_s + u"ftp://127.0.0.1"_s;
    const QString BadToken =
        u"Ógildur aðgangslykill (token): hann inniheldur stýritákn. Ekkert var sent."_s;
    const QString BadSession =
        u"Ógilt lotuauðkenni (session): það inniheldur stýritákn. Ekkert var sent."_s;
    const QString BadAddress =
        u"Ógild slóð fyrir vefþjónustu: hún inniheldur stýritákn. Ekkert var sent."_s;
    const QString Url = Q(FReceiver.Url());
    struct Case {
        const char* Name;
        QString Url;
        std::vector<std::string> MachineIds;
        QString MessageStart;
        QStringList LogAfterInput;
        QString Token = {};
        QString SessionId = {};
    };
    const Case Cases[] = {
        {"empty Url", QString(), MachineIdFiles(), u"Url fyrir vefþjónustu er tómt!"_s, {}},
        {"no identity",
         Url,
         {QFile::encodeName(Missing).toStdString()},
         u"System Error.  Code: 2.\nNo such file or directory"_s,
         {}},
        {"refused scheme",
         u"ftp://127.0.0.1/"_s,
         MachineIdFiles(),
         Refused,
         {u"Hætt við sendingu: "_s + Refused}},
        {"nobody listens", Q("http://127.0.0.1:" + std::to_string(test::UnusedPort())),
         MachineIdFiles(), u"REST request failed: "_s, Identity},
        {"token with CR LF",
         Url,
         MachineIdFiles(),
         BadToken,
         {u"Hætt við sendingu: "_s + BadToken},
         u"abc\r\nX-Injected: yes"_s},
        {"session with LF",
         Url,
         MachineIdFiles(),
         BadSession,
         {u"Hætt við sendingu: "_s + BadSession},
         {},
         u"S\nforged-line [sc]"_s},
        {"address with CR LF",
         Url + u"/api\r\nX-Injected: yes"_s,
         MachineIdFiles(),
         BadAddress,
         {u"Hætt við sendingu: "_s + BadAddress}},
        {"address with a fragment",
         Url + u"/api#x"_s,
         MachineIdFiles(),
         u"Ógild slóð fyrir vefþjónustu, hún má ekki innihalda #: "_s + Url + u"/api#x"_s,
         {u"Hætt við sendingu: Ógild slóð fyrir vefþjónustu, hún má ekki innihalda #: "_s + Url +
          u"/api#x"_s}},
    };
    for (const Case& Row : Cases) {
        ASSERT_TRUE(GetLog()) << Row.Name;
        const QString Token = Row.Token.isEmpty() ? FToken : Row.Token;
        const QString SessionId = Row.SessionId.isEmpty() ? FSessionId : Row.SessionId;
        const std::optional<QString> Message = Send(Row.Url, Token, SessionId, Row.MachineIds);
        ASSERT_TRUE(Message) << Row.Name;
        EXPECT_TRUE(Message->startsWith(Row.MessageStart))
            << Row.Name << ": " << Message->toStdString();

        QStringList Expected = InputLines() + Row.LogAfterInput;
        // The log writes control characters visibly.
        const auto Visible = [](QString Text) {
            return Text.replace(u'\r', u"\\r"_s).replace(u'\n', u"\\n"_s);
        };
        Expected[1] = u"Url: "_s + Visible(Row.Url);
        Expected[2] = u"Token: "_s + Visible(MaskSecret(Token));
        Expected[3] = u"SessionId: "_s + Visible(MaskSecret(SessionId));
        EXPECT_EQ(LogMessages(ScLogFile()), Expected) << Row.Name;
        // The next row writes a fresh log.
        QFile::remove(GetAppFolder() + u'/' + QFileInfo(GetModulePath()).completeBaseName() +
                      u".00.sc.log"_s);
        SetupLogger();
        SetupPreferences();
    }
    EXPECT_TRUE(FReceiver.Requests().empty());
}

// The process's resident memory now and at its peak, in KiB.
struct TMemory {
    long Resident = 0;
    long Peak = 0;
};

TMemory MemoryNow() {
    TMemory Memory;
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);) {
        if (Line.starts_with("VmRSS:"))
            Memory.Resident = std::stol(Line.substr(6));
        else if (Line.starts_with("VmHWM:"))
            Memory.Peak = std::stol(Line.substr(6));
    }
    EXPECT_GT(Memory.Resident, 0);
    return Memory;
}

// From here on the peak counts anew (Linux 4.0 and later).
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Whatever a web service does, the upload ends, fails with a message that says what happened
// and what to do, and memory stays flat.
TEST_F(SendaSkraTest, AHostileWebServiceEndsTheUploadWithMemoryFlat) {
    using test::THostileBehaviour;
    const TRestTimeLimits ShortLimits{.Connect = std::chrono::seconds(2),
                                      .ProgressWindow = std::chrono::seconds(2),
                                      .OverallBase = std::chrono::seconds(10)};
    const auto TooLong = [](int Status) -> QString {
        return u"Ekki tókst að senda inn skannað skjal: svar vefþjónustunnar (HTTP-staða "_s +
               QString::number(Status) +
               u") var lengra en 1 MiB og lestri þess var hætt. Hafðu samband við "
               u"rekstraraðila vefþjónustunnar."_s;
    };
    const QString NotInTime =
        u"Vefþjónustan svaraði ekki í tæka tíð og sendingunni var hætt. Óvíst er hvort skjalið "
        u"barst. Reyndu aftur síðar; ef það gengur ekki, hafðu samband við rekstraraðila "
        u"vefþjónustunnar."_s;
    const QString NotReached = u"Vefþjónustan svaraði ekki í tæka tíð: ekki náðist samband við "
                               u"hana. Ekkert var sent. Athugaðu nettenginguna og reyndu aftur."_s;
    struct Case {
        const char* Name;
        test::THostileOptions Service;
        QString Message;
        // The status the job keeps; none when nothing came.
        std::optional<int> Status;
    };
    const Case Cases[] = {
        {"1 GiB answer", {.Behaviour = THostileBehaviour::HugeAnswer}, TooLong(200), 200},
        {"endless chunked answer",
         {.Behaviour = THostileBehaviour::EndlessChunked, .Status = 500},
         TooLong(500),
         500},
        {"reads the body, never answers", {.Behaviour = THostileBehaviour::Silent}, NotInTime, 0},
        {"one byte every 0.9 s",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .PieceBytes = 1,
          .Interval = std::chrono::milliseconds(900)},
         NotInTime,
         200},
        {"never accepts", {.Behaviour = THostileBehaviour::FullQueue}, NotReached, std::nullopt},
    };
    for (const Case& Row : Cases) {
        test::THostileService Service(Row.Service);
        const TMemory Before = MemoryNow();
        ResetPeakMemory();
        try {
            SendaSkra(Q(Service.Url()), FToken, FSessionId, FPdf,
                      {.Log = GetLog(),
                       .Prefs = GetPrefs(),
                       .ShowInformation = [this](const QString& Text) { FShown << Text; },
                       .Limits = ShortLimits});
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EUploadRefused& Refused) {
            EXPECT_EQ(Refused.Message(), Row.Message) << Row.Name;
            EXPECT_EQ(Refused.Reason(), TFailureReason::UploadFailed) << Row.Name;
            EXPECT_EQ(std::optional(Refused.Status()), Row.Status) << Row.Name;
        } catch (const EVestlaError& Error) {
            EXPECT_EQ(Error.Message(), Row.Message) << Row.Name;
            EXPECT_EQ(Error.Reason(), TFailureReason::UploadFailed) << Row.Name;
            EXPECT_EQ(Row.Status, std::nullopt) << Row.Name << ": the status is lost";
        }
        const long GrowthKiB = MemoryNow().Peak - Before.Resident;
        EXPECT_LT(GrowthKiB, 64 * 1024) << Row.Name << ": the peak grew by " << GrowthKiB << " KiB";
        EXPECT_TRUE(FShown.isEmpty()) << Row.Name;

        const QStringList Log = LogMessages(ScLogFile());
        ASSERT_FALSE(Log.isEmpty()) << Row.Name;
        EXPECT_TRUE(Log.back().startsWith(u"Sendingu hætt: REST request failed: "_s))
            << Row.Name << ": " << Log.back().toStdString();
        QFile::remove(GetAppFolder() + u'/' + QFileInfo(GetModulePath()).completeBaseName() +
                      u".00.sc.log"_s);
        SetupLogger();
        SetupPreferences();
    }
}

} // namespace
} // namespace vestla
