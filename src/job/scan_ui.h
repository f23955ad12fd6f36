#pragma once

#include "common/message_kind.h"
#include "common/notice.h"
#include "common/page_review.h"
#include "common/source_type.h"
#include "logging/log_tags.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

namespace vestla {

// The user's choice in the source chooser.
struct TSourceChoice final {
    TSourceType Type = TSourceType::NotSaved;
    QString Name{};
    // "Alltaf nota þennan búnað": keep the choice for the next jobs.
    bool Always = false;
    // "Leita aftur": the job lists the scanners again and asks again.
    bool SearchAgain = false;
};

// What the program needs from a person: a job's window, questions, the source chooser, the
// file picker and message boxes. It is declared once here and implemented once for each kind
// of user: the tray program answers on the GUI thread (a call from another thread waits for
// its answer there; the GUI thread never waits for the job), the headless program at once
// without windows. The job thread calls it, one job at a time; the service calls
// ShowMessage (what it tells the user outside a job) and Close on the thread that runs the
// event loop. What a job tells at its end is a notice, which waits for nobody. Once the
// program is ending every question is answered "no" or "cancelled" at once.
//
// Whatever waits for a person takes the job's stop. A stop requested before or during the
// call (the page's cancel, "Hætta við", the program's end) closes the box, chooser or picker
// at once and the call returns the "closed" answer: no, none, nothing picked. A person's
// answer may still arrive together with the stop, so the job checks its stop after each
// answer. A failure of the window itself reaches the job as an EVestlaError.
class IScanUi {
public:
    virtual ~IScanUi() = default;

    // A job starts or has ended (also one that never showed its window): the user can
    // cancel it meanwhile, and the tray tells that it runs.
    virtual void SetJobRunning(bool Running) = 0;
    // The job's status window: shown at its start, back in the tray at its end.
    virtual void ShowScForm() = 0;
    virtual void MinimizeToTray() = 0;
    virtual void SetStatusText(const QString& Text) = 0;
    virtual void StartActivity() = 0;
    virtual void StopActivity() = 0;
    // The page being read, counted from 1 (0 when none is), and how much of it has come in
    // percent (-1 while the device has not told the page's size).
    virtual void SetPageProgress(int Page, int Percent) = 0;
    virtual void SetWaitCursor(bool Wait) = 0;

    // Whether a person can be asked at all (false without a screen).
    virtual bool CanAsk() const { return true; }
    // A yes/no question under Title; true for yes. Without a screen the question goes to
    // Tag's log, as a message box does.
    virtual bool Ask(const QString& Title, const QString& Question, TLogTag Tag,
                     std::stop_token Stop) = 0;
    // The source chooser over the scanners and the file source, offering SavedName first when
    // it is listed; none when the user cancels.
    virtual std::optional<TSourceChoice>
    ChooseSource(const QStringList& Scanners, const QString& SavedName, std::stop_token Stop) = 0;
    // Existing image files to import; none when cancelled.
    virtual QStringList PickFiles(const QString& Filter, std::stop_token Stop) = 0;
    // A message box with a single OK button; returns when it is closed.
    virtual void ShowMessage(TMessageKind Kind, const QString& Text, TLogTag Tag,
                             std::stop_token Stop) = 0;
    // Shows Notice and returns at once: the box stays while the program goes on, and its
    // buttons call back on the GUI thread. Without a screen it goes to Tag's log, and the
    // document stays where it is.
    virtual void ShowNotice(TNotice Notice, TLogTag Tag) = 0;

    // The review window, where the user sees the document before it is sent. OpenReview opens
    // it empty, with the loader its large view decodes pages with; each page comes with
    // AddReviewPage as it is read (Id counts the pages read, from 0), and the page being read
    // with ShowPageBeingRead (a small picture of the lines so far; a null image once none is
    // read). AwaitReview lets the user act and returns the choice: Cancel when the job is
    // stopped. The window stays open, with the user's changes, across "Skanna fleiri síður"
    // until CloseReview. Without a screen nobody reviews (CanAsk is false) and none of these
    // is called.
    virtual void OpenReview(TPageLoader Loader) = 0;
    virtual void AddReviewPage(int Id, QImage Thumbnail) = 0;
    virtual void ShowPageBeingRead(QImage LinesSoFar) = 0;
    virtual TReviewAnswer AwaitReview(std::stop_token Stop) = 0;
    virtual void CloseReview() = 0;

    // The program is ending: every call that waits for the person returns its "closed" answer
    // now, and every later one at once, so the job thread never waits for a window that will
    // not come.
    virtual void Close() = 0;
};

} // namespace vestla
