#pragma once

#include "common/page_review.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

class QEventLoop;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;

namespace vestla {

// The review window: the document's pages as small pictures in a column, the selected page
// large beside them, and what the user may do before the document is sent: turn a page a
// quarter either way or upside down, delete it, move it (dragging, or Ctrl+Up and Ctrl+Down),
// scan more pages, send, or cancel. Pages come while the window is open, the one being read
// filling in at the end of the column. The window holds the small pictures only; the large
// page is decoded by the loader when it is selected. GUI thread only.
class TReviewWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TReviewWindow)

public:
    explicit TReviewWindow(TPageLoader Loader, QWidget* Parent = nullptr);
    ~TReviewWindow() override;

    // A page read, after those already there; it replaces the page being read.
    void AddPage(int Id, const QImage& Thumbnail);
    // The page being read so far, at the end of the column; a null image takes it away.
    void ShowPageBeingRead(const QImage& LinesSoFar);
    // Lets the user choose (until then "Skanna fleiri síður" and "Senda" wait) and returns the
    // choice with the pages as they stand. Cancel when Stop is requested (also before) or the
    // window is closed.
    TReviewAnswer Await(std::stop_token Stop);
    // Hides the window and deletes it later, once Await (when it waits) has returned: the job
    // may end while the user's choice is on its way.
    void Dispose();
    // The pages in their order as the user left them.
    std::vector<TReviewedPage> Pages() const;

    // "Hætta við" or the window closed while pages are being read (no choice is awaited):
    // the job is to stop.
    std::function<void()> OnCancelJob;

    QListWidget* LBPages = nullptr;
    QScrollArea* PView = nullptr;
    QLabel* LPage = nullptr;
    QLabel* LInfo = nullptr;
    QPushButton* BRotateLeft = nullptr;
    QPushButton* BRotateRight = nullptr;
    QPushButton* BRotateHalf = nullptr;
    QPushButton* BDelete = nullptr;
    QPushButton* BMoveUp = nullptr;
    QPushButton* BMoveDown = nullptr;
    QPushButton* BScanMore = nullptr;
    QPushButton* BSend = nullptr;
    QPushButton* BCancel = nullptr;

public Q_SLOTS:
    // Turns the selected page clockwise by QuarterTurns (negative: the other way).
    void RotateSelected(int QuarterTurns);
    void DeleteSelected();
    // Moves the selected page By places (negative: towards the first).
    void MoveSelected(int By);

protected:
    void closeEvent(QCloseEvent* Event) override;
    // The large view's resizes.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    void Choose(TReviewAction Action);
    void CancelClick();
    // The pages' numbers and the controls, after any change.
    void Update();
    void ShowSelectedPage();
    // The side of the square the selected page is decoded to fit: the view's longer side.
    int LargeSide() const;
    // The large picture of the selected page, as large as the view, from the last decoded.
    void FitLargePage();
    QListWidgetItem* ReadingItem() const;
    int PageCount() const;

    TPageLoader FLoader;
    // While Await waits: its loop, and the choice once made.
    QEventLoop* FLoop = nullptr;
    std::optional<TReviewAction> FChosen;
    bool FDisposed = false;
    // The selected page as decoded, unturned, and which page it is.
    QImage FLarge;
    int FLargeId = -1;
    // The side of the square it was decoded to fit; a view grown past it decodes it again.
    int FLargeSide = 0;
};

} // namespace vestla
