// Pages per second of the page path (blank test, trim, encode, write) for an A4 300-dpi
// page, next to the encoders alone, and the peak memory of a job by its number of pages; the
// time of a page's thumbnail and of reading a written page back for the review's large view;
// the time and peak memory of importing an A4 colour JPEG of 600 dpi; the peak memory of
// refusing a picture whose header claims far more than its file holds (a decompression bomb).
// `imaging_bench --job N` runs one job of N colour pages and exits, `imaging_bench --import
// FILE` one import of FILE, `imaging_bench --refuse FILE` one import that must be refused as
// too large; the memory benchmarks start themselves that way so each is measured in a fresh
// process.
#include "common/errors.h"
#include "imaging/auto_crop.h"
#include "imaging/blank_page.h"
#include "imaging/fax_encoder.h"
#include "imaging/image_import.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/pdf_writer.h"
#include "imaging/written_page.h"
#include "picture_headers.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vestla {
namespace {

constexpr int A4Width = 2480;
constexpr int A4Height = 3508;
constexpr int AutoTrim = 10;

// A scanned colour letter: paper-white with scanner noise, a grey border the trim removes,
// lines of dark "words", and a colour photograph.
const QImage& ColourA4() {
    static const QImage Page = [] {
        QImage Image(A4Width, A4Height, QImage::Format_RGB888);
        QRandomGenerator Random(1);
        for (int Y = 0; Y < A4Height; ++Y) {
            uchar* Row = Image.scanLine(Y);
            for (int X = 0; X < A4Width; ++X) {
                uchar* Pixel = Row + 3 * X;
                const bool Border = X < 40 || Y < 40 || X >= A4Width - 40 || Y >= A4Height - 40;
                const int Paper = Border ? 200 : 248 + int(Random.bounded(8));
                Pixel[0] = Pixel[1] = Pixel[2] = uchar(Paper);
                if (Y >= 300 && Y < 1300 && X >= 300 && X < 1700) { // photograph
                    Pixel[0] = uchar((X * 7 + Y) % 256);
                    Pixel[1] = uchar((Y * 3) % 256);
                    Pixel[2] = uchar(128 + Random.bounded(40));
                } else if (Y >= 1500 && Y < 3300 && (Y % 60) < 30 && X >= 250 && X < 2250 &&
                           (X / 40) % 5 != 4) { // text
                    Pixel[0] = Pixel[1] = Pixel[2] = uchar(20 + Random.bounded(30));
                }
            }
        }
        return Image;
    }();
    return Page;
}

// A scanned 1-bit letter, SANE's convention (1 = black).
const QImage& MonoA4() {
    static const QImage Page = [] {
        QImage Image(A4Width, A4Height, QImage::Format_Mono);
        Image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        Image.fill(0);
        QRandomGenerator Random(2);
        for (int Y = 250; Y < 3300; ++Y)
            for (int X = 250; X < 2250; ++X)
                if ((Y % 60) < 30 && (X / 40) % 5 != 4 && Random.bounded(6) != 0)
                    Image.setPixel(X, Y, 1);
        return Image;
    }();
    return Page;
}

void CountPages(benchmark::State& State) {
    State.counters["pages/s"] =
        benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeJpeg(benchmark::State& State) {
    const TJpegSettings Settings{State.range(0) ? TJpegColourSpace::Colour : TJpegColourSpace::Grey,
                                 100};
    qsizetype Bytes = 0;
    for (auto _ : State)
        Bytes = EncodeJpeg(ColourA4(), Settings).Size();
    State.counters["MB/page"] = double(Bytes) / 1e6;
    CountPages(State);
}
BENCHMARK(BM_EncodeJpeg)->ArgName("colour")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_EncodeFax(benchmark::State& State) {
    qsizetype Bytes = 0;
    for (auto _ : State)
        Bytes = EncodeFaxG3TwoD(MonoA4()).size();
    State.counters["MB/page"] = double(Bytes) / 1e6;
    CountPages(State);
}
BENCHMARK(BM_EncodeFax)->Unit(benchmark::kMillisecond);

// What the page handler does with each delivered page. The copy stands for the device's
// fresh image of the next page.
void PagePath(benchmark::State& State, const QImage& Source, bool Async) {
    QTemporaryDir Folder;
    TPdfWriter Writer(Folder.filePath(QStringLiteral("bench.pdf")));
    const TJpegSettings Settings{TJpegColourSpace::Colour, 100};
    for (auto _ : State) {
        QImage Page = Source.copy();
        if (IsAllBlackPage(Page))
            continue;
        Page = TrimPage(Page, AutoTrim);
        if (Async)
            Writer.AddPageAsync(std::move(Page), Settings);
        else
            Writer.AddPage(Page, Settings);
    }
    Writer.Close();
    State.counters["MB/page"] = double(Writer.BytesWritten()) / 1e6 / double(Writer.PageCount());
    CountPages(State);
}

void BM_ColourPagePath(benchmark::State& State) {
    PagePath(State, ColourA4(), State.range(0) != 0);
}
BENCHMARK(BM_ColourPagePath)
    ->ArgName("async")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MonoPagePath(benchmark::State& State) {
    PagePath(State, MonoA4(), State.range(0) != 0);
}
BENCHMARK(BM_MonoPagePath)
    ->ArgName("async")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page's thumbnail for the review's list of pages.
void BM_Thumbnail(benchmark::State& State) {
    const QImage& Page = State.range(0) ? MonoA4() : ColourA4();
    QSize Size;
    for (auto _ : State)
        Size = MakeThumbnail(Page, {150, 212}).size();
    State.counters["width"] = Size.width();
}
BENCHMARK(BM_Thumbnail)->ArgName("mono")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A written page read back from the working file for the review's large view: a colour JPEG
// page of quality 100, or a fax page.
void BM_ReadWrittenPage(benchmark::State& State) {
    const bool Fax = State.range(0) != 0;
    QTemporaryDir Folder;
    TPdfWriter Writer(Folder.filePath(QStringLiteral("review.pdf")));
    TWrittenPage Record;
    Writer.OnPageWritten = [&Record](int, const TWrittenPage& Page) {
        Record = Page;
    };
    Writer.AddPage(Fax ? MonoA4() : ColourA4(), {TJpegColourSpace::Colour, 100});
    QSize Size;
    for (auto _ : State)
        Size = ReadWrittenPage(Writer.WorkingFile(), Record, {900, 1270}).size();
    State.counters["width"] = Size.width();
    State.counters["MB/page"] = double(Record.DataLength) / 1e6;
}
BENCHMARK(BM_ReadWrittenPage)->ArgName("fax")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Peak resident memory of this program run with Arguments, in a process of its own. The
// process reports its own peak (VmHWM) on standard output: the rusage of a child started by
// posix_spawn, which uses vfork, counts the parent's memory from before the exec too.
void PeakMemory(benchmark::State& State, std::vector<std::string> Arguments) {
    char Self[] = "/proc/self/exe";
    std::vector<char*> Argv{Self};
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    for (auto _ : State) {
        int Pipe[2];
        if (pipe(Pipe) != 0) {
            State.SkipWithError("cannot make a pipe");
            return;
        }
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
        pid_t Child = 0;
        const int Spawned = posix_spawn(&Child, Self, &Actions, nullptr, Argv.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        close(Pipe[1]);
        std::string Report;
        char Buffer[256];
        for (ssize_t Read; Spawned == 0 && (Read = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
            Report.append(Buffer, std::size_t(Read));
        close(Pipe[0]);
        if (Spawned != 0) {
            State.SkipWithError("cannot start the measured process");
            return;
        }
        int Status = 0;
        waitpid(Child, &Status, 0);
        if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0 || Report.empty()) {
            State.SkipWithError("the measured process failed");
            return;
        }
        State.counters["peak_MiB"] = std::atof(Report.c_str()) / 1024.0;
    }
}

// Ends a measured process: writes its peak resident memory in KiB for PeakMemory.
int WithPeakMemory(int ExitCode) {
    QFile Status(QStringLiteral("/proc/self/status"));
    if (Status.open(QIODevice::ReadOnly))
        for (QByteArray Line = Status.readLine(); !Line.isEmpty(); Line = Status.readLine())
            if (Line.startsWith("VmHWM:")) // "VmHWM:    123456 kB"
                std::printf("%s\n", Line.simplified().split(' ').value(1).constData());
    return ExitCode;
}

// Peak resident memory of a whole job.
void BM_JobPeakMemory(benchmark::State& State) {
    PeakMemory(State, {"--job", std::to_string(State.range(0))});
}
BENCHMARK(BM_JobPeakMemory)
    ->ArgName("pages")
    ->Arg(1)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A picked A4 colour page of 600 dpi (4960 x 7015), the size the program itself writes for
// such a scan.
const QString& A4At600DpiJpeg() {
    static QTemporaryDir Folder;
    static const QString Path = [] {
        const QString File = Folder.filePath(QStringLiteral("a4-600dpi.jpg"));
        QFile Out(File);
        if (!Out.open(QIODevice::WriteOnly) ||
            !Out.write(
                EncodeJpeg(ColourA4().scaled(4960, 7015), {TJpegColourSpace::Colour, 90}).Joined()))
            std::abort();
        return File;
    }();
    return Path;
}

int RunImport(const QString& File) {
    QTemporaryDir Folder;
    TPdfWriter Writer(Folder.filePath(QStringLiteral("import.pdf")));
    ReadPagesFromFile(File, [&Writer](TFilePage&& Page) {
        Writer.AddPage(Page.Image, {TJpegColourSpace::Colour, 90});
    });
    Writer.Close();
    return Writer.PageCount() > 0 ? 0 : 1;
}

void BM_ImportA4At600Dpi(benchmark::State& State) {
    const QString& File = A4At600DpiJpeg();
    for (auto _ : State)
        if (RunImport(File) != 0)
            State.SkipWithError("the import failed");
    CountPages(State);
}
BENCHMARK(BM_ImportA4At600Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportA4At600DpiPeakMemory(benchmark::State& State) {
    PeakMemory(State, {"--import", A4At600DpiJpeg().toStdString()});
}
BENCHMARK(BM_ImportA4At600DpiPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Exits 0 only when the import of File is refused as too large.
int RunRefusal(const QString& File) {
    try {
        ReadPagesFromFile(File, [](TFilePage&&) {});
    } catch (const EVestlaError& Error) {
        return Error.Message().startsWith(QStringLiteral("Mynd of stór")) ? 0 : 1;
    }
    return 1;
}

// The peak memory of refusing a PNG whose header claims a picture of Side x Side pixels.
void BM_RefuseBombPeakMemory(benchmark::State& State, int Side, int BitsPerChannel,
                             test::TPngColour Colour) {
    static QTemporaryDir Folder;
    const QString File = Folder.filePath(
        QStringLiteral("bomb-%1-%2-%3.png").arg(Side).arg(BitsPerChannel).arg(int(Colour)));
    QFile Out(File);
    if (!Out.open(QIODevice::WriteOnly) ||
        !Out.write(test::PngHeader({Side, Side}, BitsPerChannel, Colour))) {
        State.SkipWithError("cannot write the bomb");
        return;
    }
    Out.close();
    PeakMemory(State, {"--refuse", File.toStdString()});
}
BENCHMARK_CAPTURE(BM_RefuseBombPeakMemory, mono_20000, 20000, 1, test::TPngColour::Grey)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseBombPeakMemory, rgb8_20000, 20000, 8, test::TPngColour::Rgb)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseBombPeakMemory, rgba16_20000, 20000, 16, test::TPngColour::Rgba)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseBombPeakMemory, mono_70000, 70000, 1, test::TPngColour::Grey)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseBombPeakMemory, rgb8_70000, 70000, 8, test::TPngColour::Rgb)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RefuseBombPeakMemory, rgba16_70000, 70000, 16, test::TPngColour::Rgba)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int RunJob(int Pages) {
    QTemporaryDir Folder;
    TPdfWriter Writer(Folder.filePath(QStringLiteral("job.pdf")));
    for (int Page = 0; Page < Pages; ++Page) {
        QImage Scanned = ColourA4().copy();
        if (!IsAllBlackPage(Scanned))
            Writer.AddPage(TrimPage(Scanned, AutoTrim), {TJpegColourSpace::Colour, 100});
    }
    Writer.Close();
    return Writer.PageCount() == Pages ? 0 : 1;
}

} // namespace
} // namespace vestla

int main(int argc, char** argv) {
    using vestla::WithPeakMemory;
    if (argc == 3 && std::strcmp(argv[1], "--job") == 0)
        return WithPeakMemory(vestla::RunJob(std::atoi(argv[2])));
    if (argc == 3 && std::strcmp(argv[1], "--import") == 0)
        return WithPeakMemory(vestla::RunImport(QString::fromLocal8Bit(argv[2])));
    if (argc == 3 && std::strcmp(argv[1], "--refuse") == 0)
        return WithPeakMemory(vestla::RunRefusal(QString::fromLocal8Bit(argv[2])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
