#pragma once

// A job's person for tests of the job core: records what the job shows and answers what it
// asks from the test's settings, at once, on the job's thread.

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
    std::function<std::optional<TSourceChoice>(const TDeviceLists& Lists, const QString& Saved)>
        Chooser;
    QStringList FilesToPick;

    // What the job did, in order.
    QStringList StatusTexts() const { return Locked(FStatusTexts); }
    QStringList Questions() const { return Locked(FQuestions); }
    std::vector<std::pair<TMessageKind, QString>> Messages() const { return Locked(FMessages); }
    QStringList Opened() const { return Locked(FOpened); }
    int ChooserOpened() const { return Locked(FChooserOpened); }
    int PickerOpened() const { return Locked(FPickerOpened); }
    bool WindowShown() const { return Locked(FWindowShown); }
    bool Active() const { return Locked(FActive); }
    bool WaitCursor() const { return Locked(FWaitCursor); }
    bool JobRunning() const { return Locked(FJobRunning); }
    int PageNumber() const { return Locked(FPageNumber); }
    // Called with each status text as it is set (on the job thread).
    std::function<void(const QString& Text)> OnStatusText;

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
    void SetPageNumber(int Page) override { Set(FPageNumber, Page); }
    void SetWaitCursor(bool Wait) override { Set(FWaitCursor, Wait); }
    bool Ask(const QString& Question, std::string_view) override {
        {
            std::lock_guard Lock(FMutex);
            FQuestions << Question;
        }
        return OnAsk ? OnAsk(Question) : AnswerYes;
    }
    std::optional<TSourceChoice> ChooseSource(const TDeviceLists& Lists,
                                              const QString& SavedName) override {
        {
            std::lock_guard Lock(FMutex);
            ++FChooserOpened;
        }
        return Chooser ? Chooser(Lists, SavedName) : std::nullopt;
    }
    QStringList PickFiles(const QString& Filter) override {
        std::lock_guard Lock(FMutex);
        ++FPickerOpened;
        LastFilter = Filter;
        return FilesToPick;
    }
    void ShowMessage(TMessageKind Kind, const QString& Text, std::string_view) override {
        std::lock_guard Lock(FMutex);
        FMessages.emplace_back(Kind, Text);
    }
    void OpenDocument(const QString& FileName) override {
        std::lock_guard Lock(FMutex);
        FOpened << FileName;
    }

    QString LastFilter;

private:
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
    std::vector<std::pair<TMessageKind, QString>> FMessages;
    QStringList FOpened;
    int FChooserOpened = 0;
    int FPickerOpened = 0;
    bool FWindowShown = false;
    bool FActive = false;
    bool FWaitCursor = false;
    bool FJobRunning = false;
    int FPageNumber = 0;
};

} // namespace vestla::test
