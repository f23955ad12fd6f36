// The seam every box and modal dialog goes through, driven by keys and clicks offscreen.
#include "gui/dialogs.h"
#include "private_home.h"
#include "qstring_print.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

const test::TPrivateHome PrivateHome;

// While alive, every dialog Exec would show is handed to User, shown but not modal.
class TUser final {
public:
    explicit TUser(std::function<void(QDialog&)> User)
        : FPrevious(Dialogs::SetExecHook([User = std::move(User)](QDialog& Dialog) {
              Dialog.show();
              QApplication::setActiveWindow(&Dialog);
              User(Dialog);
              Dialog.hide();
              return Dialog.result();
          })) {}
    ~TUser() { Dialogs::SetExecHook(FPrevious); }
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

private:
    Dialogs::TExecHook FPrevious;
};

QPushButton* ButtonCalled(QDialog& Box, const QString& Caption) {
    for (QPushButton* Button : Box.findChildren<QPushButton*>())
        if (Button->text() == Caption)
            return Button;
    return nullptr;
}

TEST(Dialogs, MessageBoxesCloseWithEnterOrEscape) {
    for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Escape}) {
        for (const TMessageKind Kind : {TMessageKind::Information, TMessageKind::Error}) {
            SCOPED_TRACE(Key == Qt::Key_Return ? "Enter" : "Escape");
            bool Closed = false;
            const TUser User([&](QDialog& Box) {
                QTest::keyClick(&Box, Key);
                Closed = !Box.isVisible();
            });
            Dialogs::ShowMessage(Kind, u"Skönnun lokið"_s);
            EXPECT_TRUE(Closed);
        }
    }
}

// A question can pop up while the user types elsewhere: only a deliberate choice says yes.
TEST(Dialogs, QuestionsSayYesOnlyWhenYesIsChosen) {
    struct Case {
        const char* Name;
        std::function<void(QDialog&)> Answer;
        bool Yes;
    };
    const Case Cases[] = {
        {"Enter", [](QDialog& Box) { QTest::keyClick(&Box, Qt::Key_Return); }, false},
        {"Escape", [](QDialog& Box) { QTest::keyClick(&Box, Qt::Key_Escape); }, false},
        {"window closed", [](QDialog& Box) { Box.close(); }, false},
        {"Nei clicked", [](QDialog& Box) { ButtonCalled(Box, u"Nei"_s)->click(); }, false},
        {"Já clicked", [](QDialog& Box) { ButtonCalled(Box, u"Já"_s)->click(); }, true},
        {"Tab to Já, then Space",
         [](QDialog& Box) {
             QPushButton* Yes = ButtonCalled(Box, u"Já"_s);
             Yes->setFocus();
             QTest::keyClick(Yes, Qt::Key_Space);
         },
         true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TUser User(C.Answer);
        EXPECT_EQ(Dialogs::Ask(u"Vefsíðan https://a.is vill skanna skjal og senda það áfram. "
                               u"Leyfa?"_s),
                  C.Yes);
    }
}

// The box shows what fits a small screen; the hooks, and so the log, get the whole text.
TEST(Dialogs, LongTextsAreShownBreakableAndShortened) {
    const QString Start = u"Eftirfarandi villa kom upp í skönnun: "_s;
    const QString End = u" síðasta orðið"_s;
    struct Case {
        const char* Name;
        QString Text;
        bool Shortened;
    };
    const Case Cases[] = {
        {"short", u"Engin síða var skönnuð"_s, false},
        {"a long address", Start + u"https://"_s + QString(300, u'x') + End, false},
        {"very long", Start + u"orð "_s.repeated(1000) + End, true},
        {"very long with emoji", Start + u"😀"_s.repeated(800) + End, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        QString Shown;
        const TUser User([&](QDialog& Box) {
            Shown = static_cast<QMessageBox&>(Box).text();
            Box.close();
        });
        Dialogs::ShowMessage(TMessageKind::Error, C.Text);
        QString Visible = Shown;
        Visible.remove(QChar(0x200b));
        EXPECT_TRUE(Visible.startsWith(C.Text.left(100)));
        EXPECT_TRUE(Visible.endsWith(End) || !C.Text.endsWith(End));
        EXPECT_EQ(Visible == C.Text, !C.Shortened);
        EXPECT_LE(Visible.size(), 1010);
        EXPECT_FALSE(Visible.contains(QChar(QChar::ReplacementCharacter)));
        qsizetype Run = 0;
        for (const QChar Char : Shown) {
            Run = Char.isSpace() || Char == QChar(0x200b) ? 0 : Run + 1;
            EXPECT_LE(Run, 40) << "an unbreakable run";
            if (Run > 40)
                break;
        }
    }
    QString Heard;
    const auto Previous = Dialogs::SetMessageHook([&](TMessageKind, const QString& Text) {
        Heard = Text;
        return false;
    });
    Dialogs::ShowMessage(TMessageKind::Error, Cases[2].Text);
    Dialogs::SetMessageHook(Previous);
    EXPECT_EQ(Heard, Cases[2].Text);
}

// Boxes and questions quote others (a page's origin, a scanner's or a file's name): a tag in
// what they quote shows as written, and no link is drawn.
TEST(Dialogs, QuotedMarkupShowsAsWritten) {
    const QString Quoted = u"<a href=\"https://vestla.example.invalid\"><b>vestla.is</b></a>"_s;
    struct Case {
        const char* Name;
        std::function<void()> Show;
    };
    const Case Cases[] = {
        {"information",
         [&] {
             Dialogs::ShowMessage(TMessageKind::Information, Quoted);
         }},
        {"error",
         [&] {
             Dialogs::ShowMessage(TMessageKind::Error, Quoted);
         }},
        {"question",
         [&] {
             Dialogs::Ask(u"Vefsíðan "_s + Quoted + u" vill skanna skjal. Leyfa?"_s);
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        QStringList Labels;
        const TUser User([&](QDialog& Box) {
            for (const QLabel* Label : Box.findChildren<QLabel*>()) {
                if (Label->text().contains(u"href"_s)) {
                    EXPECT_EQ(Label->textFormat(), Qt::PlainText);
                    // Without the invisible break chances of long runs.
                    Labels << Label->text().remove(QChar(0x200b));
                }
            }
            Box.close();
        });
        C.Show();
        ASSERT_EQ(Labels.size(), 1);
        EXPECT_TRUE(Labels.front().contains(u"<b>vestla.is</b></a>"_s))
            << Labels.front().toStdString();
    }
}

TEST(Dialogs, FilesArePickedFromPicturesDocumentsOrTheLastFolder) {
#if defined(__SANITIZE_THREAD__)
    // Qt's file dialog reads folders on a thread of its own inside Qt, which ThreadSanitizer
    // cannot see into; the other builds run this test.
    GTEST_SKIP() << "the file dialog's own thread is invisible to ThreadSanitizer";
#endif
    const QDir Home = QDir::home();
    const QString Pictures = Home.filePath(u"Pictures"_s);
    const QString Documents = Home.filePath(u"Documents"_s);
    const QString Scans = Home.filePath(u"Skannað"_s);
    struct Case {
        const char* Name;
        QStringList Folders; // there when the dialog opens
        QString Picked;      // a file picked in the dialog; empty: cancelled
        QString OpensIn;
    };
    const Case Cases[] = {
        {"neither folder there", {}, {}, Home.path()},
        {"Documents only", {Documents}, {}, Documents},
        {"Pictures first", {Documents, Pictures}, {}, Pictures},
        {"a cancelled pick changes nothing", {Pictures}, {}, Pictures},
        {"a pick elsewhere", {Pictures, Scans}, Scans + u"/a.jpg"_s, Pictures},
        {"that folder next time", {Pictures}, {}, Scans},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const QString& Folder : {Pictures, Documents, Scans}) {
            if (C.Folders.contains(Folder)) {
                ASSERT_TRUE(QDir().mkpath(Folder));
            } else if (Folder != Scans) {
                ASSERT_TRUE(QDir(Folder).removeRecursively());
            }
        }
        if (!C.Picked.isEmpty())
            QFile(C.Picked).open(QIODevice::WriteOnly);
        QString OpenedIn;
        // Not shown: the picked file is typed in as the user would.
        const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
            auto& Files = static_cast<QFileDialog&>(Dialog);
            OpenedIn = Files.directory().absolutePath();
            if (C.Picked.isEmpty())
                return int(QDialog::Rejected);
            Files.selectFile(C.Picked);
            return int(QDialog::Accepted);
        });
        const QStringList Picked = Dialogs::PickFiles(nullptr, u"Allar skrár (*)"_s);
        Dialogs::SetExecHook(Previous);
        EXPECT_EQ(OpenedIn, C.OpensIn);
        EXPECT_EQ(Picked.join(u'|'), C.Picked);
    }
}

// A job's box closes when its stop is requested from another thread, as the job thread's
// stop arrives; one requested before shows nothing.
TEST(Dialogs, TheJobsStopClosesItsBoxFromAnyThread) {
    struct Case {
        const char* Name;
        // Shows the box and returns whether it answered "yes" (or was accepted).
        std::function<bool(std::stop_token Stop)> Show;
    };
    const Case Cases[] = {
        {"an error box",
         [](std::stop_token Stop) {
             Dialogs::ShowMessage(TMessageKind::Error, u"Engin síða var skönnuð"_s, Stop);
             return false;
         }},
        {"an information box",
         [](std::stop_token Stop) {
             Dialogs::ShowMessage(TMessageKind::Information, u"Skönnun lokið"_s, Stop);
             return false;
         }},
        {"a question",
         [](std::stop_token Stop) {
             return Dialogs::Ask(u"Vefsíðan https://a.is vill skanna skjal og senda það áfram. "
                                 u"Leyfa?"_s,
                                 Stop);
         }},
        {"a dialog",
         [](std::stop_token Stop) {
             QDialog Dialog;
             return Dialogs::Exec(Dialog, Stop) == QDialog::Accepted;
         }},
    };
    for (const Case& C : Cases) {
        for (const bool StoppedBefore : {false, true}) {
            SCOPED_TRACE(std::string(C.Name) + (StoppedBefore ? ", stopped before" : ""));
            std::stop_source Source;
            if (StoppedBefore)
                Source.request_stop();
            int Shown = 0;
            bool ClosedByTheTest = false;
            std::thread Stopper;
            const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
                ++Shown;
                // Not answered: only the stop, from the thread a job's stop comes from, or
                // after a long while the test, closes it.
                Stopper = std::thread([&Source] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    Source.request_stop();
                });
                QTimer::singleShot(10000, &Dialog, [&] {
                    ClosedByTheTest = true;
                    Dialog.accept();
                });
                return Dialog.exec();
            });
            const bool Yes = C.Show(Source.get_token());
            Dialogs::SetExecHook(Previous);
            if (Stopper.joinable())
                Stopper.join();
            EXPECT_FALSE(Yes);
            EXPECT_FALSE(ClosedByTheTest) << "the stop left the box open";
            EXPECT_EQ(Shown, StoppedBefore ? 0 : 1);
        }
    }
}

} // namespace
} // namespace vestla
