// Acquisition from the selected device: the preferences become device parameters, and
// every page the device delivers goes into the job's PDF.
#include "common/icelandic_number.h"
#include "common/on_exit.h"
#include "common/version.h"
#include "devices/device_fault.h"
#include "imaging/auto_crop.h"
#include "imaging/blank_page.h"
#include "imaging/ink_coverage.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/pdf_writer.h"
#include "imaging/pixel_format.h"
#include "imaging/written_page.h"
#include "job/scan_job.h"
#include "upload/scan_file_store.h"

#include <QLocale>

namespace vestla {
namespace {

// Writes the words True and False, which LogScanSettings and ApplyScanSettings put in the log.
QString BoolText(bool Value) {
    return Value ? QStringLiteral("True") : QStringLiteral("False");
}

// A driver's identity strings hold 32 characters.
QString DriverIdentity(const QString& Text) {
    return Text.left(32);
}

} // namespace

// FileName is set first, before anything can throw, so the caller holds the new name even when
// acquisition fails. The parameters are filled, the selected scanner is checked, then Update sends
// them and the device's reply is logged and checked. Only after that is a page read.
void TScanJob::AcquireToPdf(QString& FileName) {
    FileName = NewScanFileName(*FServices.Log, *FTempFolder);
    Log(QStringLiteral("Skráarnafn er: ") + FileName);
    // This only fills the parameter structures; nothing reaches the device until Update below, so
    // it may run before the scanner check.
    ApplyScanSettings();
    if (FDevices->SelectedScanner().isEmpty())
        throw EVestlaError(QStringLiteral("Enginn skanni valin."));
    FUi.SetStatusText(QStringLiteral("Sendi stillingar á skanna"));
    Log(QStringLiteral("Twain Realize"));
    // LogScanSettings and CheckDeviceTookTheSettings read what the device reports after Update, so
    // both must follow it.
    FDevices->Update();
    LogScanSettings();
    CheckDeviceTookTheSettings();

    // The writer has to exist before AcquirePages, because OnPageAcquired hands every kept page to
    // FDocument.
    FDocument = std::make_unique<TPdfWriter>(FileName);
    // Without Close the document leaves no file behind.
    const TOnExit DropDocument([this] { FDocument.reset(); });
    const bool Review = WillReview();
    if (Review)
        OpenReview();
    // Declared after DropDocument, so it runs first on leaving: the review window and
    // FWrittenPages go before the document is dropped, on success or on a throw.
    const TOnExit CloseReview([this, Review] {
        if (!Review)
            return;
        FWrittenPages.reset();
        FUi.CloseReview();
    });
    Log(QStringLiteral("Vevara"));
    FUi.SetStatusText(QStringLiteral("Sendi beiðni á skanna"));
    // FPageNumber counts every page the device delivers, including ones left out, while FPagesRead
    // counts only written pages. FPageError is cleared so a failure from an earlier run is never
    // rethrown.
    FPageNumber = 1;
    FPagesRead = 0;
    FPageError = nullptr;
    AcquirePages();
    if (Review) {
        // The review path returns here, so neither the more-pages loop nor the Close and PageCount
        // below run for it.
        ReviewAndClose();
        FUi.SetStatusText(QStringLiteral("Vuvedor lokið"));
        Log(QStringLiteral("Vuvedor lokið"));
        return;
    }
    // From the glass a device reads one page a time: the user may put the next one there.
    const bool Feeder = FDevices->DeviceSettings().FeederEnabled;
    // The user is asked only when the feeder is off, the preference allows it, the UI can ask and
    // at least one page was written. A first run whose pages were all left out as blank
    // (FPagesRead 0) ends without asking.
    while (!Feeder && FServices.Prefs->GetAskForMorePages() && FUi.CanAsk() && FPagesRead > 0) {
        Log(QStringLiteral("Spurt hvort skanna eigi aðra síðu"));
        const bool More = FUi.Ask(
            QStringLiteral("VestlaRozedu: fleiri síður"),
            QStringLiteral("Skanna aðra síðu?\n\nSkjalið hefur %1 %2. "
                           "Leggðu næstu síðu á glerið og veldu „Já“, eða "
                           "„Nei“ ef skjalið er tilbúið.")
                .arg(FPagesRead)
                .arg(TakesSingular(FPagesRead) ? QStringLiteral("síðu") : QStringLiteral("síður")),
            LogTag::Scan, FStop);
        // Ask receives FStop and may return because of a stop, so the stop is checked before its
        // answer is used.
        ThrowIfStopped();
        if (!More)
            break;
        FUi.SetStatusText(QStringLiteral("Sendi beiðni á skanna"));
        AcquirePages();
    }
    FUi.SetStatusText(QStringLiteral("Vuvedor lokið"));
    Log(QStringLiteral("Vuvedor lokið"));
    // Close must come before PageCount is read from the writer; that count replaces the one
    // OnPageAcquired kept while the pages were still being written.
    FDocument->Close();
    PageCount = FDocument->PageCount();
}

// Runs one acquisition on the device. A requested stop is checked before the device's result, so a
// cancelled run is reported as cancelled even when the device also reports a failure.
void TScanJob::AcquirePages() {
    const TAcquireResult Result = FDevices->Acquire(FStop);
    if (FStop.stop_requested()) {
        Log(QStringLiteral("Hætt við skönnun: ") + QString::number(Result.Pages) +
            QStringLiteral(" síður lesnar, skjali eytt"));
        throw EJobCancelled();
    }
    if (Result.Reason != TFailureReason::None) {
        // A document with pages missing is no document: nothing of it is kept or sent.
        Log(QStringLiteral("Villa í skönnun: ") + Result.Error + QStringLiteral(" (") +
            QString::number(FPagesRead) + QStringLiteral(" síður lesnar, skjali eytt)"));
        if (FPageError) // the program's own failure with a page says more than the device can
            std::rethrow_exception(FPageError);
        // The message is built from the device's reason, the pages written so far and whether the
        // document was to be uploaded. The reason travels with the exception.
        throw EVestlaError(DeviceFaultMessage(Result.Reason, FPagesRead, FWillUpload),
                           Result.Reason);
    }
}

// The logged preference values for resolution, pixel type, feeder and duplex are not necessarily
// what is sent: those come from FSettings, which may carry the page's own request. The preferences
// decide only the dialog, the progress display, compatibility and buffered transfer.
void TScanJob::ApplyScanSettings() {
    const PPreferences& Prefs = FServices.Prefs;
    Log(QStringLiteral("Stillingar fyrir update:"));
    Log(QStringLiteral("Res: ") + QString::number(Prefs->GetResolution()));
    Log(QStringLiteral("PixelType: ") + QString::number(Prefs->GetPixelType()));
    Log(QStringLiteral("EnableDuplex: ") + QString::number(Prefs->GetDuplex()));
    Log(QStringLiteral("AutoFeed: ") + QString::number(Prefs->GetTwainAutoFeed()));
    Log(QStringLiteral("ShowScanDialog: ") + BoolText(Prefs->GetShowScanDialog()));
    Log(QStringLiteral("ShowScanProgressDialog: ") + BoolText(Prefs->GetShowScanProgressDialog()));
    Log(QStringLiteral("CompatibilityMode: ") + BoolText(Prefs->GetCompatibilityMode()));
    Log(QStringLiteral("BufferedTransfer: ") + BoolText(Prefs->GetBufferedTransfer()));
    Log(QStringLiteral("DoNotSendResolution: ") + BoolText(Prefs->GetDoNotSendResolution()));

    // Nothing of an earlier job is sent again.
    TAcquireParams& Params = FDevices->AcquireParams();
    TDriverParams& Driver = FDevices->DriverParams();
    Params = {};
    Driver = {};

    // Each identity is cut to its first 32 characters by DriverIdentity.
    Driver.AppProductName = DriverIdentity(QStringLiteral("Davuvi EBS Vuvedor"));
    Driver.AppManufacturer = DriverIdentity(QStringLiteral("Dornika ehf"));
    Driver.AppVersionInfo = DriverIdentity(GetFileVersionStr());
    Driver.CompatibilityMode = Prefs->GetCompatibilityMode();
    Params.VisibleDialog = Prefs->GetShowScanDialog();
    // When resolution is not sent, the two resolutions and Params.PixelType keep the defaults set
    // by the reset above.
    if (FSettings.SendResolution) {
        Params.XResolution = FSettings.Resolution;
        Params.YResolution = FSettings.Resolution;
        Params.PixelType = FSettings.PixelType;
    }
    // Also when the resolution is not sent, and set last, so it decides the mode.
    Driver.PixelType = FSettings.PixelType;
    // Without a choice the device reads from its own default source.
    const bool Feeder = FSettings.Feeder.value_or(false);
    // An unset Feeder (a page asking for Auto) leaves the source unsent, with feeder and auto-feed
    // both false.
    Params.SourceNotSent = !FSettings.Feeder.has_value();
    Params.FeederEnabled = Feeder;
    Params.AutoFeed = Feeder;
    Log(Feeder ? QStringLiteral("AutoFeed: On") : QStringLiteral("AutoFeed: Off"));
    Params.DuplexEnabled = FSettings.Duplex;
    Driver.ProgressIndicators = Prefs->GetShowScanProgressDialog();
    Driver.BufferedTransfer = Prefs->GetBufferedTransfer();
}

// Logs what the device reports after Update, which may differ from what ApplyScanSettings asked
// for.
void TScanJob::LogScanSettings() {
    const TDeviceSettings Device = FDevices->DeviceSettings();
    const TAcquireParams& Params = FDevices->AcquireParams();
    const TDriverParams& Driver = FDevices->DriverParams();
    const QLocale Locale;
    Log(QStringLiteral("Stillingar update:"));
    Log(QStringLiteral("SourceName: ") + FDevices->SelectedScanner());
    Log(QStringLiteral("SourceType: ") + ScanSourceTypeName(TSourceType::Scanner));
    Log(QStringLiteral("PixelType: ") + QString::number(Device.PixelType));
    Log(QStringLiteral("EnableDuplex: ") + BoolText(Device.DuplexEnabled));
    Log(QStringLiteral("Res X: ") + Locale.toString(Device.XResolution));
    Log(QStringLiteral("Res Y: ") + Locale.toString(Device.YResolution));
    Log(QStringLiteral("EnableFeeder: ") + BoolText(Device.FeederEnabled));
    Log(QStringLiteral("EnableAutoFeed: ") + BoolText(Device.AutoFeed));
    Log(QStringLiteral("BufferedTransfer: ") + BoolText(Driver.BufferedTransfer));
    Log(QStringLiteral("ShowScanDialog: ") + BoolText(Params.VisibleDialog));
    Log(QStringLiteral("ProgressIndicators: ") + BoolText(Driver.ProgressIndicators));
    Log(QStringLiteral("CompatibilityMode: ") + BoolText(Driver.CompatibilityMode));
    Log(QStringLiteral("Duplex Supported: ") +
        (Device.DuplexSupported ? QStringLiteral("-1") : QStringLiteral("0")));
    if (Device.BlackWhiteFromGray)
        Log(QStringLiteral("Skanninn býður ekki svart-hvítt: skannað í grátónum og síðurnar "
                           "gerðar svart-hvítar"));
}

// Only the first unmet request is reported, checked in the order duplex, feeder, glass. An unset
// Duplex and a Source of Auto never fail the job.
void TScanJob::CheckDeviceTookTheSettings() {
    const TDeviceSettings Device = FDevices->DeviceSettings();
    const TScanOptions& Asked = FSettings.Asked;
    // What the page asked and the device cannot do fails the job before a page is read: a
    // document of another kind would be sent as if it were the one asked for.
    QString Cannot;
    if (Asked.Duplex == true && !Device.DuplexEnabled)
        Cannot = QStringLiteral("Skanninn getur ekki skannað báðum megin");
    else if (Asked.Source == TPaperSource::Feeder && !Device.FeederEnabled)
        Cannot = QStringLiteral("Skanninn hefur engan arkamatara");
    else if (Asked.Source == TPaperSource::Flatbed && Device.FeederEnabled)
        Cannot = QStringLiteral("Skanninn hefur ekkert gler");
    if (!Cannot.isEmpty()) {
        Log(QStringLiteral("Vefsíðan bað um það sem skanninn getur ekki: ") + Cannot);
        throw EVestlaError(Cannot + QStringLiteral(", en vefsíðan bað um það. Ekkert var "
                                                   "skannað. Veldu annan skanna eða láttu "
                                                   "vefsíðuna vita."),
                           TFailureReason::Unsupported);
    }
    TAppliedOptions Applied;
    // Rounded to the nearest whole number, e.g. 299.6 becomes 300.
    Applied.Resolution = int(Device.XResolution + 0.5);
    // BlackWhiteFromGray wins: a device scanning grey to make black-and-white pages reports a grey
    // pixel type yet gives BlackWhite. Device codes 0 to 4 decide next; any other code falls back
    // to FSettings.PixelType, where 0 is BlackWhite, 1 is Gray and anything else is Color.
    Applied.Mode = Device.BlackWhiteFromGray || Device.PixelType == 0 ? TScanMode::BlackWhite
                   : Device.PixelType == 1 || Device.PixelType == 2   ? TScanMode::Gray
                   : Device.PixelType == 3 || Device.PixelType == 4   ? TScanMode::Color
                   : FSettings.PixelType == 0                         ? TScanMode::BlackWhite
                   : FSettings.PixelType == 1                         ? TScanMode::Gray
                                                                      : TScanMode::Color;
    Applied.Source = Device.FeederEnabled ? TPaperSource::Feeder : TPaperSource::Flatbed;
    Applied.Duplex = Device.DuplexEnabled;
    // OnApplied is optional and is called only when no requested option failed.
    if (OnApplied)
        OnApplied(Applied);
}

// Page is taken by reference because it may be trimmed and is then moved into the writer.
// All-black pages are dropped first, then blank ones by sensitivity. FPageNumber rises for every
// delivered page, kept or not, so progress numbering follows the device.
void TScanJob::OnPageAcquired(QImage& Page, int DpiX, int DpiY) {
    // The lines of a page keep the words support has always searched the logs for.
    Log(QStringLiteral("ImageEnIOScanAcquireBitmap begin"));
    if (FWrittenPages) // the page has come, whatever becomes of it
        FUi.ShowPageBeingRead({});
    Log(QStringLiteral("Bitmap.Width: ") + QString::number(Page.width()));
    Log(QStringLiteral("Bitmap.Height: ") + QString::number(Page.height()));
    Log(QStringLiteral("DpiX: ") + QString::number(DpiX));
    Log(QStringLiteral("DpiY: ") + QString::number(DpiY));
    Log(QStringLiteral("PixelFormat: ") + QString::number(PixelFormatCode(Page)));
    if (IsAllBlackPage(Page)) {
        Log(QStringLiteral("Black page not included"));
    } else if (!LeaveOutAsBlank(Page)) {
        const PPreferences& Prefs = FServices.Prefs;
        // An AutoTrim of 0 means no trimming. Trimming comes before the thumbnail, so the review
        // shows the page as it will be written.
        if (const int AutoTrim = Prefs->GetAutoTrim(); AutoTrim != 0)
            Page = TrimPage(Page, AutoTrim);
        if (FWrittenPages)
            FUi.AddReviewPage(FPagesRead, MakeThumbnail(Page, ReviewThumbnailSize));
        try {
            // The page is encoded, then written while the device reads the next one.
            FDocument->AddPageAsync(
                std::move(Page),
                TJpegSettings::FromPrefs(FSettings.SaveBitsPerPixel, Prefs->GetSaveQuality()),
                {{DpiX, DpiY}, Prefs->GetPageSizeFromResolution()});
        } catch (...) {
            // The exception is kept so AcquirePages can rethrow it in place of the device's
            // failure, and it is rethrown here to the device's caller.
            FPageError = std::current_exception();
            throw;
        }
        // The page counts once it is read; it is written while the next one is read.
        PageCount = ++FPagesRead;
        EnterPhase(TJobPhase::Scanning);
    }
    Log(QStringLiteral("ImageEnIOScanAcquireBitmap end"));
    ++FPageNumber;
}

bool TScanJob::LeaveOutAsBlank(const QImage& Page) {
    // A sensitivity of 0 or below keeps every page, without measuring ink.
    const int Sensitivity = FSettings.BlankSensitivity;
    if (Sensitivity <= 0)
        return false;
    const double Coverage = InkCoverage(Page);
    // Every measured page's coverage is logged, not only pages left out.
    Log(QStringLiteral("Blek á síðunni: %1 %").arg(Coverage, 0, 'f', 3));
    if (!IsBlankPage(Coverage, Sensitivity))
        return false;
    Log(QStringLiteral("Auðri síðu sleppt: blek á %1 % síðunnar (mörkin %2 %)")
            .arg(Coverage, 0, 'f', 3)
            .arg(BlankPageLimit(Sensitivity), 0, 'f', 3));
    return true;
}

void TScanJob::OnDeviceClosed() {
    Log(QStringLiteral("AcquireClose"));
}

void TScanJob::OnAcquisitionFinished() {
    Log(QStringLiteral("FinishWork"));
}

void TScanJob::OnProgress(int Percent) {
    Log(QStringLiteral("Progress: ") + QString::number(Percent));
    // Progress is shown against FPageNumber, the page the device is reading now.
    FUi.SetPageProgress(FPageNumber, Percent);
    // Until the device tells the page's size there is no percentage to show.
    if (Percent < 0)
        FUi.SetStatusText(QStringLiteral("Vevara: les síðu ") + QString::number(FPageNumber));
    else
        FUi.SetStatusText(QStringLiteral("Vevara: ") + QString::number(Percent) +
                          QStringLiteral(" %"));
}

} // namespace vestla
