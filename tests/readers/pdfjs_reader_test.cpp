// What pdf.js shows of a real scan. pdf.js is the reader inside Firefox and many web
// applications, likely the web service's own viewer. The program scans SANE's test device
// (--headless --test-scan) and pdf.js decodes the PDF it writes; scanimage reads the same
// device with the same options, and its pixels are what the page must show: fax pages
// bit-exact, the last row included, JPEG pages close.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSizeF>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vestla {
namespace {

struct TReaderCase {
    const char* Name;
    int PixelType;    // the program's setting: 0 black and white, 1 grey, 3 colour
    const char* Mode; // with Depth, the same as scanimage asks the device for it
    int Depth;
    int Resolution;       // dots per inch
    int SaveBitsPerPixel; // JPEG pages: 24 colour, 0 grey
    int SaveQuality;
    bool RealSize;         // the page's size from its resolution, else one point per pixel
    const char* PdfJsKind; // how pdf.js hands the image over (pdfjs_images.mjs)
    double MinPsnr;        // 0: bit-exact
};

void PrintTo(const TReaderCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// With full chroma at quality 100 a colour page comes back at about 53 dB (poppler's libjpeg
// decodes the same page at 53.5, pdf.js's own decoder costs half a decibel), a grey page at
// 60; with chroma subsampled 2 x 2 this picture's sharp colour edges fall to about 19 dB,
// and quality 90 gives 32. 45 dB leaves room for another decoder's rounding and still
// catches lost chroma or a lower quality.
constexpr double CloseDb = 45;

const TReaderCase Cases[] = {
    {"BlackWhite75", 0, "Gray", 1, 75, 24, 100, false, "1bpp", 0},
    {"BlackWhite300", 0, "Gray", 1, 300, 24, 100, false, "1bpp", 0},
    {"BlackWhite600", 0, "Gray", 1, 600, 24, 100, true, "1bpp", 0},
    {"Colour300Quality100", 3, "Color", 8, 300, 24, 100, false, "rgb", CloseDb},
    {"Grey300Quality100", 1, "Gray", 8, 300, 0, 100, true, "rgb", CloseDb},
};

// Bounds, not expectations: each step takes a second or two here.
constexpr int StepLimitMs = 120000;

std::string Str(const QString& Text) {
    return Text.toStdString();
}

struct TRun {
    bool Finished = false;
    int ExitCode = -1;
    QString Output;
    QString Errors;

    bool Succeeded() const { return Finished && ExitCode == 0; }
    std::string Describe() const {
        return (Finished ? "exit code " + std::to_string(ExitCode) : std::string("did not end")) +
               "\n--- standard error (end)\n" + Str(Errors.right(4000));
    }
};

TRun Run(const QString& Program, const QStringList& Arguments,
         const QProcessEnvironment& Environment, int LimitMs = StepLimitMs) {
    QProcess Process;
    Process.setProcessEnvironment(Environment);
    Process.start(Program, Arguments);
    TRun Result;
    if (!Process.waitForStarted(StepLimitMs)) {
        Result.Errors = Program + QStringLiteral(" did not start: ") + Process.errorString();
        return Result;
    }
    Result.Finished = Process.waitForFinished(LimitMs);
    if (!Result.Finished) {
        Process.kill();
        Process.waitForFinished(10000);
    }
    if (Process.exitStatus() == QProcess::NormalExit)
        Result.ExitCode = Process.exitCode();
    Result.Output = QString::fromUtf8(Process.readAllStandardOutput());
    Result.Errors = QString::fromUtf8(Process.readAllStandardError());
    return Result;
}

void WriteText(const QString& Path, const QByteArray& Text) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Str(Path);
    ASSERT_EQ(File.write(Text), Text.size()) << Str(Path);
}

// SANE's test device alone, drawing its colour pattern. The area is a little over A6
// (107 x 149 mm): at each resolution the width is no multiple of 8, so every 1-bit row ends
// in a byte partly filled, and the height is odd.
void WriteSaneConfig(const QString& Folder) {
    ASSERT_TRUE(QDir().mkpath(Folder));
    ASSERT_NO_FATAL_FAILURE(WriteText(Folder + QStringLiteral("/dll.conf"), "test\n"));
    ASSERT_NO_FATAL_FAILURE(WriteText(Folder + QStringLiteral("/test.conf"),
                                      "number_of_devices 1\n"
                                      "test-picture \"Color pattern\"\n"
                                      "tl_x 0\ntl_y 0\nbr_x 107\nbr_y 149\n"));
}

QProcessEnvironment SaneEnvironment(const QString& SaneConfig) {
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("SANE_CONFIG_DIR"), SaneConfig);
    return Environment;
}

// The device's own pixels, as scanimage reads them.
void ScanWithScanimage(const TReaderCase& Case, const QString& SaneConfig, const QString& Folder,
                       QImage& Device) {
    const QString Path = Folder + QStringLiteral("/device.pnm");
    const QStringList Arguments{QStringLiteral("--device-name=test:0"),
                                QStringLiteral("--source=Flatbed"),
                                QStringLiteral("--mode=") + QLatin1String(Case.Mode),
                                QStringLiteral("--depth=") + QString::number(Case.Depth),
                                QStringLiteral("--resolution=") + QString::number(Case.Resolution),
                                QStringLiteral("--format=pnm"),
                                QStringLiteral("--output-file=") + Path};
    // scanimage hangs about once in a thousand scans of SANE's test device, in its own
    // process: the backend cancels its reader thread asynchronously, and a reader cancelled
    // inside the C library (freeing memory, or in the loader) leaves that lock taken for good
    // (gdb: the reader in __libc_thread_freeres waiting for its arena, or scanimage's exit in
    // _dl_close). The program reads the device's last byte only once the reader has ended,
    // so this is scanimage's alone; a scanimage that did not end is tried again, a failing
    // one is not.
    constexpr int Attempts = 3;
    constexpr int AttemptLimitMs = 30000;
    TRun Scan;
    for (int Attempt = 1; Attempt <= Attempts; ++Attempt) {
        Scan = Run(QStringLiteral("scanimage"), Arguments, SaneEnvironment(SaneConfig),
                   AttemptLimitMs);
        if (Scan.Finished)
            break;
    }
    ASSERT_TRUE(Scan.Succeeded()) << "scanimage: " << Scan.Describe();
    ASSERT_TRUE(Device.load(Path)) << "scanimage wrote no image Qt reads: " << Str(Path);
}

// Runs the program once in a home of its own with these settings; the PDF's path.
void ScanWithProgram(const TReaderCase& Case, const QString& SaneConfig, const QString& Folder,
                     QString& Pdf) {
    const QString Home = Folder + QStringLiteral("/home");
    const QString RunFolder = Home + QStringLiteral("/run");
    for (const QString& Made : QStringList{Home + QStringLiteral("/.config/Dornika"), RunFolder,
                                           Home + QStringLiteral("/tmp")})
        ASSERT_TRUE(QDir().mkpath(Made));
    ASSERT_TRUE(
        QFile::setPermissions(RunFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment Environment = SaneEnvironment(SaneConfig);
    Environment.insert(QStringLiteral("HOME"), Home);
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString());
    Environment.insert(QStringLiteral("XDG_DATA_HOME"), QString());
    Environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString());
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), RunFolder);
    Environment.insert(QStringLiteral("TMPDIR"), Home + QStringLiteral("/tmp"));

    // The headless program needs its port; another program may hold the one picked (below
    // Linux's ephemeral range, so no outgoing connection does), and then another is tried.
    TRun Scan;
    for (int Try = 0; Try < 5; ++Try) {
        const int Port = 20000 + int(QRandomGenerator::global()->bounded(12768));
        ASSERT_NO_FATAL_FAILURE(WriteText(
            Home + QStringLiteral("/.config/Dornika/Vevara.conf"),
            QStringLiteral("[2.0]\nDebug=1\nPort=%1\nShowConfirmDialog=0\nTwainAutoFeed=0\n"
                           "Duplex=0\nAutoTrim=0\nResolution=%2\nPixelType=%3\n"
                           "SaveBitsPerPixel=%4\nSaveQuality=%5\nPageSizeFromResolution=%6\n")
                .arg(Port)
                .arg(Case.Resolution)
                .arg(Case.PixelType)
                .arg(Case.SaveBitsPerPixel)
                .arg(Case.SaveQuality)
                .arg(Case.RealSize ? 1 : 0)
                .toUtf8()));
        Scan = Run(QStringLiteral(VESTLA_PROGRAM),
                   {QStringLiteral("--headless"), QStringLiteral("--test-scan")}, Environment);
        if (!Scan.Errors.contains(QStringLiteral("the command server could not start")))
            break;
    }
    ASSERT_TRUE(Scan.Succeeded()) << "VestlaRozedu --headless --test-scan: " << Scan.Describe();
    Pdf = Scan.Output.trimmed().section(QLatin1Char('\n'), -1);
    ASSERT_TRUE(QFile::exists(Pdf)) << "no PDF at the path printed: " << Str(Scan.Output);
}

struct TShownImage {
    QImage Pixels;
    QString Kind;
    qint64 Bytes = 0;         // what pdf.js's decoder gave
    qint64 ExpectedBytes = 0; // a whole image's
};

struct TShownPage {
    QSizeF Size; // points
    std::vector<TShownImage> Images;
};

void DecodeWithPdfJs(const QString& Pdf, const QString& Folder, std::vector<TShownPage>& Pages) {
    ASSERT_TRUE(
        QFile::exists(QStringLiteral(READERS_FOLDER "/node_modules/pdfjs-dist/package.json")))
        << "pdf.js (pdfjs-dist) is not installed in " READERS_FOLDER
           "/node_modules: run scripts/install-deps";
    const QString Out = Folder + QStringLiteral("/pdfjs");
    ASSERT_TRUE(QDir().mkpath(Out));
    const TRun Decode = Run(QStringLiteral(NODE_PROGRAM),
                            {QStringLiteral(READERS_FOLDER "/pdfjs_images.mjs"), Pdf, Out},
                            QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(Decode.Succeeded()) << "pdf.js: " << Decode.Describe() << Str(Decode.Output);

    QFile Listing(Out + QStringLiteral("/pages.json"));
    ASSERT_TRUE(Listing.open(QIODevice::ReadOnly)) << Str(Listing.fileName());
    const QByteArray Text = Listing.readAll();
    const QJsonDocument Json = QJsonDocument::fromJson(Text);
    ASSERT_TRUE(Json.isArray()) << Text.toStdString();
    for (const QJsonValue PageValue : Json.array()) {
        const QJsonObject Page = PageValue.toObject();
        TShownPage Shown;
        Shown.Size = {Page[QStringLiteral("width")].toDouble(),
                      Page[QStringLiteral("height")].toDouble()};
        for (const QJsonValue ImageValue : Page[QStringLiteral("images")].toArray()) {
            const QJsonObject Image = ImageValue.toObject();
            TShownImage Decoded;
            const QString File = Out + QLatin1Char('/') + Image[QStringLiteral("file")].toString();
            ASSERT_TRUE(Decoded.Pixels.load(File)) << Str(File);
            Decoded.Kind = Image[QStringLiteral("kind")].toString();
            Decoded.Bytes = Image[QStringLiteral("bytes")].toInteger();
            Decoded.ExpectedBytes = Image[QStringLiteral("expectedBytes")].toInteger();
            Shown.Images.push_back(std::move(Decoded));
        }
        Pages.push_back(std::move(Shown));
    }
}

// Rows in which the two images (same size and format) differ.
std::vector<int> DifferingRows(const QImage& Shown, const QImage& Device) {
    std::vector<int> Rows;
    const int RowBytes = Shown.width() * Shown.depth() / 8;
    for (int Y = 0; Y < Shown.height(); ++Y)
        if (std::memcmp(Shown.constScanLine(Y), Device.constScanLine(Y), RowBytes) != 0)
            Rows.push_back(Y);
    return Rows;
}

std::string DescribeRows(const std::vector<int>& Rows, int Height) {
    std::string Text = std::to_string(Rows.size()) + " of " + std::to_string(Height) +
                       " rows differ (rows counted from 0 at the top):";
    for (std::size_t Index = 0; Index < Rows.size() && Index < 10; ++Index)
        Text += " " + std::to_string(Rows[Index]);
    if (Rows.size() > 10)
        Text += " ...";
    if (!Rows.empty() && Rows.back() == Height - 1)
        Text += "; the last row is among them";
    return Text;
}

// Peak signal-to-noise ratio over the red, green and blue values of two RGB888 images of one
// size; infinite when they are equal.
double Psnr(const QImage& A, const QImage& B) {
    double SquaredError = 0;
    for (int Y = 0; Y < A.height(); ++Y) {
        const uchar* RowA = A.constScanLine(Y);
        const uchar* RowB = B.constScanLine(Y);
        for (int X = 0; X < 3 * A.width(); ++X) {
            const double Difference = double(RowA[X]) - double(RowB[X]);
            SquaredError += Difference * Difference;
        }
    }
    if (SquaredError == 0)
        return std::numeric_limits<double>::infinity();
    const double Mean = SquaredError / (3.0 * A.width() * A.height());
    return 10 * std::log10(255.0 * 255.0 / Mean);
}

class PdfJsReader : public testing::TestWithParam<TReaderCase> {};

TEST_P(PdfJsReader, ShowsTheDevicePixels) {
    const TReaderCase& Case = GetParam();
    QTemporaryDir Work;
    ASSERT_TRUE(Work.isValid());
    const QString SaneConfig = Work.filePath(QStringLiteral("sane"));
    ASSERT_NO_FATAL_FAILURE(WriteSaneConfig(SaneConfig));

    QImage Device;
    ASSERT_NO_FATAL_FAILURE(ScanWithScanimage(Case, SaneConfig, Work.path(), Device));
    QString Pdf;
    ASSERT_NO_FATAL_FAILURE(ScanWithProgram(Case, SaneConfig, Work.path(), Pdf));
    std::vector<TShownPage> Pages;
    ASSERT_NO_FATAL_FAILURE(DecodeWithPdfJs(Pdf, Work.path(), Pages));

    ASSERT_EQ(Pages.size(), 1u);
    ASSERT_EQ(Pages[0].Images.size(), 1u);
    const TShownImage& Shown = Pages[0].Images[0];
    EXPECT_EQ(Shown.Kind, QLatin1String(Case.PdfJsKind));
    // Points: the pixels at their resolution, or one point per pixel.
    const double PointsPerPixel = Case.RealSize ? 72.0 / Case.Resolution : 1.0;
    EXPECT_NEAR(Pages[0].Size.width(), Device.width() * PointsPerPixel, 0.001);
    EXPECT_NEAR(Pages[0].Size.height(), Device.height() * PointsPerPixel, 0.001);
    ASSERT_EQ(Shown.Pixels.size(), Device.size());
    EXPECT_EQ(Shown.Bytes, Shown.ExpectedBytes) << "pdf.js decoded less than the whole image";

    if (Case.MinPsnr == 0) {
        const QImage ShownGrey = Shown.Pixels.convertToFormat(QImage::Format_Grayscale8);
        const QImage DeviceGrey = Device.convertToFormat(QImage::Format_Grayscale8);
        const std::vector<int> Rows = DifferingRows(ShownGrey, DeviceGrey);
        EXPECT_TRUE(Rows.empty()) << "pdf.js shows page 1 (" << Device.width() << " x "
                                  << Device.height()
                                  << ") unlike the device: " << DescribeRows(Rows, Device.height());
    } else {
        const double Db = Psnr(Shown.Pixels.convertToFormat(QImage::Format_RGB888),
                               Device.convertToFormat(QImage::Format_RGB888));
        std::printf("%s: pdf.js against the device, PSNR %.2f dB\n", Case.Name, Db);
        RecordProperty("psnr_db", std::to_string(Db));
        EXPECT_GE(Db, Case.MinPsnr)
            << "page 1 (" << Device.width() << " x " << Device.height() << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, PdfJsReader, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TReaderCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
} // namespace vestla
