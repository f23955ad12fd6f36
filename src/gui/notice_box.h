#pragma once

#include "common/notice.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace vestla {

// The box of a notice: its text, "Reyna aftur" when the notice offers it, "Vista afrit…" when
// it has a document, and "Loka". It is not modal and deletes itself when closed, so whoever
// showed it goes on. Saving a copy keeps the box open (the user may still retry) and says
// where the copy went. GUI thread only.
class TNoticeBox final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNoticeBox)

public:
    explicit TNoticeBox(TNotice Notice, QWidget* Parent = nullptr);

    const TNotice& Notice() const { return FNotice; }

    QLabel* LText = nullptr;
    QPushButton* BRetry = nullptr;    // none without Retry
    QPushButton* BSaveCopy = nullptr; // none without a document
    QPushButton* BClose = nullptr;

private:
    void RetryClick();
    void SaveCopyClick();
    void CloseClick();

    TNotice FNotice;
};

namespace Dialogs {

// Shows Notice in a TNoticeBox and returns at once (opening its document first, when it asks
// to). Tests: see SetNoticeHook.
void ShowNotice(TNotice Notice);

// Tests: while set, ShowNotice hands the box to the hook instead of showing it; the hook owns
// it then. Returns the previous hook.
using TNoticeHook = std::function<void(TNoticeBox* Box)>;
TNoticeHook SetNoticeHook(TNoticeHook Hook);

// Lets the user save a copy of FileName, offering SuggestedName in the Documents folder (else
// home); an error box says why a copy failed. The copy's path; empty when cancelled or failed.
QString SaveFileCopy(QWidget* Owner, const QString& FileName, const QString& SuggestedName);

// Tests: while set, SaveFileCopy copies to the path the hook returns (empty: cancelled).
using TSaveFileHook = std::function<QString(const QString& Suggested)>;
TSaveFileHook SetSaveFileHook(TSaveFileHook Hook);

// Opens Document in the desktop's viewer (xdg-open) and returns at once; Done learns on the
// GUI thread whether a program took it (true when xdg-open still runs after a while: it may
// wait for the viewer). Tests: see SetOpenDocumentHook.
void OpenDocument(const QString& Document, std::function<void(bool Opened)> Done);

// Tests: while set, OpenDocument answers what the hook returns instead of opening anything.
using TOpenDocumentHook = std::function<bool(const QString& Document)>;
TOpenDocumentHook SetOpenDocumentHook(TOpenDocumentHook Hook);

} // namespace Dialogs
} // namespace vestla
