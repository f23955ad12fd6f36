#pragma once

#include "common/errors.h"
#include "common/scan_options.h"
#include "common/upload_error.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace vestla {

// Where a job stands. The first six are the job's life, the last four its ends.
enum class TJobState {
    Waiting,        // in the queue
    Consent,        // the user is asked whether the page may scan
    ChoosingSource, // the source is picked (perhaps by the user, in the chooser)
    Scanning,       // pages are read into the PDF
    Reviewing,      // the user looks the pages over before they are sent
    Uploading,      // the PDF goes to the web service
    Done,
    Failed,
    Refused,   // the user (or the program without a screen) did not let the page scan
    Cancelled, // "Hætta við", the page asked, or the program ended first
};

inline bool IsFinal(TJobState State) {
    return State == TJobState::Done || State == TJobState::Failed || State == TJobState::Refused ||
           State == TJobState::Cancelled;
}

// What is known of one job; holds no token, no file path and no PDF.
struct TJobStatus final {
    QString Id;
    // The page that sent the command ("" for a local program); only it may read the status.
    QString Origin;
    TJobState State = TJobState::Waiting;
    // The last state before the job ended (Waiting when it never started).
    TJobState Stage = TJobState::Waiting;
    int Pages = 0; // written into the PDF so far
    // The message the user saw when the job failed or was refused, as a page may read it:
    // without the paths of this computer the user's message may name (EVestlaError::
    // PageMessage).
    QString Message;
    TFailureReason Reason = TFailureReason::None; // why a failed job failed
    int UploadStatus = 0; // the web service's HTTP status, 0 until it answered
    TUploadError UploadError = TUploadError::None; // why a failed upload failed
    // The job the user started to send this one's document again ("Reyna aftur").
    QString RetriedAs;
    // What the job scanned with, once the device took its settings.
    std::optional<TAppliedOptions> Applied;
    // The page asked for settings of its own and the user does not let pages choose: the
    // user's settings were used instead.
    bool OptionsIgnored = false;
    QDateTime Queued;
    QDateTime Started; // null while waiting
    QDateTime Ended;   // null until final
    // Grows with every change, so a follower can wait for the next one.
    quint64 Revision = 0;
};

// The jobs as the command server may show them to the pages that started them. Any thread.
class IJobDirectory {
public:
    virtual ~IJobDirectory() = default;

    // The job's status once its revision is past After (or at once when it already is, or
    // the job has ended), waiting up to Wait for a change; none for a job not (or no longer)
    // known.
    virtual std::optional<TJobStatus> Status(const QString& JobId, quint64 After,
                                             std::chrono::milliseconds Wait) = 0;
    enum class TCancel {
        Cancelled,
        Unknown,   // not (or no longer) known, or ended
        Delivered, // the web service has taken its document: the job will end done
    };
    // Cancels a waiting or running job.
    virtual TCancel Cancel(const QString& JobId) = 0;
    // A job runs or waits.
    virtual bool Busy() const = 0;
    // The user trusts the page at Origin to scan (an opaque origin never is).
    virtual bool IsTrusted(const QString& Origin) const = 0;
};

} // namespace vestla
