// The review window: what the user does to the pages is what the job is told, and each way
// out of it gives the job the user's choice.
#include "common/errors.h"
#include "gui/review_window.h"
#include "qstring_print.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>

namespace vestla {
namespace {

using namespace Qt::StringLiterals;

// A solid-colour picture. The default 60×85 is the thumbnail size, and the fixture's loader draws
// large pages at 300×424.
QImage Picture(QColor Colour, QSize Size = {60, 85}) {
    QImage Image(Size, QImage::Format_RGB888);
    Image.fill(Colour);
    return Image;
}

// A window with pages 0, 1 and 2, the first selected; the loader draws a page in its colour.
class ReviewWindowTest : public ::testing::Test {
protected:
    // The loader records every id it is asked for in Loaded and uses Loader if a test has set one.
    // Otherwise it draws the page in Colours[Id % 3]. Tests with cases call SetUp again, which
    // replaces Window with a fresh one but keeps Loaded as it was.
    void SetUp() override {
        Window = std::make_unique<TReviewWindow>([this](int Id, QSize) {
            Loaded.push_back(Id);
            return Loader ? Loader(Id) : Picture(Colours[Id % 3], {300, 424});
        });
        for (int Id = 0; Id < 3; ++Id)
            Window->AddPage(Id, Picture(Colours[Id]));
        Window->show();
    }

    // Row captions in list order, including the row of a page still being read.
    QStringList Texts() const {
        QStringList Result;
        for (int Row = 0; Row < Window->LBPages->count(); ++Row)
            Result << Window->LBPages->item(Row)->text();
        return Result;
    }

    // Runs Act while the window waits for the user, and returns what it gave the job.
    TReviewAnswer AwaitWhile(std::function<void()> Act, std::stop_token Stop = {}) {
        // Queued with zero delay, so Act runs only once events are processed, here while Await is
        // waiting. Because the window is the context, the call is dropped if the window is
        // destroyed first.
        QTimer::singleShot(0, Window.get(), std::move(Act));
        return Window->Await(std::move(Stop));
    }

    // Indexed by page id, so page 2 is blue in both the thumbnail and the large picture.
    const QColor Colours[3] = {Qt::red, Qt::green, Qt::blue};
    std::function<QImage(int Id)> Loader;
    std::vector<int> Loaded;
    std::unique_ptr<TReviewWindow> Window;
};

// In each expected page, the second number counts quarter turns to the right modulo 4: left is 3,
// half is 2, and half plus two rights is 4, which wraps to 0. Captions number rows by position, so
// moves leave the captions unchanged while Pages() changes order.
TEST_F(ReviewWindowTest, TheJobGetsThePagesAsTheUserLeftThem) {
    using TPages = std::vector<TReviewedPage>;
    struct Case {
        const char* Name;
        std::function<void(TReviewWindow&)> Act;
        TPages Pages;
        QStringList Texts;
    };
    const auto Select = [](TReviewWindow& W, int Row) { W.LBPages->setCurrentRow(Row); };
    const auto Key = [](TReviewWindow& W, Qt::Key Key, Qt::KeyboardModifiers Modifiers = {}) {
        QTest::keyClick(W.LBPages, Key, Modifiers);
    };
    const Case Cases[] = {
        {"nothing done", [](TReviewWindow&) {}, {{0, 0}, {1, 0}, {2, 0}},
         {u"Síða 1"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"turned right", [](TReviewWindow& W) { W.BRotateRight->click(); },
         {{0, 1}, {1, 0}, {2, 0}}, {u"Síða 1, snúið til hægri"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"turned left", [](TReviewWindow& W) { W.BRotateLeft->click(); }, {{0, 3}, {1, 0}, {2, 0}},
         {u"Síða 1, snúið til vinstri"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"upside down", [](TReviewWindow& W) { W.BRotateHalf->click(); }, {{0, 2}, {1, 0}, {2, 0}},
         {u"Síða 1, á hvolfi"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"turned full circle",
         [](TReviewWindow& W) {
             W.BRotateHalf->click();
             W.BRotateRight->click();
             W.BRotateRight->click();
         },
         {{0, 0}, {1, 0}, {2, 0}}, {u"Síða 1"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"the second deleted with the Delete key",
         [&](TReviewWindow& W) {
             Select(W, 1);
             Key(W, Qt::Key_Delete);
         },
         {{0, 0}, {2, 0}}, {u"Síða 1"_s, u"Síða 2"_s}},
        {"the first moved down with Ctrl+Down",
         [&](TReviewWindow& W) { Key(W, Qt::Key_Down, Qt::ControlModifier); },
         {{1, 0}, {0, 0}, {2, 0}}, {u"Síða 1"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"the last moved up twice with the button, turned on the way",
         [&](TReviewWindow& W) {
             Select(W, 2);
             W.BMoveUp->click();
             W.BRotateRight->click();
             W.BMoveUp->click();
         },
         {{2, 1}, {0, 0}, {1, 0}}, {u"Síða 1, snúið til hægri"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"the last dragged to the top",
         [](TReviewWindow& W) {
             // Moves the row through the model as a drag would. Processing events lets the window
             // react to the model's move.
             W.LBPages->model()->moveRow({}, 2, {}, 0);
             QApplication::processEvents();
         },
         {{2, 0}, {0, 0}, {1, 0}}, {u"Síða 1"_s, u"Síða 2"_s, u"Síða 3"_s}},
        {"every page deleted",
         [](TReviewWindow& W) {
             // Three clicks empty the list, so a row is still selected after each delete.
             for (int i = 0; i < 3; ++i)
                 W.BDelete->click();
         },
         {}, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A fresh window with pages 0 to 2 for each case, so one case cannot affect the next.
        SetUp();
        // Key clicks go to the active window, so the new window has to be made active.
        QApplication::setActiveWindow(Window.get());
        C.Act(*Window);
        EXPECT_EQ(Window->Pages(), C.Pages);
        EXPECT_EQ(Texts(), C.Texts);
    }
}

// The first page is turned before each way out, so every answer must carry {0, 1} first. That
// shows the pages are sent whichever way the user leaves.
TEST_F(ReviewWindowTest, EachWayOutGivesTheUsersChoice) {
    struct Case {
        const char* Name;
        std::function<void(TReviewWindow&)> Act;
        TReviewAction Action;
    };
    const Case Cases[] = {
        {"Senda", [](TReviewWindow& W) { W.BSend->click(); }, TReviewAction::Send},
        {"Skanna fleiri síður", [](TReviewWindow& W) { W.BScanMore->click(); },
         TReviewAction::ScanMore},
        {"Hætta við", [](TReviewWindow& W) { W.BCancel->click(); }, TReviewAction::Cancel},
        {"Escape", [](TReviewWindow& W) { QTest::keyClick(W.LBPages, Qt::Key_Escape); },
         TReviewAction::Cancel},
        {"the window closed", [](TReviewWindow& W) { W.close(); }, TReviewAction::Cancel},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        QApplication::setActiveWindow(Window.get());
        const TReviewAnswer Answer = AwaitWhile([&] {
            Window->BRotateRight->click();
            C.Act(*Window);
        });
        EXPECT_EQ(Answer.Action, C.Action);
        EXPECT_EQ(Answer.Pages, (std::vector<TReviewedPage>{{0, 1}, {1, 0}, {2, 0}}));
        // The choice is made; the window waits for the next.
        EXPECT_FALSE(Window->BSend->isEnabled());
        EXPECT_FALSE(Window->BScanMore->isEnabled());
    }
}

// A stop requested before the wait returns Cancel right away. A stop requested during the wait,
// from another thread, ends the event loop's wait the same way.
TEST_F(ReviewWindowTest, TheJobsStopEndsTheWaitAsCancelled) {
    std::stop_source Before;
    Before.request_stop();
    EXPECT_EQ(Window->Await(Before.get_token()).Action, TReviewAction::Cancel);

    // Stopped from another thread, as the page's cancel does.
    std::stop_source During;
    std::thread Stopper;
    const TReviewAnswer Answer = AwaitWhile(
        [&] { Stopper = std::thread([&During] { During.request_stop(); }); }, During.get_token());
    // The thread is started from within the wait, so it can only be joined after Await has
    // returned.
    Stopper.join();
    EXPECT_EQ(Answer.Action, TReviewAction::Cancel);
}

// Before Await, only cancelling is possible, and it calls OnCancelJob. During the wait, once all
// three pages are deleted, Send is disabled and clicking it does nothing, while ScanMore still
// answers with no pages.
TEST_F(ReviewWindowTest, SendingTakesAChoiceAwaitedAndAPage) {
    int Cancelled = 0;
    Window->OnCancelJob = [&Cancelled] { ++Cancelled; };
    // While pages are read, nothing is chosen yet; "Hætta við" stops the job.
    EXPECT_FALSE(Window->BSend->isEnabled());
    EXPECT_FALSE(Window->BScanMore->isEnabled());
    Window->BCancel->click();
    EXPECT_EQ(Cancelled, 1);

    const TReviewAnswer Answer = AwaitWhile([this] {
        EXPECT_TRUE(Window->BSend->isEnabled());
        for (int i = 0; i < 3; ++i)
            Window->BDelete->click();
        EXPECT_FALSE(Window->BSend->isEnabled());
        EXPECT_TRUE(Window->BScanMore->isEnabled());
        Window->BSend->click(); // nothing to send: still waiting
        Window->BScanMore->click();
    });
    EXPECT_EQ(Answer.Action, TReviewAction::ScanMore);
    EXPECT_TRUE(Answer.Pages.empty());
    // Still 1: the answer inside the wait is ScanMore, not a cancel, so the job is not cancelled
    // again.
    EXPECT_EQ(Cancelled, 1);
}

// A page being read appears as an extra last row. A second call replaces that row rather than
// adding another, so the count stays at 4.
TEST_F(ReviewWindowTest, ThePageBeingReadFillsInAndMakesWayForThePage) {
    Window->ShowPageBeingRead(Picture(Qt::gray, {60, 30}));
    EXPECT_EQ(Texts(), (QStringList{u"Síða 1"_s, u"Síða 2"_s, u"Síða 3"_s, u"Les síðu…"_s}));
    Window->ShowPageBeingRead(Picture(Qt::gray, {60, 60}));
    EXPECT_EQ(Window->LBPages->count(), 4);
    // It is no page yet: it cannot be chosen, moved or sent.
    Window->LBPages->setCurrentRow(3);
    EXPECT_FALSE(Window->BDelete->isEnabled());
    EXPECT_EQ(Window->Pages().size(), 3u);

    // The page that arrives takes over the placeholder row, so there are still four rows.
    Window->AddPage(3, Picture(Qt::yellow));
    EXPECT_EQ(Texts(), (QStringList{u"Síða 1"_s, u"Síða 2"_s, u"Síða 3"_s, u"Síða 4"_s}));
    // A page left out (blank) takes it away without a page.
    Window->ShowPageBeingRead(Picture(Qt::gray));
    // An empty picture removes the placeholder and adds nothing, so the count stays at 4, as it
    // was before the call.
    Window->ShowPageBeingRead({});
    EXPECT_EQ(Window->LBPages->count(), 4);
}

// Only the selected page is loaded at full size: at first only page 0, possibly more than once,
// then only page 2 when it is selected.
TEST_F(ReviewWindowTest, TheLargePageIsDecodedForTheSelectedPageOnly) {
    // The first page is shown as it comes (and again once the view has its size).
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    QApplication::processEvents();
    ASSERT_FALSE(Loaded.empty());
    EXPECT_EQ(std::count(Loaded.begin(), Loaded.end(), 0), int(Loaded.size()));
    Loaded.clear();
    Window->LBPages->setCurrentRow(2);
    EXPECT_EQ(Loaded, std::vector<int>{2});
    // Turning it turns the picture already decoded.
    Window->BRotateRight->click();
    // Turning reuses the picture already loaded, so nothing new is loaded. The 300×424 page
    // becomes 424×300, which is wider than tall, and its centre stays blue.
    EXPECT_EQ(Loaded, std::vector<int>{2});
    const QPixmap Turned = Window->LPage->pixmap();
    EXPECT_GT(Turned.width(), Turned.height());
    EXPECT_EQ(Turned.toImage().pixelColor(Turned.width() / 2, Turned.height() / 2), QColor(Qt::blue));

    // A page not yet in the file shows its small picture until it is there.
    bool Written = false;
    // While the loader returns a null image, row 1 shows its green thumbnail. Once Written is
    // true, the test waits for the window to load the page again and show it in magenta.
    Loader = [&Written](int) { return Written ? Picture(Qt::magenta, {300, 424}) : QImage(); };
    Window->LBPages->setCurrentRow(1);
    EXPECT_EQ(Window->LPage->pixmap().toImage().pixelColor(5, 5), QColor(Qt::green));
    Written = true;
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return Window->LPage->pixmap().toImage().pixelColor(5, 5) == QColor(Qt::magenta);
    }));

    // An error thrown by the loader is shown as text in the page label in place of the picture.
    Loader = [](int) -> QImage { throw EVestlaError(u"Skráin er horfin."_s); };
    Window->LBPages->setCurrentRow(0);
    EXPECT_EQ(Window->LPage->text(), u"Ekki tókst að sýna síðuna: Skráin er horfin."_s);
}

} // namespace
} // namespace vestla
