// The review window's cost as the document grows: a job on SANE's test device (its feeder
// gives ten A4 pages a press) reviews a document of the given number of pages, pressing
// "Skanna fleiri síður" until it has them, then selects every page once (each decoded for the
// large view) and sends. It prints the process's peak memory and the large view's time for
// a page (decoded from the document and drawn), and then the time to show one thumbnail of an A4 colour page
// at the resolution: making it (the job thread) and putting it into the window (the GUI
// thread), the median of a hundred.
//   review_bench <pages> [<dpi>]      (see bench/review/review_bench.sh, which runs 10 and 100)
#include "devices/sane_scan_devices.h"
#include "gui/review_window.h"
#include "imaging/written_page.h"
#include "job/scan_job.h"
#include "logging/app_folder.h"
#include "shell/gui_scan_ui.h"
#include "sources/md5.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace vestla;

namespace {

double PeakMiB() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_maxrss) / 1024;
}

double Median(std::vector<double> Values) {
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: review_bench <pages> [<dpi>]\n");
        return 2;
    }
    const int Pages = std::atoi(argv[1]);
    const int Dpi = argc > 2 ? std::atoi(argv[2]) : 300;
    SetupLogger();
    SetupPreferences();
    const PPreferences Prefs = GetPrefs();
    // The first device of SANE's test backend, trusted for the list that backend shows.
    const QString Device = QStringLiteral("Noname frontend-tester virtual device");
    Prefs->SetScanSource(Device);
    Prefs->SetScanSourceType(SourceTypeCode(TSourceType::Scanner));
    Prefs->SetScanSourceHash(MD5String(QStringLiteral("Velja skrá af disk") + Device + Device +
                                       QStringLiteral(" #2")));
    Prefs->SetResolution(Dpi);
    Prefs->SetPixelType(2);
    Prefs->SetTwainAutoFeed(1);
    Prefs->SetReviewPages(true);
    Prefs->SetDebug(0);

    TGuiScanUi Ui(GetLog());
    // How long each large page took.
    std::vector<double> DecodeMs;
    QString Failure;
    std::thread JobThread([&] {
        TSaneScanDevices Devices;
        TScanJob Job(TJobServices{GetLog(), Prefs, GetAppFolder()}, Devices, Ui);
        try {
            Job.Scan({}, {}, {});
        } catch (const EVestlaError& Error) {
            Failure = Error.Message();
        }
        QMetaObject::invokeMethod(&App, &QApplication::quit, Qt::QueuedConnection);
    });

    bool Walked = false;
    QTimer Driver;
    QObject::connect(&Driver, &QTimer::timeout, [&] {
        TReviewWindow* Window = Ui.ReviewWindow();
        if (!Window)
            return;
        if (!Window->BScanMore->isEnabled())
            return; // pages are being read
        const int Have = int(Window->Pages().size());
        if (Have < Pages) {
            Window->BScanMore->click();
            return;
        }
        if (!Walked) {
            Walked = true;
            for (int Row = 0; Row < Have; ++Row) {
                QElapsedTimer Decode;
                Decode.start();
                Window->LBPages->setCurrentRow(Row);
                DecodeMs.push_back(Decode.nsecsElapsed() / 1e6);
            }
        }
        Window->BSend->click();
    });
    Driver.start(20);
    App.exec();
    JobThread.join();
    if (!Failure.isEmpty()) {
        std::fprintf(stderr, "the job failed: %s\n", Failure.toUtf8().constData());
        return 1;
    }
    std::printf("pages %d at %d dpi: peak %.0f MiB; a large page in %.1f ms (median), %.1f ms "
                "at most\n",
                Pages, Dpi, PeakMiB(), Median(DecodeMs),
                DecodeMs.empty() ? 0.0 : *std::max_element(DecodeMs.begin(), DecodeMs.end()));

    // One thumbnail at a time, beside the job: made from an A4 page of colour bands, put in.
    QImage Page(Dpi * 827 / 100, Dpi * 1169 / 100, QImage::Format_RGB888);
    for (int Row = 0; Row < Page.height(); ++Row)
        std::fill_n(Page.scanLine(Row), Page.bytesPerLine(), uchar(Row * 7 % 251));
    TReviewWindow Window({});
    Window.show();
    std::vector<double> MakeMs;
    std::vector<double> AddMs;
    for (int Id = 0; Id < 100; ++Id) {
        QElapsedTimer Step;
        Step.start();
        const QImage Thumbnail = MakeThumbnail(Page, ReviewThumbnailSize);
        MakeMs.push_back(Step.nsecsElapsed() / 1e6);
        Step.restart();
        Window.AddPage(Id, Thumbnail);
        QApplication::processEvents();
        AddMs.push_back(Step.nsecsElapsed() / 1e6);
    }
    std::printf("one thumbnail of %dx%d: made in %.1f ms, shown in %.2f ms (medians of 100)\n",
                Page.width(), Page.height(), Median(MakeMs), Median(AddMs));
    ReleaseLoggingAndPrefs();
    return 0;
}
