// Pages from image files picked on disk instead of a device.
#include "common/on_exit.h"
#include "imaging/image_import.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/pdf_writer.h"
#include "job/scan_job.h"
#include "upload/scan_file_store.h"

#include <QImageReader>

namespace vestla {
namespace {

// All readable image formats together, one entry per format, and all files.
QString ReadableImagesFilter() {
    // For example, formats png and jpg give "Allar myndir (*.png *.jpg);;PNG (*.png);;JPG
    // (*.jpg);;Allar skrár (*)". Patterns keep the case the reader reports; labels are
    // upper-cased.
    QStringList Patterns;
    QStringList PerFormat;
    for (const QByteArray& Format : QImageReader::supportedImageFormats()) {
        const QString Pattern = QStringLiteral("*.") + QString::fromLatin1(Format);
        Patterns << Pattern;
        PerFormat << QString::fromLatin1(Format.toUpper()) + QStringLiteral(" (") + Pattern +
                         QStringLiteral(")");
    }
    QStringList Entries{QStringLiteral("Allar myndir (") + Patterns.join(QLatin1Char(' ')) +
                        QStringLiteral(")")};
    Entries << PerFormat << QStringLiteral("Allar skrár (*)");
    return Entries.join(QStringLiteral(";;"));
}

} // namespace

void TScanJob::ImportFilesToPdf(QString& FileName) {
    const QStringList Files = FUi.PickFiles(ReadableImagesFilter(), FStop);
    // A stop while the picker is open wins over an empty choice; only a real empty choice gives
    // ENothingChosen.
    ThrowIfStopped();
    if (Files.isEmpty())
        throw ENothingChosen(QStringLiteral("Enginn skrá valin."));
    WriteFilesToPdf(Files, FileName);
}

// Unlike acquisition, pages here are neither reviewed nor left out as blank, and the bits per
// pixel come from the preferences rather than from FSettings. Close is reached only when every
// file was written; on any throw, DropDocument drops the unclosed document.
void TScanJob::WriteFilesToPdf(const QStringList& Files, QString& FileName) {
    FileName = NewScanFileName(*FServices.Log, *FTempFolder);

    FDocument = std::make_unique<TPdfWriter>(FileName);
    const TOnExit DropDocument([this] { FDocument.reset(); });
    for (const QString& File : Files) {
        ThrowIfStopped();
        // A TIFF's pages come one at a time, each written before the next is read.
        ReadPagesFromFile(File, [this](TFilePage&& Page) {
            const PPreferences& Prefs = FServices.Prefs;
            FDocument->AddPage(
                Page.Image,
                TJpegSettings::FromPrefs(Prefs->GetSaveBitsPerPixel(), Prefs->GetSaveQuality()),
                {Page.Resolution, Prefs->GetPageSizeFromResolution()});
            // PageCount is only incremented here, never reset, so it continues from whatever value
            // it held on entry.
            ++PageCount;
            EnterPhase(TJobPhase::Scanning);
            // Checked after every page, so a stop takes effect part way through a file of many
            // pages.
            ThrowIfStopped();
        });
    }
    FDocument->Close();
}

QString TScanJob::ImportFiles(const QStringList& Files, std::stop_token Stop) {
    // The stop token is held only for this call and cleared on every exit, so ThrowIfStopped never
    // sees a stale one later.
    FStop = std::move(Stop);
    const TOnExit ForgetStop([this] { FStop = {}; });
    StartCounting(false);
    EnterPhase(TJobPhase::Scanning);
    QString FileName;
    WriteFilesToPdf(Files, FileName);
    Log(QStringLiteral("Skrá: ") + FileName);
    return FileName;
}

} // namespace vestla
