// Pages from image files picked on disk instead of a device.
#include "common/errors.h"
#include "gui/dialogs.h"
#include "imaging/image_import.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/pdf_writer.h"
#include "logging/setup.h"
#include "shell/main_form.h"
#include "shell/on_exit.h"
#include "upload/scan_file_store.h"

#include <QImageReader>

namespace vestla {
namespace {

// All readable image formats together, one entry per format, and all files.
QString ReadableImagesFilter() {
    // Builds the dialog's filter, with entries joined by ";;": the formats png and jpg give "Allar
    // myndir (*.png *.jpg);;PNG (*.png);;JPG (*.jpg);;Allar skrár (*)".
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

// Picking no file throws before a name is made. FileName is set before the pages are written, so
// the caller holds it even when a page throws; ImageEnIOPdf is reset on every way out of this
// call, throws included.
void TMainForm::ImportFilesToPdf(QString& FileName) {
    const QStringList Files = Dialogs::PickFiles(this, ReadableImagesFilter());
    if (Files.isEmpty())
        throw EVestlaError(QStringLiteral("Enginn skrá valin."));
    FileName = NewScanFileName();

    ImageEnIOPdf = std::make_unique<TPdfWriter>(FileName);
    const TOnExit DropDocument([this] { ImageEnIOPdf.reset(); });
    for (const QString& File : Files) {
        const QImage Page = ReadPageFromFile(File);
        const PPreferances Prefs = GetPrefs();
        ImageEnIOPdf->AddPage(
            Page, TJpegSettings::FromPrefs(Prefs->GetSaveBitsPerPixel(), Prefs->GetSaveQuality()));
        // PageCount only grows here; this call does not reset it when an import starts.
        ++PageCount;
    }
    // The document is closed while the writer still exists; DropDocument resets it only
    // afterwards.
    ImageEnIOPdf->Close();
}

} // namespace vestla
