// Upload throughput of a 100 MB PDF to a web service on loopback, next to curl sending the
// same file to the same service, and the program's peak memory while it uploads (the body
// is streamed from the file, so it should not grow by the file's size).
//
// With "hostile": the peak memory while a web service answers 1 GiB or without end, and how
// long each stuck upload takes to end under the program's own limits (TRestTimeLimits), all
// run at once, about two and a half minutes.
//
// upload_bench [megabytes]
// upload_bench hostile
#include "http_receiver.h"
#include "upload/rest_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Each measurement runs this many times and the median is printed; with 3 rounds that is the
// middle value after sorting.
constexpr int Rounds = 3;

// On Linux ru_maxrss is the process's peak resident size in kilobytes; it only rises, so a before
// and after pair shows whether the uploads raised the high-water mark.
long PeakKilobytes() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

// Binding to port 0 lets the system pick an unused port; Probe closes when the function returns,
// which frees the port before the service is started on it.
int FreePort() {
    QTcpSocket Probe;
    Probe.bind(QHostAddress::LocalHost, 0);
    return Probe.localPort();
}

// Takes the vector by value, so sorting leaves the caller's data alone; for an even count it
// returns the upper middle (4 values gives index 2). It needs at least one value.
double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Writes Megabytes chunks of 1 MiB of random bytes; fillRange fills 32-bit words, hence 1048576 /
// 4 = 262144 words per chunk.
void WriteNoise(const QString& FileName, int Megabytes) {
    QFile File(FileName);
    File.open(QIODevice::WriteOnly);
    QByteArray Chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < Megabytes; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(Chunk.data()),
                                              Chunk.size() / 4);
        File.write(Chunk);
    }
}

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long StatusKilobytes(const char* Name) {
    // Finds the first line that starts with Name and parses the number after it; stol skips the
    // spaces and stops at " kB". Without such a line the result is -1.
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);) {
        if (Line.starts_with(Name))
            return std::stol(Line.substr(std::strlen(Name)));
    }
    return -1;
}

// How one upload ended, and after how long.
struct TOutcome {
    // Built in Upload from the status, or from the kind of exception that ended the upload.
    std::string How;
    double Seconds = 0;
};

// Times one SendFile on a fresh TRestCom and turns each way it can end into text: success with its
// status, which limit timed it out, an over-long answer with its status, or another
// std::exception's message.
TOutcome Upload(const std::string& Url, const QString& Pdf) {
    QElapsedTimer Timer;
    Timer.start();
    std::string How;
    try {
        int Status = 0;
        vestla::TRestCom(QString::fromStdString(Url))
            .SendFile(QStringLiteral("token"), Pdf, QString(), QStringLiteral("s"),
                      QStringLiteral("c"), QStringLiteral("u"), QStringLiteral("v"), Status);
        How = "succeeded with status " + std::to_string(Status);
    } catch (const vestla::ERequestTimedOut& TimedOut) {
        using TLimit = vestla::ERequestTimedOut::TLimit;
        const TLimit Limit = TimedOut.Limit();
        // Any limit other than Connect and Progress is reported as the overall limit.
        How = Limit == TLimit::Connect    ? "connect limit"
              : Limit == TLimit::Progress ? "progress limit"
                                          : "overall limit";
    } catch (const vestla::EAnswerTooLong& TooLong) {
        How = "answer too long, status " + std::to_string(TooLong.Status());
    } catch (const std::exception& Error) {
        How = std::string("other failure: ") + Error.what();
    }
    // Seconds include the time spent in the catch blocks; for example 2500000000 ns becomes 2.5.
    return {How, Timer.nsecsElapsed() / 1e9};
}

// First each flood service runs alone, one after another, so the peak memory measured belongs to
// that upload alone; then the four stuck uploads run on their own threads at once, so the wait is
// set by the slowest of them, not their sum.
int Hostile(const QString& Folder) {
    using vestla::test::THostileBehaviour;
    using vestla::test::THostileOptions;
    using vestla::test::THostileService;
    const QString SmallPdf = QDir(Folder).filePath(QStringLiteral("DUVIR_1.pdf"));
    const QString LargePdf = QDir(Folder).filePath(QStringLiteral("DUVIR_2.pdf"));
    WriteNoise(SmallPdf, 1);
    // The 20 MB file goes to the service that reads without answering; the others get the 1 MB
    // file.
    WriteNoise(LargePdf, 20);
    // Passed to the services in GiveUpAfter, so a service ends on its own even if the client's
    // limits never end the upload.
    const auto GiveUp = std::chrono::minutes(10);

    std::printf("answers without end, one after the other (1 MB PDF):\n");
    const std::pair<const char*, THostileOptions> Floods[] = {
        {"1 GiB answer", {.Behaviour = THostileBehaviour::HugeAnswer, .GiveUpAfter = GiveUp}},
        {"endless chunked answer",
         {.Behaviour = THostileBehaviour::EndlessChunked, .GiveUpAfter = GiveUp}},
    };
    // Each service lives for one iteration and is destroyed only after its byte count is printed.
    for (const auto& [Name, Options] : Floods) {
        THostileService Service(Options);
        // Current RSS, not the peak, so Peak - Before is how far this upload raised memory above
        // where it began.
        const long Before = StatusKilobytes("VmRSS:");
        // The peak counts anew from here (Linux 4.0 and later).
        std::ofstream("/proc/self/clear_refs") << "5";
        const TOutcome Outcome = Upload(Service.Url(), SmallPdf);
        // Read right after the upload returns, this is the peak since the reset above.
        const long Peak = StatusKilobytes("VmHWM:");
        std::printf(
            "  %-24s %s after %.2f s, the service wrote %lld bytes; peak RSS %ld KB (%+ld KB)\n",
            Name, Outcome.How.c_str(), Outcome.Seconds,
            static_cast<long long>(Service.AnswerBytesSent()), Peak, Peak - Before);
    }

    std::printf("stuck uploads under the program's limits, all at once:\n");
    // Pdf refers to SmallPdf or LargePdf, which outlive every thread; Outcome is written only by
    // its row's own thread.
    struct TStuck {
        const char* Name;
        THostileOptions Options;
        const QString& Pdf;
        TOutcome Outcome = {};
    };
    TStuck Stuck[] = {
        {"never accepts", {.Behaviour = THostileBehaviour::FullQueue}, SmallPdf},
        {"reads 20 MB, never answers",
         {.Behaviour = THostileBehaviour::Silent, .GiveUpAfter = GiveUp},
         LargePdf},
        {"answers 1 byte every 0.9 s",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .PieceBytes = 1,
          .Interval = std::chrono::milliseconds(900),
          .GiveUpAfter = GiveUp},
         SmallPdf},
        {"answers 2 KB a second",
         {.Behaviour = THostileBehaviour::SlowAnswer,
          .PieceBytes = 512,
          .Interval = std::chrono::milliseconds(250),
          .GiveUpAfter = GiveUp},
         SmallPdf},
    };
    {
        // The enclosing block matters: a jthread joins when it is destroyed, so leaving the block
        // waits for every upload before the rows are read and printed below.
        std::vector<std::jthread> Uploads;
        for (TStuck& Row : Stuck) {
            // Each lambda captures only its own row and builds its own service inside the thread,
            // so no two threads write the same data.
            Uploads.emplace_back([&Row] {
                THostileService Service(Row.Options);
                Row.Outcome = Upload(Service.Url(), Row.Pdf);
            });
        }
    }
    for (const TStuck& Row : Stuck)
        std::printf("  %-28s ended by the %s after %.1f s\n", Row.Name, Row.Outcome.How.c_str(),
                    Row.Outcome.Seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    // The temporary folder holds the generated PDF and the service's uploads, and is removed when
    // main returns.
    QTemporaryDir Work;
    if (argc > 1 && std::strcmp(argv[1], "hostile") == 0)
        return Hostile(Work.path());
    // atoi gives 0 for text that is not a number; then the file is empty and every rate prints as
    // 0.
    const int Megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    const QString Pdf = QDir(Work.path()).filePath(QStringLiteral("DUVIR_1.pdf"));
    WriteNoise(Pdf, Megabytes);
    const QString Uploads = QDir(Work.path()).filePath(QStringLiteral("uploads"));
    QDir().mkpath(Uploads);
    const int Port = FreePort();
    QProcess Service;
    Service.start(QStringLiteral(VESTLA_WEB_SERVICE), {QString::number(Port), Uploads});
    // A refused connection returns at once: wait between tries, up to ten seconds.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket Socket;
        Socket.connectToHost(QHostAddress::LocalHost, Port);
        // If the service never accepts, the loop ends after 100 tries and the rounds still run.
        if (Socket.waitForConnected(100))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const QString Base = QStringLiteral("http://127.0.0.1:%1/api").arg(Port);
    // Deletes every stored file after a round, so each round starts with an empty folder.
    const auto ClearUploads = [&] {
        for (const QString& Name : QDir(Uploads).entryList(QDir::Files))
            QFile::remove(QDir(Uploads).filePath(Name));
    };

    // Taken after the file is written and the service started, so setup does not count; if the
    // peak after the rounds stays near this value, SendFile streamed the file instead of holding
    // it in memory.
    const long BaselineKilobytes = PeakKilobytes();
    std::vector<double> Program;
    for (int Round = 0; Round < Rounds; ++Round) {
        QElapsedTimer Timer;
        Timer.start();
        int Status = 0;
        vestla::TRestCom Rest(Base);
        Rest.SendFile(QStringLiteral("token"), Pdf, QString(), QStringLiteral("s"),
                      QStringLiteral("c"), QStringLiteral("u"), QStringLiteral("v"), Status);
        // Megabytes over elapsed seconds: 100 MB in 0.5 s gives 200 MB/s. The time includes
        // building the TRestCom.
        Program.push_back(Megabytes / (Timer.nsecsElapsed() / 1e9));
        // A status other than 201 is reported, but the round's rate is still kept.
        if (Status != 201)
            std::fprintf(stderr, "upload answered %d\n", Status);
        ClearUploads();
    }
    const long PeakAfterKilobytes = PeakKilobytes();

    std::vector<double> Curl;
    for (int Round = 0; Round < Rounds; ++Round) {
        QElapsedTimer Timer;
        Timer.start();
        // curl posts the same file with its answer discarded; its time includes starting the
        // process, and its memory is not part of this process's peak.
        QProcess::execute(QStringLiteral("curl"),
                          {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("-H"), QStringLiteral("Content-Type: application/pdf"),
                           QStringLiteral("--data-binary"), QLatin1Char('@') + Pdf,
                           Base + QStringLiteral("/upload?filename=DUVIR_1.pdf")});
        Curl.push_back(Megabytes / (Timer.nsecsElapsed() / 1e9));
        ClearUploads();
    }
    // The service is killed and awaited, so it does not outlive the benchmark or its temporary
    // folder.
    Service.kill();
    Service.waitForFinished();

    std::printf("upload of %d MB to a loopback web service, median of %d rounds\n", Megabytes,
                Rounds);
    std::printf("  program (TRestCom::SendFile): %7.1f MB/s\n", Median(Program));
    std::printf("  curl --data-binary:           %7.1f MB/s\n", Median(Curl));
    std::printf("  program peak RSS: %ld KB before the uploads, %ld KB after\n", BaselineKilobytes,
                PeakAfterKilobytes);
    return 0;
}
