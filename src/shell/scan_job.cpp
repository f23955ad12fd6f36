// The scan job: from the chosen source to one PDF, and on to the web service.
#include "common/errors.h"
#include "gui/dialogs.h"
#include "imaging/pdf_writer.h"
#include "logging/setup.h"
#include "shell/main_form.h"
#include "shell/on_exit.h"
#include "sources/source_types.h"
#include "upload/identity.h"
#include "upload/upload.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <QUrl>

namespace vestla {
namespace {

void Log(const QString& Text) {
    GetLog()->Debug(Text, "sc");
}

} // namespace

// Shows the status window, picks a source and writes the pages to one PDF, then returns its path.
// When Url is given and a page was read, the PDF is also uploaded. A run with no page throws, so a
// test scan of 0 pages ends in RunGuarded's error box, while 3 pages with an empty Url only return
// the path.
QString TMainForm::Scan(const QString& Url, const QString& Token, const QString& SessionId) {
    Log(QStringLiteral("Byrja skönnun: ") +
        QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
        QStringLiteral(", útgáfa: ") + GetFileVersionStr());
    ShowScForm();
    // Commands that arrive meanwhile wait for this job, and start when it has ended.
    FJobRunning = true;
    // Declared before the other guards, so it is destroyed after them. The job still counts as
    // running while the window, indicator and cursor are put back. The queued RunPendingScans
    // starts from the event loop after this call has unwound, not inside it.
    const TOnExit NextJob([this] {
        FJobRunning = false;
        if (!FPendingScans.empty())
            QTimer::singleShot(0, this, &TMainForm::RunPendingScans);
    });
    const TOnExit BackToTray([this] { MinimizeToTray(); });
    SetStatusText(QStringLiteral("Byrja skönnun...."));
    StartActivity();
    const TOnExit StopIndicator([this] { StopActivity(); });

    PageCount = 0;
    Log(QStringLiteral("Undibý skönnun"));
    // The API trace goes to ScanAPIlog.txt in the program folder only when the debug level is
    // above 0; otherwise an empty path is passed.
    FImageEnIOScan->SetTraceFile(
        GetPrefs()->GetDebug() > 0 ? QDir(GetAppFolder()).filePath(QStringLiteral("ScanAPIlog.txt"))
                                   : QString());
    SetStatusText(QStringLiteral("Vel skanna"));
    const int Kind = SelectScanSource();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TOnExit NormalCursor([] { QApplication::restoreOverrideCursor(); });
    QString FileName;
    // Source kinds from ScanSourceFile up import files; lower kinds acquire from a device.
    if (Kind >= ScanSourceFile)
        ImportFilesToPdf(FileName);
    else
        AcquireToPdf(FileName);
    Log(QStringLiteral("Skrá: ") + FileName);
    Log(QStringLiteral("Vista skrá endar"));

    if (!Url.isEmpty() && PageCount > 0) {
        SetStatusText(QStringLiteral("Sendi skrá"));
        SendaSkra(Url, Token, SessionId, FileName, [](const QString& Text) {
            Dialogs::ShowMessage(TMessageKind::Information, Text, "sc");
        });
        SetStatusText(QStringLiteral("Lokið"));
    } else if (PageCount == 0) {
        throw EVestlaError(QStringLiteral("Engin síða var skönnuð"));
    }
    return FileName;
}

// A test scan has no Url, so nothing is uploaded. An empty name, an existing file and a missing
// file each get their own message. An existing file opens in the desktop's viewer, or its path is
// shown when headless.
void TMainForm::Prfasknnun1Click() {
    RunGuarded([this] {
        const QString Name = Scan(QString(), QString(), QString());
        if (Name.isEmpty()) {
            Dialogs::ShowMessage(TMessageKind::Information, QStringLiteral("Vuvedor kláraði ekki"),
                                 "sc");
        } else if (QFileInfo::exists(Name)) {
            if (Dialogs::Headless())
                Dialogs::ShowMessage(TMessageKind::Information, Name, "sc");
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(Name));
        } else {
            Dialogs::ShowMessage(TMessageKind::Information,
                                 QStringLiteral("Fann ekki skrá: ") + Name, "sc");
        }
    });
}

// Shows the status window as a job start would, without setting FJobRunning or starting a job.
void TMainForm::est1Click() {
    ShowScForm();
    SetStatusText(QStringLiteral("Byrja skönnun...."));
    StartActivity();
}

// Only std::exception and its subclasses are caught; any other thrown type leaves this method.
bool TMainForm::RunGuarded(const std::function<void()>& Action) {
    try {
        Action();
        return true;
    } catch (const std::exception& Error) {
        Dialogs::ShowMessage(TMessageKind::Error, QString::fromUtf8(Error.what()), "sc");
    }
    return false;
}

} // namespace vestla
