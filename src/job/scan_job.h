#pragma once

#include "common/errors.h"
#include "common/upload_error.h"
#include "devices/scan_devices.h"
#include "job/job_settings.h"
#include "job/scan_ui.h"
#include "logging/log_writer.h"
#include "prefs/preferences.h"
#include "sources/source_types.h"

#include <QImage>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace vestla {

class TPdfWriter;
class TTempFolder;

// A source to scan from: its type and the device's name.
struct TScanSource final {
    TSourceType Type = TSourceType::NotSaved;
    QString Name;
};

// The steps of a job a web page can follow, and the moment the last bytes of the document go
// to the web service: from then on the service may have it all, and a cancel changes nothing;
// the job ends as the service answers. The job's stop is read right after Delivered is told,
// so a handler that takes the job's stop under a lock it also holds here decides, once,
// whether the document goes or the cancel wins.
enum class TJobPhase { ChoosingSource, Scanning, Reviewing, Uploading, Delivered };

// The job ended because the user (or the program's end) stopped it; nothing was uploaded
// and its PDF is gone.
class EJobCancelled final : public EVestlaError {
public:
    EJobCancelled() : EVestlaError(QStringLiteral("Hætt var við skönnun")) {}
};

// The user closed the chooser or the file picker without a choice: the job fails with the
// message (the page learns why), and no box follows, since the user has just decided.
class ENothingChosen final : public EVestlaError {
public:
    using EVestlaError::EVestlaError;
};

// What every job needs from the program, passed in by its wiring.
struct TJobServices final {
    PLogWriter Log;
    PPreferences Prefs;
    // The application folder: the device trace is written there.
    QString AppFolder;
};

// The scan job: from the chosen source to one PDF, and on to the web service. One object
// runs every job of the program, one at a time, on the job thread; it owns the job's state
// (the page count, the open document) between jobs as the main window once did.
class TScanJob final {
public:
    TScanJob(TJobServices Services, IScanDevices& Devices, IScanUi& Ui);
    ~TScanJob();
    TScanJob(const TScanJob&) = delete;
    TScanJob& operator=(const TScanJob&) = delete;

    // Scans (or imports) into a new PDF and, given a web-service address, uploads it, with
    // the user's settings and what Options asks over them. Returns the PDF's path; throws
    // EVestlaError with the message for the user, and EJobCancelled when Stop was requested.
    QString Scan(const QString& Url, const QString& Token, const QString& SessionId,
                 std::stop_token Stop = {}, const TScanOptions& Options = {});
    // Makes the PDF of the given image files as the file source does, asking nothing and
    // sending nothing. Returns the PDF's path; throws as Scan does.
    QString ImportFiles(const QStringList& Files, std::stop_token Stop = {});
    // Sends a document made earlier (Pages pages) to the web service again, as Scan does.
    // A stop ends the upload and leaves the document where it is.
    void Resend(const QString& FileName, int Pages, const QString& Url, const QString& Token,
                const QString& SessionId, std::stop_token Stop = {});

    // Picks the source of a job, asking the user when the saved one cannot be trusted, and
    // selects its scanner. Returns its type: Scanner or File.
    TSourceType SelectScanSource();
    TScanSource GetScanSource();
    bool FindScanSource(const QString& Name, TSourceType& Type);
    QString GetScanSourcesHash();

    // The devices every job scans through.
    void AttachScanner(IScanDevices& Devices);
    IScanDevices& Devices() { return *FDevices; }

    // The acquisition's events (TAcquireEvents): they run on the job thread while a device
    // acquires.
    void OnPageAcquired(QImage& Page, int DpiX, int DpiY);
    void OnDeviceClosed();
    void OnAcquisitionFinished();
    void OnProgress(int Percent);
    void OnLinesRead(const QImage& LinesSoFar, int PageLines);

    // Pages written into the current PDF document.
    int PageCount = 0;
    // The web service's HTTP status for the last job's upload; 0 without an answer.
    int UploadStatus = 0;
    // Why the last job's upload failed.
    TUploadError UploadError = TUploadError::None;
    // The last job's document when its upload failed: it is still there, for the user to
    // send again or save. Empty otherwise.
    QString UnsentFile;

    // Told of each step the job enters, and of each page written, on the job thread.
    std::function<void(TJobPhase Phase, int PagesWritten)> OnStep;
    // Told what the scanner took of the job's settings, once it took them, on the job thread.
    std::function<void(const TAppliedOptions& Applied)> OnApplied;

private:
    void AcquireToPdf(QString& FileName);
    // One acquisition from the selected device into the open document; throws EJobCancelled
    // on a stop, and the device's fault (or the page handler's) with the pages missing.
    void AcquirePages();
    // The user reviews this job's pages before they are sent (logged when the setting asks
    // for it and nobody can).
    bool WillReview() const;
    // Opens the review window on the open document.
    void OpenReview();
    // The user sees the document, scanning more as often as asked, until "Senda": then the
    // document is closed as the user left it. Throws EJobCancelled for "Hætta við".
    void ReviewAndClose();
    // Closes the document with Pages, in their order and turns.
    void CloseAsReviewed(const std::vector<TReviewedPage>& Pages);
    // The user leaves out pages with next to no ink, and this is one (logged either way).
    bool LeaveOutAsBlank(const QImage& Page);
    void ApplyScanSettings();
    void LogScanSettings();
    // What the device took, told to OnApplied; throws for what the page asked and the device
    // cannot do.
    void CheckDeviceTookTheSettings();
    void ImportFilesToPdf(QString& FileName);
    // Sends FileName; see Scan and Resend for what a stop does to it.
    void Upload(const QString& FileName, const QString& Url, const QString& Token,
                const QString& SessionId, bool RemoveOnStop);
    void WriteFilesToPdf(const QStringList& Files, QString& FileName);
    // Nothing of the last job counts for this one.
    void StartCounting(bool WillUpload);
    void Log(const QString& Text) const;
    void EnterPhase(TJobPhase Phase) const;
    void ThrowIfStopped() const;

    TJobServices FServices;
    IScanUi& FUi;
    IScanDevices* FDevices = nullptr;
    std::stop_token FStop;
    // Where every job of the run writes its PDF.
    std::unique_ptr<TTempFolder> FTempFolder;
    // The running scan's settings.
    TJobSettings FSettings;
    // The page being read, from 1; the progress events tell its percent.
    int FPageNumber = 0;
    // Pages read into the document so far (some may still be being written).
    int FPagesRead = 0;
    // The failure of the job's own page handler, which ended the acquisition.
    std::exception_ptr FPageError;
    // The document goes to a web service when it is made.
    bool FWillUpload = false;
    // The PDF document of the running job, between its opening and its closing.
    std::unique_ptr<TPdfWriter> FDocument;
    // Where each page of the document lies in its file, while the user reviews it (shared
    // with the review window's loader); null otherwise.
    struct TWrittenPages;
    std::shared_ptr<TWrittenPages> FWrittenPages;
};

} // namespace vestla
