/*
 * Builds a non-modal notice box and the Dialogs functions that show it, save a copy of its
 * document and open that document with xdg-open. ShowNotice makes the box and, when the notice
 * asks, starts OpenDocument first; that call answers later, and if no program took the file its
 * callback adds a hint to the box, if the box still exists. Three file-scope hooks, each set and
 * swapped by its Set function, replace the screen, the save dialog and the opener. The notice's
 * Retry and Dismissed callbacks are each taken out before they run, so each runs at most once.
 */
#include "gui/notice_box.h"

#include "gui/desktop_program.h"
#include "gui/dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace vestla {

namespace {

// Empty unless a test sets them; when set, each replaces the screen, the save dialog or xdg-open.
Dialogs::TNoticeHook GNoticeHook;
Dialogs::TSaveFileHook GSaveFileHook;
Dialogs::TOpenDocumentHook GOpenDocumentHook;

// writableLocation may answer an empty string or a folder that does not exist; home is used then.
QString DefaultSaveFolder() {
    const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !Documents.isEmpty() && QFileInfo(Documents).isDir() ? Documents : QDir::homePath();
}

// Copies From to To, replacing what the user agreed to replace; an error text or empty.
QString CopyProblem(const QString& From, const QString& To) {
    // Both paths resolve to the same file: nothing to copy, and removing To below would delete the
    // source itself.
    if (QFileInfo(From).canonicalFilePath() == QFileInfo(To).canonicalFilePath())
        return {};
    // The copy goes to To plus ".part" first, so To is only replaced by a complete copy; e.g.
    // "a.pdf" is written as "a.pdf.part" and then renamed. Any leftover part file is removed
    // because QFile::copy does not overwrite.
    const QString Partial = To + QStringLiteral(".part");
    QFile::remove(Partial);
    QFile Source(From);
    if (!Source.copy(Partial))
        return Source.errorString();
    // The file dialog asked before an existing file is replaced.
    QFile::remove(To);
    // On a failed rename the part file is removed, and the returned text names the target.
    if (!QFile::rename(Partial, To)) {
        QFile::remove(Partial);
        return QStringLiteral("ekki var hægt að skrifa %1").arg(To);
    }
    return {};
}

} // namespace

// WA_DeleteOnClose makes the box delete itself when closed, so code that holds it past that point
// needs a QPointer, as ShowNotice does.
TNoticeBox::TNoticeBox(TNotice Notice, QWidget* Parent)
    : QDialog(Parent), FNotice(std::move(Notice)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("VestlaRozedu: ") + Dialogs::Caption(FNotice.Kind));

    auto* Icon = new QLabel(this);
    const int IconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Icon->setPixmap(style()
                        ->standardIcon(FNotice.Kind == TMessageKind::Error
                                           ? QStyle::SP_MessageBoxCritical
                                           : QStyle::SP_MessageBoxInformation,
                                       nullptr, this)
                        .pixmap(IconSize, IconSize));
    Icon->setAlignment(Qt::AlignTop);
    LText = new QLabel(Dialogs::BoxText(FNotice.Text), this);
    // A notice quotes a web service's answer, names files and scanners: a tag in them must
    // show as written, never load a picture, draw a table or make a link.
    LText->setTextFormat(Qt::PlainText);
    LText->setWordWrap(true);
    LText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // About fifty average characters wide, so that a short text still gives a readable box that
    // wraps longer ones.
    LText->setMinimumWidth(fontMetrics().averageCharWidth() * 50);

    auto* Buttons = new QDialogButtonBox(this);
    if (FNotice.Retry) {
        BRetry = Buttons->addButton(QStringLiteral("Reyna aftur"), QDialogButtonBox::AcceptRole);
        BRetry->setObjectName(QStringLiteral("BRetry"));
        connect(BRetry, &QPushButton::clicked, this, &TNoticeBox::RetryClick);
    }
    if (!FNotice.Document.isEmpty()) {
        BSaveCopy =
            Buttons->addButton(QStringLiteral("Vista afrit…"), QDialogButtonBox::ActionRole);
        BSaveCopy->setObjectName(QStringLiteral("BSaveCopy"));
        connect(BSaveCopy, &QPushButton::clicked, this, &TNoticeBox::SaveCopyClick);
    }
    BClose = Buttons->addButton(QStringLiteral("Loka"), QDialogButtonBox::RejectRole);
    BClose->setObjectName(QStringLiteral("BClose"));
    // Escape and the window's close button close the notice as "Loka" does.
    connect(this, &QDialog::rejected, this, &TNoticeBox::CloseClick);
    // Loka only rejects; the rejected connection above then runs CloseClick, the same path Escape
    // takes.
    connect(BClose, &QPushButton::clicked, this, &QDialog::reject);
    (BRetry && FNotice.RetryIsDefault ? BRetry : BClose)->setDefault(true);

    auto* Row = new QHBoxLayout;
    Row->addWidget(Icon);
    Row->addWidget(LText, 1);
    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(Row, 1);
    Layout->addWidget(Buttons);
    // The window cannot be shrunk below what the layout needs, so the wrapped text is never cut
    // off.
    Layout->setSizeConstraint(QLayout::SetMinimumSize);
}

// Dismissed is cleared before close(), which may end in reject and so in CloseClick: a retry then
// does not also count as a dismissal.
void TNoticeBox::RetryClick() {
    // Once: the notice is gone with it.
    std::function<void()> Retry = std::exchange(FNotice.Retry, nullptr);
    FNotice.Dismissed = nullptr;
    close();
    if (Retry)
        Retry();
}

// The text is rebuilt from the notice's own text each time, so saving twice shows only the latest
// copy's path rather than two lines.
void TNoticeBox::SaveCopyClick() {
    const QString Saved =
        Dialogs::SaveFileCopy(this, FNotice.Document, QFileInfo(FNotice.Document).fileName());
    if (Saved.isEmpty())
        return;
    LText->setText(Dialogs::BoxText(FNotice.Text + QStringLiteral("\n\nAfrit vistað: ") +
                                    QDir::toNativeSeparators(Saved)));
}

// Runs on each rejected signal; std::exchange leaves Dismissed empty after its first call.
void TNoticeBox::CloseClick() {
    if (std::function<void()> Dismissed = std::exchange(FNotice.Dismissed, nullptr))
        Dismissed();
}

namespace Dialogs {

TNoticeHook SetNoticeHook(TNoticeHook Hook) {
    return std::exchange(GNoticeHook, std::move(Hook));
}

// Document is copied out before Notice is moved into the box.
void ShowNotice(TNotice Notice) {
    const bool Open = Notice.OpenDocument && !Notice.Document.isEmpty();
    const QString Document = Notice.Document;
    QPointer<TNoticeBox> Box = new TNoticeBox(std::move(Notice));
    if (Open) {
        OpenDocument(Document, [Box, Document](bool Opened) {
            // The box may have been closed, and so deleted, before the answer came; the QPointer
            // is null then.
            if (Opened || !Box)
                return;
            Box->LText->setText(
                Box->LText->text() +
                BoxText(QStringLiteral("\n\nEkkert forrit fannst til að opna PDF-skjalið. Það er "
                                       "geymt hér: %1\nVeldu „Vista afrit…“ til að vista það "
                                       "annars staðar, eða settu upp PDF-lesara.")
                            .arg(QDir::toNativeSeparators(Document))));
        });
    }
    // The hook takes ownership of the box; it is neither shown nor raised.
    if (GNoticeHook) {
        GNoticeHook(Box);
        return;
    }
    Box->show();
    Box->raise();
    Box->activateWindow();
}

TSaveFileHook SetSaveFileHook(TSaveFileHook Hook) {
    return std::exchange(GSaveFileHook, std::move(Hook));
}

QString SaveFileCopy(QWidget* Owner, const QString& FileName, const QString& SuggestedName) {
    const QString Suggested = QDir(DefaultSaveFolder()).filePath(SuggestedName);
    QString Target;
    if (GSaveFileHook) {
        Target = GSaveFileHook(Suggested);
    } else {
        QFileDialog Dialog(Owner, QStringLiteral("Vista afrit"), Suggested,
                           QStringLiteral("PDF-skjöl (*.pdf)"));
        Dialog.setAcceptMode(QFileDialog::AcceptSave);
        Dialog.setFileMode(QFileDialog::AnyFile);
        Dialog.setDefaultSuffix(QStringLiteral("pdf"));
        Dialog.selectFile(Suggested);
        // Through Dialogs::Exec, so the exec hook can answer it in tests; an accepted dialog with
        // no selected file counts as cancelled.
        if (Exec(Dialog) == QDialog::Accepted && !Dialog.selectedFiles().isEmpty())
            Target = Dialog.selectedFiles().first();
    }
    if (Target.isEmpty())
        return {};
    // A failed copy gives an error box and then the same empty answer as a cancel.
    if (const QString Problem = CopyProblem(FileName, Target); !Problem.isEmpty()) {
        ShowMessage(TMessageKind::Error,
                    QStringLiteral("Ekki tókst að vista afrit í %1: %2. Veldu annan stað.")
                        .arg(QDir::toNativeSeparators(Target), Problem));
        return {};
    }
    return Target;
}

TOpenDocumentHook SetOpenDocumentHook(TOpenDocumentHook Hook) {
    return std::exchange(GOpenDocumentHook, std::move(Hook));
}

void OpenDocument(const QString& Document, std::function<void(bool Opened)> Done) {
    if (GOpenDocumentHook) {
        const bool Opened = GOpenDocumentHook(Document);
        // Done is called from the event loop, not inside this call, just as the real path answers
        // later.
        QTimer::singleShot(0, [Done = std::move(Done), Opened] { Done(Opened); });
        return;
    }
    // Any outcome but Failed counts as opened, including xdg-open still running.
    RunDesktopProgram(
        QStringLiteral("xdg-open"), {Document},
        [Done = std::move(Done)](TDesktopRun Run) { Done(Run != TDesktopRun::Failed); });
}

} // namespace Dialogs
} // namespace vestla
