// Upload throughput of a 100 MB PDF to a web service on loopback, next to curl sending the
// same file to the same service, and the program's peak memory while it uploads (the body
// is streamed from the file, so it should not grow by the file's size).
//
// upload_bench [megabytes]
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
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int Rounds = 3;

long PeakKilobytes() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

int FreePort() {
    QTcpSocket Probe;
    Probe.bind(QHostAddress::LocalHost, 0);
    return Probe.localPort();
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    const int Megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    QTemporaryDir Work;
    const QString Pdf = QDir(Work.path()).filePath(QStringLiteral("DUVIR_1.pdf"));
    {
        QFile File(Pdf);
        File.open(QIODevice::WriteOnly);
        QByteArray Chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < Megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(Chunk.data()),
                                                  Chunk.size() / 4);
            File.write(Chunk);
        }
    }
    const QString Uploads = QDir(Work.path()).filePath(QStringLiteral("uploads"));
    QDir().mkpath(Uploads);
    const int Port = FreePort();
    QProcess Service;
    Service.start(QStringLiteral(VESTLA_WEB_SERVICE), {QString::number(Port), Uploads});
    for (int i = 0; i < 100; ++i) {
        QTcpSocket Socket;
        Socket.connectToHost(QHostAddress::LocalHost, Port);
        if (Socket.waitForConnected(100))
            break;
    }
    const QString Base = QStringLiteral("http://127.0.0.1:%1/api").arg(Port);
    const auto ClearUploads = [&] {
        for (const QString& Name : QDir(Uploads).entryList(QDir::Files))
            QFile::remove(QDir(Uploads).filePath(Name));
    };

    const long BaselineKilobytes = PeakKilobytes();
    std::vector<double> Program;
    for (int Round = 0; Round < Rounds; ++Round) {
        QElapsedTimer Timer;
        Timer.start();
        int Status = 0;
        vestla::TRestCom Rest(Base, 300000);
        Rest.SendFile(QStringLiteral("token"), Pdf, QString(), QStringLiteral("s"),
                      QStringLiteral("c"), QStringLiteral("u"), QStringLiteral("v"), Status);
        Program.push_back(Megabytes / (Timer.nsecsElapsed() / 1e9));
        if (Status != 201)
            std::fprintf(stderr, "upload answered %d\n", Status);
        ClearUploads();
    }
    const long PeakAfterKilobytes = PeakKilobytes();

    std::vector<double> Curl;
    for (int Round = 0; Round < Rounds; ++Round) {
        QElapsedTimer Timer;
        Timer.start();
        QProcess::execute(QStringLiteral("curl"),
                          {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("-H"), QStringLiteral("Content-Type: application/pdf"),
                           QStringLiteral("--data-binary"), QLatin1Char('@') + Pdf,
                           Base + QStringLiteral("/upload?filename=DUVIR_1.pdf")});
        Curl.push_back(Megabytes / (Timer.nsecsElapsed() / 1e9));
        ClearUploads();
    }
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
