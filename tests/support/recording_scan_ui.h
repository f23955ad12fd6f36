#pragma once

// A job's person for tests of the job core: records what the job shows and answers what it
// asks from the test's settings, at once, on the job's thread. As the tray program does, a
// call whose job is stopped before or while it asks returns the "closed" answer.

#include "job/scan_ui.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vestla::test {

class TRecordingScanUi final : public IScanUi {
public:
    // Answers; set before the job runs. OnAsk, when set, answers instead of AnswerYes (and
    // may hold the job there).
    bool AnswerYes = false;
    std::function<bool(const QString& Question)> OnAsk;
    std::function<std::optional<TSourceChoice>(const QStringList& Scanners, const QString& Saved)>
        Chooser;
    QStringList FilesToPick;
    // Called while the picker is open, before it answers.
    std::function<void()> OnPick;
    // Set, the test's answer comes even when the job was stopped while it asked: the person
    // answered just as the stop came.
    bool AnswerDespiteStop = false;

    // What the job did, in order.
    QStringList StatusTexts() const { return Locked(FStatusTexts); }
    QStringList Questions() const { return Locked(FQuestions); }
    QStringList QuestionTitles() const { return Locked(FQuestionTitles); }
    // The notices shown, in order; their callbacks are the job's.
    std::vector<TNotice> Notices() const { return Locked(FNotices); }
    // Called with each notice after it is recorded, on the caller's thread.
    std::function<void(const TNotice& Notice)> OnNotice;
    // The message boxes and notices, in order.
    std::vector<std::pair<TMessageKind, QString>> Messages() const { return Locked(FMessages); }
    QStringList Opened() const { return Locked(FOpened); }
    int ChooserOpened() const { return Locked(FChooserOpened); }
    int PickerOpened() const { return Locked(FPickerOpened); }
    // Questions, choosers, pickers and boxes opened for a job already stopped.
    int OpenedAfterStop() const { return Locked(FOpenedAfterStop); }
    bool WindowShown() const { return Locked(FWindowShown); }
    bool Active() const { return Locked(FActive); }
    bool WaitCursor() const { return Locked(FWaitCursor); }
    bool JobRunning() const { return Locked(FJobRunning); }
    int PageNumber() const { return Locked(FPageNumber); }
    // Called with each status text as it is set (on the job thread).
    std::function<void(const QString& Text)> OnStatusText;
    // Called with each message box after it is recorded, on the caller's thread.
    std::function<void(TMessageKind Kind, const QString& Text)> OnMessage;
    // Called when the program ends (Close), before it returns.
    std::function<void()> OnClose;
    // Close was called.
    bool Closed() const { return Locked(FClosed); }

    // The review: OnReview answers each AwaitReview (Cancel when unset), given the pages the
    // window has got so far, by id; it runs on the job thread and may hold the job there.
    std::function<TReviewAnswer(const std::vector<int>& Pages)> OnReview;
    int ReviewsOpened() const { return Locked(FReviewsOpened); }
    bool ReviewOpen() const { return Locked(FReviewOpen); }
    std::vector<int> ReviewPages() const { return Locked(FReviewPages); }
    std::vector<QImage> Thumbnails() const { return Locked(FThumbnails); }
    // The pictures of pages being read, in order (null ones included).
    std::vector<QImage> PagesBeingRead() const { return Locked(FPagesBeingRead); }
    TPageLoader Loader() const { return Locked(FLoader); }

    // Set, the job runs as without a screen: nobody can be asked.
    bool NoScreen = false;
    bool CanAsk() const override { return !NoScreen; }

    void SetJobRunning(bool Running) override { Set(FJobRunning, Running); }
    void ShowScForm() override { Set(FWindowShown, true); }
    void MinimizeToTray() override { Set(FWindowShown, false); }
    void SetStatusText(const QString& Text) override {
        {
            std::lock_guard Lock(FMutex);
            FStatusTexts << Text;
        }
        if (OnStatusText)
            OnStatusText(Text);
    }
    void StartActivity() override { Set(FActive, true); }
    void StopActivity() override { Set(FActive, false); }
    void SetPageProgress(int Page, int) override { Set(FPageNumber, Page); }
    void SetWaitCursor(bool Wait) override { Set(FWaitCursor, Wait); }
    bool Ask(const QString& Title, const QString& Question, TLogTag,
             std::stop_token Stop) override {
        {
            std::lock_guard Lock(FMutex);
            FQuestions << Question;
            FQuestionTitles << Title;
            CountStopped(Stop);
        }
        return Answer(Stop, OnAsk ? OnAsk(Question) : AnswerYes, false);
    }
    std::optional<TSourceChoice> ChooseSource(const QStringList& Scanners, const QString& SavedName,
                                              std::stop_token Stop) override {
        {
            std::lock_guard Lock(FMutex);
            ++FChooserOpened;
            CountStopped(Stop);
        }
        return Answer(Stop, Chooser ? Chooser(Scanners, SavedName) : std::nullopt,
                      std::optional<TSourceChoice>());
    }
    QStringList PickFiles(const QString& Filter, std::stop_token Stop) override {
        QStringList Files;
        {
            std::lock_guard Lock(FMutex);
            ++FPickerOpened;
            CountStopped(Stop);
            LastFilter = Filter;
            Files = FilesToPick;
        }
        if (OnPick)
            OnPick();
        return Answer(Stop, Files, QStringList());
    }
    void ShowMessage(TMessageKind Kind, const QString& Text, TLogTag,
                     std::stop_token Stop) override {
        {
            std::lock_guard Lock(FMutex);
            FMessages.emplace_back(Kind, Text);
            CountStopped(Stop);
        }
        if (OnMessage)
            OnMessage(Kind, Text);
    }
    void ShowNotice(TNotice Notice, TLogTag) override {
        {
            std::lock_guard Lock(FMutex);
            if (Notice.OpenDocument)
                FOpened << Notice.Document;
            // What the user was told, as the boxes are.
            FMessages.emplace_back(Notice.Kind, Notice.Text);
            FNotices.push_back(Notice);
        }
        if (OnNotice)
            OnNotice(Notice);
    }
    void OpenReview(TPageLoader Loader) override {
        std::lock_guard Lock(FMutex);
        ++FReviewsOpened;
        FReviewOpen = true;
        FLoader = std::move(Loader);
        FReviewPages.clear();
        FThumbnails.clear();
    }
    void AddReviewPage(int Id, QImage Thumbnail) override {
        std::lock_guard Lock(FMutex);
        FReviewPages.push_back(Id);
        FThumbnails.push_back(std::move(Thumbnail));
    }
    void ShowPageBeingRead(QImage LinesSoFar) override {
        std::lock_guard Lock(FMutex);
        FPagesBeingRead.push_back(std::move(LinesSoFar));
    }
    TReviewAnswer AwaitReview(std::stop_token Stop) override {
        const std::vector<int> Pages = ReviewPages();
        return Answer(Stop, OnReview ? OnReview(Pages) : TReviewAnswer{}, TReviewAnswer{});
    }
    void CloseReview() override { Set(FReviewOpen, false); }
    void Close() override {
        Set(FClosed, true);
        if (OnClose)
            OnClose();
    }

    QString LastFilter;

private:
    // Under FMutex.
    void CountStopped(const std::stop_token& Stop) {
        if (Stop.stop_requested())
            ++FOpenedAfterStop;
    }
    template <typename T> T Answer(const std::stop_token& Stop, T Given, T Closed) const {
        return Stop.stop_requested() && !AnswerDespiteStop ? Closed : Given;
    }
    template <typename T> T Locked(const T& Value) const {
        std::lock_guard Lock(FMutex);
        return Value;
    }
    template <typename T> void Set(T& Field, T Value) {
        std::lock_guard Lock(FMutex);
        Field = Value;
    }

    mutable std::mutex FMutex;
    QStringList FStatusTexts;
    QStringList FQuestions;
    QStringList FQuestionTitles;
    std::vector<TNotice> FNotices;
    std::vector<std::pair<TMessageKind, QString>> FMessages;
    QStringList FOpened;
    int FChooserOpened = 0;
    int FPickerOpened = 0;
    int FOpenedAfterStop = 0;
    bool FWindowShown = false;
    bool FActive = false;
    bool FWaitCursor = false;
    bool FJobRunning = false;
    int FPageNumber = 0;
    bool FClosed = false;
    int FReviewsOpened = 0;
    bool FReviewOpen = false;
    std::vector<int> FReviewPages;
    std::vector<QImage> FThumbnails;
    std::vector<QImage> FPagesBeingRead;
    TPageLoader FLoader;
};

} // namespace vestla::test
