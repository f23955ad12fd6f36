#include "gui/dialogs.h"

#include "logging/setup.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <utility>

namespace vestla::Dialogs {
namespace {

bool GHeadless = false;
TMessageHook GHook;
TExecHook GExecHook;
TPickFilesHook GPickFilesHook;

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

} // namespace

void Report(ILogWriter& Log, TMessageKind Kind, const QString& Text, std::string_view Tag) {
    std::fprintf(stderr, "%s\n", Text.toUtf8().constData());
    if (Tag.empty())
        return;
    if (Kind == TMessageKind::Error)
        Log.Error(Text, Tag);
    else
        Log.Info(Text, Tag);
}

void SetHeadless(bool Headless) {
    GHeadless = Headless;
}

bool Headless() {
    return GHeadless;
}

TMessageHook SetMessageHook(TMessageHook Hook) {
    return std::exchange(GHook, std::move(Hook));
}

void ShowMessage(TMessageKind Kind, const QString& Text, std::string_view Tag) {
    if (GHook) {
        GHook(Kind, Text);
        return;
    }
    if (GHeadless) {
        Report(*GetLog(), Kind, Text, Tag);
        return;
    }
    QMessageBox Box(Kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    Caption(Kind), Text, QMessageBox::Ok);
    Box.exec();
}

bool Ask(const QString& Text, std::string_view Tag) {
    if (GHook)
        return GHook(TMessageKind::Question, Text);
    if (GHeadless) {
        Report(*GetLog(), TMessageKind::Question, Text, Tag);
        return false;
    }
    QMessageBox Box(QMessageBox::Question, Caption(TMessageKind::Question), Text);
    QPushButton* Yes = Box.addButton(QStringLiteral("Já"), QMessageBox::YesRole);
    Box.addButton(QStringLiteral("Nei"), QMessageBox::NoRole);
    Box.exec();
    return Box.clickedButton() == static_cast<QAbstractButton*>(Yes);
}

TPickFilesHook SetPickFilesHook(TPickFilesHook Hook) {
    return std::exchange(GPickFilesHook, std::move(Hook));
}

QStringList PickFiles(QWidget* Owner, const QString& Filter) {
    if (GPickFilesHook)
        return GPickFilesHook(Filter);
    if (GHeadless)
        return {};
    QFileDialog Dialog(Owner, QString(), QString(), Filter);
    Dialog.setFileMode(QFileDialog::ExistingFiles);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Dialog.setOption(QFileDialog::ReadOnly);
    Dialog.setDefaultSuffix(QStringLiteral("jpg"));
    return Dialog.exec() == QDialog::Accepted ? Dialog.selectedFiles() : QStringList();
}

TExecHook SetExecHook(TExecHook Hook) {
    return std::exchange(GExecHook, std::move(Hook));
}

int Exec(QDialog& Dialog) {
    if (GExecHook)
        return GExecHook(Dialog);
    return GHeadless ? QDialog::Rejected : Dialog.exec();
}

} // namespace vestla::Dialogs
