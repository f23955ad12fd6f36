// Notices: they hold up nobody, and their buttons do what they say once.
#include "gui/dialogs.h"
#include "gui/notice_box.h"
#include "private_home.h"
#include "qstring_print.h"
#include "upload/answer_text.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// Built once at file scope, so it exists before the first test here and lasts until the last one
// ends.
const test::TPrivateHome PrivateHome;

// While alive, notices are handed to the test instead of shown.
class TNotices final {
public:
    // Installs a notice hook that appends each box to Boxes and does not show it, keeping the hook
    // it replaced so the destructor can put that one back.
    TNotices()
        : FPrevious(Dialogs::SetNoticeHook([this](TNoticeBox* Box) { Boxes.push_back(Box); })) {}
    // The old hook goes back first, so nothing new reaches Boxes during cleanup. A box that has
    // already been destroyed leaves a null QPointer, and deleting null does nothing.
    ~TNotices() {
        Dialogs::SetNoticeHook(FPrevious);
        for (const QPointer<TNoticeBox>& Box : Boxes)
            delete Box.data();
    }
    TNotices(const TNotices&) = delete;
    TNotices& operator=(const TNotices&) = delete;

    // Boxes are kept in the order they arrived. Each QPointer goes null when its box is destroyed,
    // including by the box itself.
    std::vector<QPointer<TNoticeBox>> Boxes;

private:
    Dialogs::TNoticeHook FPrevious;
};

// Writes a small file that starts with a PDF header under a non-ASCII name, so the save test can
// check that the suggested name keeps those letters. A failed open is recorded as a test failure,
// but the path is still returned.
QString WriteDocument(const QTemporaryDir& Folder) {
    const QString Path = Folder.filePath(u"Skönnun.pdf"_s);
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("%PDF-1.4 skjal");
    return Path;
}

// Each case switches on only the fields that call for a button: a retry button only with Retry, a
// save-copy button only with Document. The close button and a non-modal box are expected every
// time.
TEST(Notices, TheButtonsAreThoseTheNoticeOffers) {
    struct Case {
        const char* Name;
        bool Retry;
        bool Document;
    };
    for (const Case& C : {Case{"text only", false, false}, Case{"a document", false, true},
                          Case{"a document to send again", true, true}}) {
        SCOPED_TRACE(C.Name);
        const TNotices Shown;
        // Document and Retry stay empty unless the case fills them in.
        TNotice Notice{.Kind = TMessageKind::Error, .Text = u"Villa"_s};
        if (C.Document)
            Notice.Document = u"/tmp/x.pdf"_s;
        if (C.Retry)
            Notice.Retry = [] {
            };
        // The hook catches the box, so exactly one should arrive and none is shown.
        Dialogs::ShowNotice(std::move(Notice));
        ASSERT_EQ(Shown.Boxes.size(), 1u);
        TNoticeBox& Box = *Shown.Boxes.front();
        EXPECT_FALSE(Box.isModal());
        EXPECT_EQ(Box.BRetry != nullptr, C.Retry);
        EXPECT_EQ(Box.BSaveCopy != nullptr, C.Document);
        EXPECT_EQ(Box.BClose->text(), u"Loka"_s);
        EXPECT_TRUE(Box.windowTitle().startsWith(u"VestlaRozedu"_s));
    }
}

// The counts are checked after the box's owner has gone, so a Dismissed callback that runs on
// destruction would also be counted. A retry must not also count as a dismissal.
TEST(Notices, RetryRunsOnceAndCloseOnlyDismisses) {
    struct Case {
        const char* Name;
        std::function<void(TNoticeBox& Box)> Press;
        int Retried;
        int Dismissed;
    };
    const Case Cases[] = {
        {"Reyna aftur: a retry is no dismissal", [](TNoticeBox& Box) { Box.BRetry->click(); }, 1,
         0},
        // Escape closes as "Loka" does.
        {"Escape", [](TNoticeBox& Box) { QTest::keyClick(&Box, Qt::Key_Escape); }, 0, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Retried = 0;
        int Dismissed = 0;
        {
            // This inner scope ends before the counts are compared, so the box is deleted by then.
            const TNotices Shown;
            Dialogs::ShowNotice({.Text = u"Villa"_s,
                                 .Retry = [&] { ++Retried; },
                                 .Dismissed =
                                     [&] {
                                         ++Dismissed;
                                     }});
            // The box may be destroyed when it closes. The QPointer lets the check below accept
            // either a destroyed box or a hidden one.
            QPointer<TNoticeBox> Box = Shown.Boxes.front();
            Box->show();
            C.Press(*Box);
            // Lets a queued close or deletion take effect before the check.
            QApplication::processEvents();
            EXPECT_TRUE(!Box || !Box->isVisible());
        }
        EXPECT_EQ(Retried, C.Retried);
        EXPECT_EQ(Dismissed, C.Dismissed);
    }
}

// The save dialog and the message box are both replaced by hooks. The save hook records the
// suggested path and returns the case's target, and the message hook collects error texts.
TEST(Notices, SavingACopyKeepsTheNoticeOpenAndSaysWhere) {
    QTemporaryDir Folder;
    const QString Document = WriteDocument(Folder);
    struct Case {
        const char* Name;
        QString Target; // what the user picks; empty: cancelled
        bool Saved;
    };
    const Case Cases[] = {
        {"saved", Folder.filePath(u"afrit.pdf"_s), true},
        {"cancelled", QString(), false},
        {"a folder that is not there", Folder.filePath(u"vantar/afrit.pdf"_s), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        QString Suggested;
        // Both hooks are restored right after the click, before any ASSERT can leave the test
        // early. Otherwise later cases would call lambdas that capture this loop's locals.
        const Dialogs::TSaveFileHook Previous =
            Dialogs::SetSaveFileHook([&](const QString& Offered) {
                Suggested = Offered;
                return C.Target;
            });
        QStringList Errors;
        const Dialogs::TMessageHook PreviousMessages =
            Dialogs::SetMessageHook([&](TMessageKind, const QString& Text) {
                Errors << Text;
                return false;
            });
        const TNotices Shown;
        Dialogs::ShowNotice({.Text = u"Villa"_s, .Document = Document});
        TNoticeBox& Box = *Shown.Boxes.front();
        Box.show();
        // The copy is made within the click itself, since nothing processes events before the
        // checks.
        Box.BSaveCopy->click();
        Dialogs::SetSaveFileHook(Previous);
        Dialogs::SetMessageHook(PreviousMessages);

        EXPECT_EQ(QFileInfo(Suggested).fileName(), u"Skönnun.pdf"_s);
        EXPECT_TRUE(Box.isVisible()) << "the user may still retry or close";
        EXPECT_EQ(Box.LText->text().contains(u"Afrit vistað"_s), C.Saved);
        if (C.Saved) {
            QFile Copy(C.Target);
            ASSERT_TRUE(Copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(Copy.readAll(), QByteArray("%PDF-1.4 skjal"));
        }
        // An error is expected only when a target was chosen and the copy failed: "saved" gives 0,
        // "cancelled" (empty target) gives 0, and the missing folder gives 1.
        EXPECT_EQ(Errors.size(), !C.Saved && !C.Target.isEmpty() ? 1 : 0)
            << Errors.join(u"\n"_s).toStdString();
        EXPECT_TRUE(QFile::exists(Document)) << "a copy, not a move";
    }
}

// The open hook reports success or failure. When it reports failure, the notice's text must name
// the problem and give the document's path so the user can find the file.
TEST(Notices, ADocumentNoProgramCanOpenIsToldWhereItIs) {
    for (const bool Opens : {true, false}) {
        SCOPED_TRACE(Opens ? "a viewer" : "no viewer");
        const Dialogs::TOpenDocumentHook Previous =
            Dialogs::SetOpenDocumentHook([&](const QString&) { return Opens; });
        const TNotices Shown;
        Dialogs::ShowNotice({.Text = u"Prófunarskönnun lokið"_s,
                             .Document = u"/tmp/a.pdf"_s,
                             .OpenDocument = true});
        QPointer<TNoticeBox> Box = Shown.Boxes.front();
        // The open is handled through the event loop, so events are processed before the hook is
        // restored and the text is read.
        QApplication::processEvents();
        Dialogs::SetOpenDocumentHook(Previous);
        ASSERT_TRUE(Box);
        EXPECT_EQ(Box->LText->text().contains(u"Ekkert forrit fannst"_s), !Opens)
            << Box->LText->text().toStdString();
        EXPECT_EQ(Box->LText->text().contains(u"/tmp/a.pdf"_s), !Opens);
    }
}

// A script named xdg-open that exits with 3 is put first on PATH, so any lookup of that name finds
// it and it fails.
TEST(Notices, XdgOpenThatFindsNoProgramCountsAsNotOpened) {
    // The desktop's own opener, failing as it does without a viewer.
    QTemporaryDir Bin;
    QFile Opener(Bin.filePath(u"xdg-open"_s));
    ASSERT_TRUE(Opener.open(QIODevice::WriteOnly));
    Opener.write("#!/bin/sh\nexit 3\n");
    Opener.close();
    // The owner needs the execute bit for the shell to run the script.
    Opener.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray Path = qgetenv("PATH");
    qputenv("PATH", Bin.path().toUtf8() + ':' + Path);
    std::optional<bool> Opened;
    Dialogs::OpenDocument(u"/tmp/a.pdf"_s, [&](bool Answer) { Opened = Answer; });
    // The answer comes back through the event loop, so QTRY keeps processing events for up to 20
    // seconds until the callback has set Opened.
    QTRY_VERIFY_WITH_TIMEOUT(Opened.has_value(), 20000);
    qputenv("PATH", Path);
    EXPECT_EQ(Opened, false);
}

// Resident memory of the process, in bytes.
std::size_t ResidentBytes() {
    // The first two fields of statm are the total size and the resident size, both in pages. For
    // example, 5000 resident pages × 4096 bytes is 20,480,000 bytes. If the file cannot be read,
    // both stay 0 and the result is 0.
    std::ifstream Statm("/proc/self/statm");
    std::size_t Pages = 0;
    std::size_t Resident = 0;
    Statm >> Pages >> Resident;
    return Resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A web service's answer in a failed upload's notice is text: what it wrote shows as
// written, loads nothing, draws no table or link, and leaves the notice's own lines and
// buttons on the screen.
TEST(Notices, AServicesAnswerShowsAsItWasWritten) {
    const QString Plain = u"text/plain"_s;
    const QString Html = u"text/html"_s;
    struct Case {
        const char* Name;
        QString Answer;
        QString ContentType;
        QString Shown; // as the notice must show it
    };
    // An answer that starts with a tag is taken for a page and loses its markup; any other
    // shows whole. Either way no tag is read.
    const Case Cases[] = {
        {"a picture of an endless file", u"Not found <img src=\"file:///dev/zero\">"_s, Plain,
         u"villutexti: Not found <img src=\"file:///dev/zero\">"_s},
        {"a table with a success line of its own",
         u"<table><tr><td height=\"3000\"><h1>Allt í lagi. Skjalið var sent.</h1></td></tr>"
         u"</table>"_s,
         Plain, u"villutexti: Allt í lagi. Skjalið var sent."_s},
        {"a huge font", u"Villa: <font size=\"200\">VILLA</font>"_s, Plain,
         u"villutexti: Villa: <font size=\"200\">VILLA</font>"_s},
        {"a link", u"Sjá <a href=\"https://vestla.example.invalid\">hér</a>"_s, Plain,
         u"villutexti: Sjá <a href=\"https://vestla.example.invalid\">hér</a>"_s},
        {"an HTML page whose text decodes to a tag",
         u"<html><body><p>&lt;img src=&quot;file:///dev/zero&quot;&gt;</p></body></html>"_s,
         Html, u"villutexti: <img src=\"file:///dev/zero\">"_s},
        {"a right-to-left override", u"Villa \u202Efdp.exe"_s, Plain, u"Villa fdp.exe"_s},
    };
    const QString Kept = u"Skannaða skjalið týndist ekki: það er geymt í 7 daga í möppunni "
                         u"/heima/Geymd skjöl."_s;
    const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Built the way a failed upload's notice is, with the service's answer passed through
        // PlainAnswerText using the case's content type.
        const QString Text = u"Ekki tókst að senda inn skannað skjal, villunúmer: 404, "
                             u"villutexti: "_s +
                             PlainAnswerText(C.Answer, C.ContentType) + u"\n\n"_s + Kept;
        // Built directly rather than through the hook, so the label can be checked before the box
        // is ever shown.
        TNoticeBox Box({.Kind = TMessageKind::Error,
                        .Text = Text,
                        .Document = u"/tmp/Skönnun.pdf"_s,
                        .Retry = [] {
                        }});
        // Before it is shown: a label reading markup would load the picture as it shows.
        ASSERT_EQ(Box.LText->textFormat(), Qt::PlainText);
        // Memory is sampled before showing the box. A label that loaded the endless-file picture
        // or laid out the tall table would grow past the limit checked at the end.
        const std::size_t Before = ResidentBytes();
        Box.show();
        QApplication::processEvents();
        // Without the invisible break chances of long runs.
        const QString Shown = Box.LText->text().remove(QChar(0x200b));
        EXPECT_TRUE(Shown.contains(C.Shown)) << Shown.toStdString();
        EXPECT_TRUE(Shown.contains(u"týndist ekki"_s));
        // The box's frame must fit in the screen's available area, so a tall or wide answer cannot
        // push it off screen.
        EXPECT_TRUE(Screen.contains(Box.frameGeometry()))
            << "the notice " << Box.frameGeometry().width() << "x" << Box.frameGeometry().height()
            << " on a screen of " << Screen.width() << "x" << Screen.height();
        // All three buttons must exist, and each must lie within the box. mapTo gives a button's
        // top-left corner in the box's coordinates.
        for (const QPushButton* Button : {Box.BRetry, Box.BSaveCopy, Box.BClose}) {
            ASSERT_NE(Button, nullptr);
            EXPECT_TRUE(Box.rect().contains(QRect(Button->mapTo(&Box, QPoint()), Button->size())))
                << Button->text().toStdString();
        }
        // The limit is 64 × 1024 × 1024 = 67,108,864 bytes of growth over the sample taken before
        // the box was shown.
        EXPECT_LT(ResidentBytes(), Before + 64 * 1024 * 1024);
    }
}

} // namespace
} // namespace vestla
