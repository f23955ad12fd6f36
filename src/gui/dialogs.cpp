#include "gui/dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <utility>

namespace vestla::Dialogs {
namespace {

TMessageHook GHook;
TExecHook GExecHook;
TPickFilesHook GPickFilesHook;
// Where the user last picked files in this run.
QString GLastPickFolder;

} // namespace

QString Caption(TMessageKind Kind) {
    switch (Kind) {
    case TMessageKind::Error:
        return QStringLiteral("Villa");
    case TMessageKind::Question:
        return QStringLiteral("Staðfesting");
    case TMessageKind::Information:
        break;
    }
    return QStringLiteral("Upplýsingar");
}

// Runs of characters without a blank get an invisible break chance every 40 characters (Qt
// would let them run past the box's edge), and of a text longer than 1000 characters the
// middle is left out.
QString BoxText(const QString& Text) {
    constexpr qsizetype Longest = 1000;
    constexpr qsizetype LongestRun = 40;
    QString Shown = Text;
    if (Text.size() > Longest) {
        QString Start = Text.left(Longest * 2 / 3);
        QString End = Text.right(Longest / 3);
        // Half a surrogate pair would come out as a replacement character.
        if (Start.back().isHighSurrogate())
            Start.chop(1);
        if (End.front().isLowSurrogate())
            End.remove(0, 1);
        Shown = Start + QStringLiteral(" … ") + End;
    }
    QString Breakable;
    Breakable.reserve(Shown.size() + Shown.size() / LongestRun);
    qsizetype Run = 0;
    for (const QChar Char : Shown) {
        Run = Char.isSpace() ? 0 : Run + 1;
        // Not inside a surrogate pair.
        if (Run > LongestRun && !Char.isLowSurrogate()) {
            Breakable += QChar(0x200b);
            Run = 1;
        }
        Breakable += Char;
    }
    return Breakable;
}

TMessageHook SetMessageHook(TMessageHook Hook) {
    return std::exchange(GHook, std::move(Hook));
}

void ShowMessage(TMessageKind Kind, const QString& Text, std::stop_token Stop) {
    if (Stop.stop_requested())
        return;
    if (GHook) {
        GHook(Kind, Text);
        return;
    }
    QMessageBox Box(Kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    Caption(Kind), BoxText(Text), QMessageBox::Ok);
    // Boxes quote what others wrote (an origin, a file's or a scanner's name): never markup.
    Box.setTextFormat(Qt::PlainText);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Ok);
    Exec(Box, std::move(Stop));
}

bool Ask(const QString& Text, std::stop_token Stop, const QString& Title) {
    if (Stop.stop_requested())
        return false;
    if (GHook)
        return GHook(TMessageKind::Question, Text);
    QMessageBox Box(QMessageBox::Question,
                    Title.isEmpty() ? Caption(TMessageKind::Question) : Title, BoxText(Text));
    Box.setTextFormat(Qt::PlainText);
    QPushButton* Yes = Box.addButton(QStringLiteral("Já"), QMessageBox::YesRole);
    QPushButton* No = Box.addButton(QStringLiteral("Nei"), QMessageBox::NoRole);
    // The box can appear while the user types elsewhere: a stray Enter must not say yes.
    Box.setDefaultButton(No);
    Box.setEscapeButton(No);
    Exec(Box, Stop);
    return Box.clickedButton() == static_cast<QAbstractButton*>(Yes) && !Stop.stop_requested();
}

TPickFilesHook SetPickFilesHook(TPickFilesHook Hook) {
    return std::exchange(GPickFilesHook, std::move(Hook));
}

QStringList PickFiles(QWidget* Owner, const QString& Filter, std::stop_token Stop) {
    if (Stop.stop_requested())
        return {};
    if (GPickFilesHook)
        return GPickFilesHook(Filter);
    QFileDialog Dialog(Owner, QString(), PickFilesFolder(), Filter);
    Dialog.setFileMode(QFileDialog::ExistingFiles);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.setOption(QFileDialog::ReadOnly);
    Dialog.setDefaultSuffix(QStringLiteral("jpg"));
    if (Exec(Dialog, std::move(Stop)) != QDialog::Accepted)
        return {};
    const QStringList Files = Dialog.selectedFiles();
    if (!Files.isEmpty())
        GLastPickFolder = QFileInfo(Files.first()).absolutePath();
    return Files;
}

QString PickFilesFolder() {
    if (!GLastPickFolder.isEmpty() && QFileInfo(GLastPickFolder).isDir())
        return GLastPickFolder;
    for (const auto Location :
         {QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation}) {
        const QString Folder = QStandardPaths::writableLocation(Location);
        if (!Folder.isEmpty() && QFileInfo(Folder).isDir())
            return Folder;
    }
    return QDir::homePath();
}

TExecHook SetExecHook(TExecHook Hook) {
    return std::exchange(GExecHook, std::move(Hook));
}

int Exec(QDialog& Dialog, std::stop_token Stop) {
    if (Stop.stop_requested())
        return QDialog::Rejected;
    const TRejectOnStop Closing(Dialog, std::move(Stop));
    if (GExecHook)
        return GExecHook(Dialog);
    return Dialog.exec();
}

TRejectOnStop::TRejectOnStop(QDialog& Dialog, std::stop_token Stop)
    : FCallback(std::move(Stop), TReject{&Dialog}) {
}

// On the thread that requests the stop: the dialog is only reached through its own thread's
// event queue, and a dialog gone by then takes its pending events with it.
void TRejectOnStop::TReject::operator()() const noexcept {
    QMetaObject::invokeMethod(Dialog, "reject", Qt::QueuedConnection);
}

} // namespace vestla::Dialogs
