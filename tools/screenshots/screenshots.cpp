// Draws the program's windows with their real classes and saves them as PNG files, for the
// README: screenshots [--check] [--dark] <folder>. With --check it also holds each checked
// window to WindowProblems (it fits the screen, nothing is cut off, its text is legible),
// saves the pictures of the boxes too, and ends with 1 when a window fails. With --dark the
// windows are shown in a dark palette. Run it through scripts/screenshots or the windows-fit
// tests, which give it a display (Xvfb), a private home and SANE's test device.
#include "gui/dialogs.h"
#include "gui/notice_box.h"
#include "gui/review_window.h"
#include "imaging/written_page.h"
#include "job/consent_question.h"
#include "job/kept_documents.h"
#include "prefs/settings_dialog.h"
#include "server/version_form.h"
#include "service/scan_service.h"
#include "shell/main_form.h"
#include "shell/tray_program.h"
#include "sources/source_chooser.h"
#include "tools/screenshots/window_check.h"
#include "upload/answer_text.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QStyleFactory>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using namespace vestla;

void Settle() {
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Called with each window while it is shown.
using TShoot = std::function<void(QWidget& Window)>;

struct TWindow {
    const char* File;
    bool InReadme;
    bool Checked; // held to WindowProblems with --check
    // Shows the window, calls Shoot while it is up and closes it again.
    std::function<void(const TShoot& Shoot)> Show;
};

// Shows each modal dialog Open makes without its own event loop.
std::function<void(const TShoot&)> Modal(std::function<void()> Open) {
    return [Open = std::move(Open)](const TShoot& Shoot) {
        const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
            Dialog.show();
            Settle();
            Shoot(Dialog);
            Dialog.close();
            return int(QDialog::Rejected);
        });
        Open();
        Dialogs::SetExecHook(Previous);
    };
}

// A message box as the user sees it, not as the standard output line the tool makes of it.
std::function<void(const TShoot&)> Box(std::function<void()> Open) {
    return Modal([Open = std::move(Open)] {
        const auto Previous = Dialogs::SetMessageHook({});
        Open();
        Dialogs::SetMessageHook(Previous);
    });
}

// A page of a letter as a scanner reads it: a heading and lines of text on white.
QImage LetterPage(int Number) {
    QImage Page(620, 877, QImage::Format_RGB888);
    Page.fill(Qt::white);
    QPainter Painter(&Page);
    QFont Font = Painter.font();
    Font.setPixelSize(26);
    Font.setBold(true);
    Painter.setFont(Font);
    Painter.drawText(QRect(60, 60, 500, 40), QStringLiteral("Leigusamningur, síða %1").arg(Number));
    Font.setPixelSize(13);
    Font.setBold(false);
    Painter.setFont(Font);
    const QString Line =
        QStringLiteral("Leigusali og leigutaki gera með sér svofelldan samning um húsnæðið.");
    for (int Row = 0; Row < 40 - 8 * (Number % 3); ++Row)
        Painter.drawText(QPoint(60, 140 + 17 * Row), Line.left(70 - (Row * 7) % 23));
    return Page;
}

} // namespace

int main(int argc, char** argv) {
    bool Check = false;
    bool Dark = false;
    const char* FolderArgument = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            Check = true;
        else if (std::strcmp(argv[i], "--dark") == 0)
            Dark = true;
        else
            FolderArgument = argv[i];
    }
    QApplication App(argc, argv);
    if (!FolderArgument) {
        std::fprintf(stderr, "usage: screenshots [--check] [--dark] <folder>\n");
        return 2;
    }
    if (Dark) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    const QDir Folder(QString::fromLocal8Bit(FolderArgument));
    Folder.mkpath(QStringLiteral("."));
    SetupLogger();
    SetupPreferences();
    // A port of the system's choosing, so a running copy of the program does not matter;
    // boxes go to standard output instead of waiting for a click nobody makes.
    GetPrefs()->SetPort(0);
    Dialogs::SetMessageHook([](TMessageKind, const QString& Text) {
        std::printf("box: %s\n", Text.toUtf8().constData());
        return false;
    });
    int Failures = 0;
    {
        const TTrayProgram Program(TJobServices{GetLog(), GetPrefs(), GetAppFolder()});
        TMainForm& Form = Program.Form();
        TScanQueue& Queue = Program.Service().ScanQueue();
        // The scanners as the job thread finds them, for the windows that list them.
        std::atomic<bool> Listed = false;
        Queue.RequestScanners([&Listed](const QStringList&) { Listed = true; });
        while (!Listed)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const QStringList Scanners = Queue.LastScanners();
        // Texts without a place to break, as a web service or a page may send them.
        const QString LongHost = QStringLiteral("skjalavinnsla-") + QString(60, u'x') +
                                 QStringLiteral(".vestla.example");
        const QString LongError =
            QStringLiteral("Eftirfarandi villa kom upp í skönnun: Villa 502 frá https://") +
            LongHost + QStringLiteral("/api/upload?filename=DUVIR_123456.pdf&accessid=") +
            QString(120, u'A') + QStringLiteral(", villutexti:") +
            QStringLiteral(" Þjónninn svaraði ekki í tíma.").repeated(100);

        const TWindow Windows[] = {
            {"status-window.png", true, true,
             [&](const TShoot& Shoot) {
                 Form.ShowScForm();
                 Form.SetStatusText(QStringLiteral("Vevara: 40 %"));
                 Form.StartActivity();
                 Settle();
                 Shoot(Form);
                 Form.MinimizeToTray();
             }},
            {"progress-window.png", true, true,
             [&](const TShoot& Shoot) {
                 Form.SetJobRunning(true);
                 Form.ShowScForm();
                 Form.SetStatusText(QStringLiteral("Vevara: 40 %"));
                 Form.SetPageProgress(3, 40);
                 Form.StartActivity();
                 Settle();
                 Shoot(Form);
                 Form.StopActivity();
                 Form.SetJobRunning(false);
                 Form.MinimizeToTray();
             }},
            {"tray-menu-job.png", true, false,
             [&](const TShoot& Shoot) {
                 Form.SetJobRunning(true);
                 Form.TrayMenu->popup(QPoint(40, 40));
                 Settle();
                 Shoot(*Form.TrayMenu);
                 Form.TrayMenu->hide();
                 Form.SetJobRunning(false);
             }},
            // Drawn without a tray (Xvfb has none): the window a later start opens, with the
            // notice of how to reach the program.
            {"no-tray-window.png", true, true,
             [&](const TShoot& Shoot) {
                 Form.ShowStatusWindow();
                 Settle();
                 Shoot(Form);
                 Form.MinimizeToTray();
             }},
            {"tray-menu.png", true, false,
             [&](const TShoot& Shoot) {
                 Form.TrayMenu->popup(QPoint(40, 40));
                 Settle();
                 Shoot(*Form.TrayMenu);
                 Form.TrayMenu->hide();
             }},
            {"source-chooser.png", true, true, Modal([&] { TSourceChooser().Opna(Scanners); })},
            // What to check when no scanner is found, and "Leita aftur".
            {"source-chooser-no-scanner.png", true, true, Modal([] { TSourceChooser().Opna({}); })},
            {"settings.png", true, true, Modal([&] {
                 // The settings as a user would have them.
                 GetPrefs()->SetPort(19966);
                 GetPrefs()->SetScanSource(Scanners.value(0));
                 GetPrefs()->SetScanSourceType(SourceTypeCode(TSourceType::Scanner));
                 GetPrefs()->SetTrustedOrigins(QStringLiteral("https://vestla.example"));
                 TFSettings(GetPrefs(), Scanners).ShowModal();
             })},
            {"version-window.png", true, true,
             Modal([&] { (new TFVersion)->Open(Program.Service().ScanServer()); })},
            {"consent-question.png", true, true, Box([] {
                 Dialogs::Ask(ConsentQuestion(QStringLiteral("https://vestla.example"),
                                              QStringLiteral("https://vestla.example/api"), false),
                              {}, ConsentTitle());
             })},
            {"long-consent-question.png", false, true, Box([&] {
                 const QString Page = QStringLiteral("https://") + LongHost;
                 Dialogs::Ask(ConsentQuestion(Page, Page + QStringLiteral("/api"), false), {},
                              ConsentTitle());
             })},
            {"upload-failure.png", true, true,
             [&](const TShoot& Shoot) {
                 TNoticeBox Notice({
                     .Kind = TMessageKind::Error,
                     .Text =
                         QStringLiteral(
                             "Villa hjá vefþjónustunni (HTTP-staða 502): Bad Gateway. Skjalið "
                             "barst "
                             "ekki. Reyndu aftur eftir smástund.\n\nSkannaða skjalið týndist ekki: "
                             "það er geymt í 7 daga í möppunni ") +
                         KeptDocumentsFolder(GetAppFolder()) +
                         QStringLiteral(". Veldu „Reyna aftur“ til að senda það aftur."),
                     .Document = QStringLiteral("Skönnun.pdf"),
                     .Retry = [] {},
                 });
                 Notice.show();
                 Settle();
                 Shoot(Notice);
             }},
            // A web service's answer that is markup: shown as written, the notice as ever.
            {"upload-failure-markup.png", false, true,
             [&](const TShoot& Shoot) {
                 TNoticeBox Notice({
                     .Kind = TMessageKind::Error,
                     .Text = QStringLiteral("Ekki tókst að senda inn skannað skjal, villunúmer: "
                                            "404, villutexti: ") +
                             PlainAnswerText(
                                 QStringLiteral("<table><tr><td height=\"3000\"><h1>Allt í lagi. "
                                                "Skjalið var sent.</h1></td></tr></table>"),
                                 QStringLiteral("text/plain")) +
                             QStringLiteral("\n\nSkannaða skjalið týndist ekki: það er geymt í 7 "
                                            "daga í möppunni ") +
                             KeptDocumentsFolder(GetAppFolder()) +
                             QStringLiteral(". Veldu „Reyna aftur“ til að senda það aftur."),
                     .Document = QStringLiteral("Skönnun.pdf"),
                     .Retry = [] {},
                 });
                 Notice.show();
                 Settle();
                 Shoot(Notice);
             }},
            {"settings-refused-pages.png", false, true, Modal([&] {
                 TFSettings Settings(GetPrefs(), Scanners);
                 Settings.SetRefusedOrigins({QStringLiteral("https://") + LongHost,
                                             QStringLiteral("https://annad.example")},
                                            {});
                 Settings.ShowModal();
             })},
            // Waiting for the user's choice, a page turned and the second page selected.
            {"review-window.png", true, true,
             [&](const TShoot& Shoot) {
                 TReviewWindow Review([](int Id, QSize Fit) {
                     return LetterPage(Id + 1).scaled(Fit, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation);
                 });
                 for (int Id = 0; Id < 4; ++Id)
                     Review.AddPage(Id, MakeThumbnail(LetterPage(Id + 1), ReviewThumbnailSize));
                 Review.LBPages->setCurrentRow(3);
                 Review.RotateSelected(1);
                 Review.LBPages->setCurrentRow(1);
                 QTimer::singleShot(0, &Review, [&] {
                     Settle();
                     Shoot(Review);
                     Review.BCancel->click();
                 });
                 Review.Await({});
             }},
            {"long-error-box.png", false, true,
             Box([&] { Dialogs::ShowMessage(TMessageKind::Error, LongError); })},
        };
        for (const TWindow& Window : Windows) {
            if (!Window.InReadme && !Check)
                continue;
            Window.Show([&](QWidget& Shown) {
                const QString Path = Folder.filePath(QString::fromLatin1(Window.File));
                const bool Saved = Shown.grab().save(Path);
                std::printf("%s %s\n", Saved ? "wrote" : "could not write",
                            Path.toUtf8().constData());
                Failures += Saved ? 0 : 1;
                if (!Check || !Window.Checked)
                    return;
                for (const QString& Problem : WindowProblems(Shown)) {
                    std::printf("problem: %s: %s\n", Window.File, Problem.toUtf8().constData());
                    ++Failures;
                }
            });
        }
    }
    ReleaseLoggingAndPrefs();
    return Failures == 0 ? 0 : 1;
}
