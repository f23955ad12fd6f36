#pragma once

#include "common/message_kind.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <stop_token>

class QDialog;
class QWidget;

namespace vestla {

// Every message box and modal dialog of the program goes through here, so that the tests can
// answer them without a screen. Main thread only.
//
// What a job shows takes the job's stop: a stop requested from any thread closes the box or
// dialog at once, as its cancel button would (a question is answered "no"), and one requested
// before shows nothing.
namespace Dialogs {

// A box's usual title for Kind.
QString Caption(TMessageKind Kind);

// What a box shows of Text, so that it fits a small screen (long words broken, the middle of
// a very long text left out).
QString BoxText(const QString& Text);

// Information and error boxes have a single OK button, which Enter and Escape press.
void ShowMessage(TMessageKind Kind, const QString& Text, std::stop_token Stop = {});

// A yes/no question; true for yes. Enter and Escape answer no: a yes takes a deliberate
// choice. Title replaces the usual caption.
bool Ask(const QString& Text, std::stop_token Stop = {}, const QString& Title = {});

// Shows Dialog modally and returns its result.
int Exec(QDialog& Dialog, std::stop_token Stop = {});

// While it lives, a stop requested from any thread rejects Dialog on the GUI thread (it
// closes as by its cancel button). Made before the dialog is shown, a stop requested already
// closes it as soon as it shows.
class TRejectOnStop final {
public:
    TRejectOnStop(QDialog& Dialog, std::stop_token Stop);
    TRejectOnStop(const TRejectOnStop&) = delete;
    TRejectOnStop& operator=(const TRejectOnStop&) = delete;

private:
    struct TReject {
        QDialog* Dialog;
        void operator()() const noexcept;
    };
    std::stop_callback<TReject> FCallback;
};

// Lets the user pick existing files to open (several allowed); none when cancelled. The dialog
// opens in PickFilesFolder.
QStringList PickFiles(QWidget* Owner, const QString& Filter, std::stop_token Stop = {});

// The folder files were last picked from in this run; before that the user's Pictures
// folder, else Documents, else home.
QString PickFilesFolder();

// Tests: while set, boxes and questions go to the hook instead of the screen; its result
// answers a question. Returns the previous hook.
using TMessageHook = std::function<bool(TMessageKind Kind, const QString& Text)>;
TMessageHook SetMessageHook(TMessageHook Hook);

// Tests: while set, Exec hands the dialog to the hook (which may change it) instead of
// showing it, and returns the hook's result. Message boxes (without a message hook) and the
// file dialog (without a pick-files hook) reach it too. Returns the previous hook.
using TExecHook = std::function<int(QDialog& Dialog)>;
TExecHook SetExecHook(TExecHook Hook);

// Tests: while set, PickFiles returns what the hook returns.
using TPickFilesHook = std::function<QStringList(const QString& Filter)>;
TPickFilesHook SetPickFilesHook(TPickFilesHook Hook);

} // namespace Dialogs
} // namespace vestla
