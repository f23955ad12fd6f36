// The scan job: from the chosen source to one PDF, and on to the web service.
#include "job/scan_job.h"

#include "common/on_exit.h"
#include "common/version.h"
#include "imaging/pdf_writer.h"
#include "upload/rest_client.h"
#include "upload/temp_folder.h"
#include "upload/upload.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

namespace vestla {

// The temporary folder is made once here, so every job this object runs writes its PDF into that
// same folder.
TScanJob::TScanJob(TJobServices Services, IScanDevices& Devices, IScanUi& Ui)
    : FServices(std::move(Services)), FUi(Ui), FTempFolder(std::make_unique<TTempFolder>()) {
    AttachScanner(Devices);
}

TScanJob::~TScanJob() = default;

// Each device event calls back into this object through the captured this, so the devices must not
// raise events after this object is gone.
void TScanJob::AttachScanner(IScanDevices& Devices) {
    FDevices = &Devices;
    Devices.SetAcquireEvents({
        .OnPageAcquired = [this](QImage& Page, int DpiX,
                                 int DpiY) { OnPageAcquired(Page, DpiX, DpiY); },
        .OnProgress = [this](int Percent) { OnProgress(Percent); },
        .OnLinesRead = [this](const QImage& LinesSoFar,
                              int PageLines) { OnLinesRead(LinesSoFar, PageLines); },
        .OnDeviceClosed = [this] { OnDeviceClosed(); },
        .OnAcquisitionFinished = [this] { OnAcquisitionFinished(); },
    });
}

void TScanJob::Log(const QString& Text) const {
    FServices.Log->Debug(Text, LogTag::Scan);
}

// OnStep is cleared between jobs, so a phase entered outside a job is reported to nobody; each
// report carries the current PageCount.
void TScanJob::EnterPhase(TJobPhase Phase) const {
    if (OnStep)
        OnStep(Phase, PageCount);
}

void TScanJob::ThrowIfStopped() const {
    if (FStop.stop_requested())
        throw EJobCancelled();
}

void TScanJob::StartCounting(bool WillUpload) {
    PageCount = 0;
    UploadStatus = 0;
    UploadError = TUploadError::None;
    UnsentFile.clear();
    FWillUpload = WillUpload;
}

QString TScanJob::Scan(const QString& Url, const QString& Token, const QString& SessionId,
                       std::stop_token Stop, const TScanOptions& Options) {
    FStop = std::move(Stop);
    // Runs on every way out, throws included, so a later call never sees this job's stop token.
    const TOnExit ForgetStop([this] { FStop = {}; });
    // Taken once here, so a settings change during the job does not affect it.
    FSettings = JobSettings(*FServices.Prefs, Options);
    Log(QStringLiteral("Byrja skönnun: ") +
        QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
        QStringLiteral(", útgáfa: ") + GetFileVersionStr());
    FUi.ShowScForm();
    // These guards undo in reverse order on exit: cursor first, then the activity indicator, then
    // the window goes back to the tray.
    const TOnExit BackToTray([this] { FUi.MinimizeToTray(); });
    FUi.SetStatusText(QStringLiteral("Byrja skönnun...."));
    FUi.StartActivity();
    const TOnExit StopIndicator([this] { FUi.StopActivity(); });

    // WillUpload is true only when a web-service address was given.
    StartCounting(!Url.isEmpty());
    if (Options.Any())
        Log(QStringLiteral("Vefsíðan bað um: ") + ScanOptionsText(Options));
    Log(QStringLiteral("Undibý skönnun"));
    // A debug level above zero writes the device trace into the application folder; at zero an
    // empty path is passed.
    FDevices->SetTraceFile(
        FServices.Prefs->GetDebug() > 0
            ? QDir(FServices.AppFolder).filePath(QStringLiteral("ScanAPIlog.txt"))
            : QString());
    FUi.SetStatusText(QStringLiteral("Vel skanna"));
    EnterPhase(TJobPhase::ChoosingSource);
    const TSourceType Kind = SelectScanSource();
    ThrowIfStopped();

    FUi.SetWaitCursor(true);
    const TOnExit NormalCursor([this] { FUi.SetWaitCursor(false); });
    EnterPhase(TJobPhase::Scanning);
    QString FileName;
    if (Kind == TSourceType::File)
        ImportFilesToPdf(FileName);
    else
        AcquireToPdf(FileName);
    Log(QStringLiteral("Skrá: ") + FileName);
    Log(QStringLiteral("Vista skrá endar"));

    // With an address and, say, 3 pages the document is uploaded; with 0 pages the job fails
    // whether or not there is an address; without an address the path is simply returned.
    if (!Url.isEmpty() && PageCount > 0) {
        ThrowIfStopped();
        Upload(FileName, Url, Token, SessionId, true);
    } else if (PageCount == 0) {
        throw EVestlaError(QStringLiteral("Engin síða var skönnuð"));
    }
    return FileName;
}

void TScanJob::Resend(const QString& FileName, int Pages, const QString& Url, const QString& Token,
                      const QString& SessionId, std::stop_token Stop) {
    FStop = std::move(Stop);
    const TOnExit ForgetStop([this] { FStop = {}; });
    Log(QStringLiteral("Sendi skjal aftur: ") + FileName);
    FUi.ShowScForm();
    const TOnExit BackToTray([this] { FUi.MinimizeToTray(); });
    FUi.StartActivity();
    const TOnExit StopIndicator([this] { FUi.StopActivity(); });
    StartCounting(true);
    // Set after StartCounting has reset it to 0, so the phase reports carry the resent document's
    // page count.
    PageCount = Pages;
    ThrowIfStopped();
    Upload(FileName, Url, Token, SessionId, false);
}

void TScanJob::Upload(const QString& FileName, const QString& Url, const QString& Token,
                      const QString& SessionId, bool RemoveOnStop) {
    EnterPhase(TJobPhase::Uploading);
    FUi.SetStatusText(QStringLiteral("Sendi skrá"));
    const TUploadServices Services{
        .Log = FServices.Log,
        .Stop = FStop,
        .OnLastBodyBytes =
            [this] {
                EnterPhase(TJobPhase::Delivered);
                return !FStop.stop_requested();
            },
    };
    try {
        UploadStatus = SendaSkra(Url, Token, SessionId, FileName, Services);
    } catch (const EUploadFailed& Failed) {
        // Recorded before rethrowing, so the queue can keep the document and offer a retry.
        UploadStatus = Failed.Status();
        UploadError = Failed.Error();
        UnsentFile = FileName;
        throw;
    } catch (const ERequestStopped&) {
        // The user stopped it: a scan leaves no document behind, a document sent again
        // stays where the user keeps it.
        if (RemoveOnStop)
            QFile::remove(FileName);
        throw EJobCancelled();
    } catch (const EVestlaError&) {
        // Whatever kept it from the web service, the pages are not lost.
        UnsentFile = FileName;
        throw;
    }
    FUi.SetStatusText(QStringLiteral("Lokið"));
}

} // namespace vestla
