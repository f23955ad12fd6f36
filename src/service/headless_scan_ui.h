#pragma once

#include "job/scan_ui.h"
#include "logging/log_writer.h"

namespace vestla {

// The person of a program without a screen (--headless): every box becomes a log line (with
// the tag of the part that shows it) and a line on standard error, questions are answered
// "no", the chooser takes the saved device (under a new network address too; when it is not
// there the job fails rather than scan from another) or else the first one (never files), no
// files can be picked, and the window calls do nothing. Answers at once on the calling thread,
// so neither a stop nor the program's end ever has anything to close.
class THeadlessScanUi final : public IScanUi {
public:
    explicit THeadlessScanUi(PLogWriter Log) : FLog(std::move(Log)) {}

    void SetJobRunning(bool) override {}
    void ShowScForm() override {}
    void MinimizeToTray() override {}
    void SetStatusText(const QString&) override {}
    void StartActivity() override {}
    void StopActivity() override {}
    void SetPageProgress(int, int) override {}
    void SetWaitCursor(bool) override {}
    bool CanAsk() const override { return false; }
    bool Ask(const QString& Title, const QString& Question, TLogTag Tag, std::stop_token) override;
    std::optional<TSourceChoice> ChooseSource(const QStringList& Scanners, const QString& SavedName,
                                              std::stop_token) override;
    QStringList PickFiles(const QString&, std::stop_token) override { return {}; }
    void ShowMessage(TMessageKind Kind, const QString& Text, TLogTag Tag, std::stop_token) override;
    // The notice's text and where its document is kept; nothing is opened.
    void ShowNotice(TNotice Notice, TLogTag Tag) override;
    // Nobody reviews without a screen: the job sends the pages as read.
    void OpenReview(TPageLoader) override {}
    void AddReviewPage(int, QImage) override {}
    void ShowPageBeingRead(QImage) override {}
    TReviewAnswer AwaitReview(std::stop_token) override { return {}; }
    void CloseReview() override {}
    void Close() override {}

private:
    PLogWriter FLog;
};

} // namespace vestla
