/*
 * Shows a window for reviewing scanned pages, with thumbnails in a list, the selected page large
 * beside them and buttons to rotate, delete and reorder pages before the user sends, scans more or
 * cancels. AddPage appends pages as they arrive, while ShowPageBeingRead keeps a placeholder row
 * with id ReadingId for a page still coming in. Await runs a nested event loop until a choice, a
 * stop or Dispose and returns the choice with the pages in list order. Outside Await, send and
 * scan-more are disabled and cancel goes to OnCancelJob. The large picture comes from the loader
 * at a size matched to the view, is cached unturned in FLarge and FLargeId, and is turned and
 * scaled again at each fit.
 */
#include "gui/review_window.h"

#include "common/errors.h"
#include "common/icelandic_number.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>
#include <algorithm>

namespace vestla {
namespace {

// Each row keeps its page id, its quarter turns and its unturned thumbnail, from which the icon is
// redrawn after a turn.
constexpr int IdRole = Qt::UserRole;
constexpr int TurnsRole = Qt::UserRole + 1;
constexpr int ThumbnailRole = Qt::UserRole + 2;
// The page being read has no id yet.
constexpr int ReadingId = -1;

// A page of the document, not the one being read.
bool IsPage(const QListWidgetItem* Item) {
    // A null item counts as no page, so callers may pass currentItem() unchecked.
    return Item && Item->data(IdRole).toInt() != ReadingId;
}
// The pictures in the column, in logical pixels; the thumbnails are made larger, for screens
// of twice the density.
constexpr QSize IconSize{106, 150};
// A page not yet in the file is asked for again after this long.
constexpr int RetryMilliseconds = 250;

// e.g. 3 quarter turns rotate by 270 degrees; 0 and 4 return the picture unchanged.
QImage Turned(const QImage& Picture, int QuarterTurns) {
    if (QuarterTurns % 4 == 0 || Picture.isNull())
        return Picture;
    return Picture.transformed(QTransform().rotate(90.0 * QuarterTurns));
}

// Only 1 to 3 add text; RotateSelected keeps the count in 0..3.
QString TurnText(int QuarterTurns) {
    switch (QuarterTurns) {
    case 1:
        return QStringLiteral(", snúið til hægri");
    case 2:
        return QStringLiteral(", á hvolfi");
    case 3:
        return QStringLiteral(", snúið til vinstri");
    default:
        return {};
    }
}

QPushButton* NewButton(const char* Name, const QString& Text, const QString& Tip,
                       QWidget* Parent) {
    auto* Button = new QPushButton(Text, Parent);
    Button->setObjectName(QLatin1StringView(Name));
    Button->setToolTip(Tip);
    Button->setAutoDefault(false);
    return Button;
}

} // namespace

// Update runs once here, so the buttons and the info line are right before any page arrives.
TReviewWindow::TReviewWindow(TPageLoader Loader, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FLoader(std::move(Loader)) {
    setObjectName(QStringLiteral("ReviewWindow"));
    setWindowTitle(QStringLiteral("VestlaRozedu: yfirferð síðna"));
    CreateControls();
    Update();
}

// A running Await loop is told to quit.
TReviewWindow::~TReviewWindow() {
    if (FLoop)
        FLoop->quit();
}

void TReviewWindow::CreateControls() {
    LBPages = new QListWidget(this);
    LBPages->setObjectName(QStringLiteral("LBPages"));
    LBPages->setAccessibleName(QStringLiteral("Síður skjalsins"));
    LBPages->setAccessibleDescription(
        QStringLiteral("Dragðu síðu, eða notaðu Ctrl og örvarnar upp og niður, til að færa "
                       "hana. Delete eyðir síðunni."));
    LBPages->setIconSize(IconSize);
    LBPages->setSpacing(4);
    // Drag and drop only reorders rows within this list.
    LBPages->setDragDropMode(QAbstractItemView::InternalMove);
    LBPages->setDefaultDropAction(Qt::MoveAction);
    LBPages->setSelectionMode(QAbstractItemView::SingleSelection);
    LBPages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for the picture and "Síða 888", the rest of a page's text wrapping below.
    LBPages->setFixedWidth(IconSize.width() +
                           fontMetrics().horizontalAdvance(QStringLiteral("Síða 888, snúið")) +
                           40);
    LBPages->setWordWrap(true);

    LPage = new QLabel(this);
    LPage->setObjectName(QStringLiteral("LPage"));
    // Shows the page, or why it cannot (a message that may name a file).
    LPage->setTextFormat(Qt::PlainText);
    LPage->setAlignment(Qt::AlignCenter);
    LPage->setAccessibleName(QStringLiteral("Valin síða"));
    PView = new QScrollArea(this);
    PView->setObjectName(QStringLiteral("PView"));
    PView->setWidget(LPage);
    PView->setWidgetResizable(true);
    PView->setMinimumSize(240, 200);
    PView->setFocusPolicy(Qt::NoFocus);
    // The viewport's resizes come to eventFilter, which refits or reloads the large page.
    PView->viewport()->installEventFilter(this);

    BRotateLeft = NewButton("BRotateLeft", QStringLiteral("Snúa til &vinstri"),
                            QStringLiteral("Snýr völdu síðunni fjórðung rangsælis"), this);
    BRotateRight = NewButton("BRotateRight", QStringLiteral("Snúa til &hægri"),
                             QStringLiteral("Snýr völdu síðunni fjórðung réttsælis"), this);
    BRotateHalf = NewButton("BRotateHalf", QStringLiteral("Snúa á hv&olf"),
                            QStringLiteral("Snýr völdu síðunni hálfhring"), this);
    BDelete = NewButton("BDelete", QStringLiteral("&Eyða síðu"),
                        QStringLiteral("Tekur völdu síðuna úr skjalinu (Delete)"), this);
    BMoveUp = NewButton("BMoveUp", QStringLiteral("Færa &upp"),
                        QStringLiteral("Færir völdu síðuna framar í skjalið (Ctrl+Upp)"), this);
    BMoveDown = NewButton("BMoveDown", QStringLiteral("Færa &niður"),
                          QStringLiteral("Færir völdu síðuna aftar í skjalið (Ctrl+Niður)"), this);
    BScanMore = NewButton("BScanMore", QStringLiteral("Skanna &fleiri síður"),
                          QStringLiteral("Les fleiri síður úr sama skanna og bætir þeim aftast"),
                          this);
    BSend = NewButton("BSend", QStringLiteral("&Senda"),
                      QStringLiteral("Sendir skjalið eins og það er núna"), this);
    BCancel = NewButton("BCancel", QStringLiteral("Hætta við"),
                        QStringLiteral("Hættir við skönnunina og sendir ekkert (Esc)"), this);
    LInfo = new QLabel(this);
    LInfo->setObjectName(QStringLiteral("LInfo"));
    LInfo->setTextFormat(Qt::PlainText);
    LInfo->setWordWrap(true);

    auto* Pages = new QHBoxLayout;
    Pages->addWidget(LBPages);
    Pages->addWidget(PView, 1);
    auto* PageActions = new QHBoxLayout;
    for (QPushButton* Button :
         {BRotateLeft, BRotateRight, BRotateHalf, BDelete, BMoveUp, BMoveDown})
        PageActions->addWidget(Button);
    PageActions->addStretch(1);
    auto* Choices = new QHBoxLayout;
    Choices->addWidget(LInfo, 1);
    Choices->addWidget(BScanMore);
    Choices->addWidget(BSend);
    Choices->addWidget(BCancel);
    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(Pages, 1);
    Layout->addLayout(PageActions);
    Layout->addLayout(Choices);

    connect(BRotateLeft, &QPushButton::clicked, this, [this] { RotateSelected(-1); });
    connect(BRotateRight, &QPushButton::clicked, this, [this] { RotateSelected(1); });
    connect(BRotateHalf, &QPushButton::clicked, this, [this] { RotateSelected(2); });
    connect(BDelete, &QPushButton::clicked, this, &TReviewWindow::DeleteSelected);
    connect(BMoveUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(BMoveDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(BScanMore, &QPushButton::clicked, this, [this] { Choose(TReviewAction::ScanMore); });
    connect(BSend, &QPushButton::clicked, this, [this] { Choose(TReviewAction::Send); });
    connect(BCancel, &QPushButton::clicked, this, &TReviewWindow::CancelClick);
    // The buttons and the large view follow the selection.
    connect(LBPages, &QListWidget::currentRowChanged, this, [this] {
        Update();
        ShowSelectedPage();
    });
    // A page dropped elsewhere: numbered anew once the drop is over.
    connect(LBPages->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, &TReviewWindow::Update); });

    const auto Shortcut = [this](QKeySequence Keys, auto Action) {
        connect(new QShortcut(Keys, this), &QShortcut::activated, this, Action);
    };
    Shortcut(QKeySequence(Qt::Key_Delete), [this] { DeleteSelected(); });
    Shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveSelected(-1); });
    Shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveSelected(1); });
    // Escape cancels as the button does, whether Await runs or not.
    Shortcut(QKeySequence(Qt::Key_Escape), [this] { CancelClick(); });

    setTabOrder(LBPages, BRotateLeft);
    QWidget* Previous = BRotateLeft;
    for (QWidget* Next : std::initializer_list<QWidget*>{BRotateRight, BRotateHalf, BDelete,
                                                        BMoveUp, BMoveDown, BScanMore, BSend,
                                                        BCancel}) {
        setTabOrder(Previous, Next);
        Previous = Next;
    }

    // As large as a page is worth on the screen, and never larger than the screen.
    QSize Size(900, 720);
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        Size = Size.boundedTo(Screen->availableSize() * 9 / 10);
    resize(Size.expandedTo(minimumSizeHint()));
}

// A new page means the one being read has come, so its placeholder goes. Items are not drop
// targets, so a drag moves a page between others and never onto one.
void TReviewWindow::AddPage(int Id, const QImage& Thumbnail) {
    if (QListWidgetItem* Reading = ReadingItem())
        delete Reading;
    auto* Item = new QListWidgetItem(LBPages);
    Item->setData(IdRole, Id);
    Item->setData(TurnsRole, 0);
    Item->setData(ThumbnailRole, Thumbnail);
    Item->setIcon(QPixmap::fromImage(Thumbnail));
    Item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    // The first page is shown as soon as it comes.
    if (LBPages->currentRow() < 0)
        LBPages->setCurrentItem(Item);
    Update();
}

void TReviewWindow::ShowPageBeingRead(const QImage& LinesSoFar) {
    QListWidgetItem* Reading = ReadingItem();
    // A null image ends the reading without a page, and the placeholder is removed.
    if (LinesSoFar.isNull()) {
        delete Reading;
        Update();
        return;
    }
    if (!Reading) {
        Reading = new QListWidgetItem(LBPages);
        Reading->setData(IdRole, ReadingId);
        // Enabled only: the placeholder cannot be selected or dragged, so the page actions never
        // reach it.
        Reading->setFlags(Qt::ItemIsEnabled);
        Reading->setText(QStringLiteral("Les síðu…"));
        Update();
    }
    Reading->setIcon(QPixmap::fromImage(LinesSoFar));
    // The user who has not picked a page sees the page come in.
    if (LBPages->currentRow() < 0 && LBPages->count() == 1) {
        LPage->setPixmap(QPixmap::fromImage(LinesSoFar.scaled(
            PView->viewport()->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
    }
}

// Returns the default answer, with nothing shown, when the stop was requested already, when Await
// already runs, or after Dispose.
TReviewAnswer TReviewWindow::Await(std::stop_token Stop) {
    if (Stop.stop_requested() || FLoop || FDisposed)
        return {};
    QEventLoop Loop;
    FLoop = &Loop;
    FChosen.reset();
    Update();
    show();
    raise();
    activateWindow();
    {
        // By name: the call is then made inside Qt, which hands it to this thread under its
        // own lock (a functor would be built here, on the stopping thread).
        const std::stop_callback Quit(std::move(Stop), [&Loop]() noexcept {
            QMetaObject::invokeMethod(&Loop, "quit", Qt::QueuedConnection);
        });
        Loop.exec();
    }
    FLoop = nullptr;
    // Dispose during the loop only set FDisposed; deletion waits until here, because this call
    // still uses the window.
    if (FDisposed)
        deleteLater();
    // A stop, Dispose or destruction leaves no choice, and that counts as Cancel.
    const TReviewAction Action = FChosen.value_or(TReviewAction::Cancel);
    FChosen.reset();
    Update();
    return {Action, Pages()};
}

// While Await runs, deletion is left to it; otherwise the window is deleted at the next turn of
// the event loop.
void TReviewWindow::Dispose() {
    hide();
    FDisposed = true;
    if (FLoop)
        FLoop->quit();
    else
        deleteLater();
}

// Ids with their quarter turns, in the order shown, without the placeholder.
std::vector<TReviewedPage> TReviewWindow::Pages() const {
    std::vector<TReviewedPage> Result;
    for (int Row = 0; Row < LBPages->count(); ++Row) {
        const QListWidgetItem* Item = LBPages->item(Row);
        if (IsPage(Item))
            Result.push_back({Item->data(IdRole).toInt(), Item->data(TurnsRole).toInt()});
    }
    return Result;
}

void TReviewWindow::RotateSelected(int QuarterTurns) {
    QListWidgetItem* Item = LBPages->currentItem();
    if (!IsPage(Item))
        return;
    // Kept in 0..3 although % may give a negative result: from 0 turning left gives ((0 − 1) % 4 +
    // 4) % 4 = 3.
    const int Turns = ((Item->data(TurnsRole).toInt() + QuarterTurns) % 4 + 4) % 4;
    Item->setData(TurnsRole, Turns);
    Item->setIcon(QPixmap::fromImage(Turned(Item->data(ThumbnailRole).value<QImage>(), Turns)));
    Update();
    // Only the turn changes, so the cached large picture is turned again without a reload.
    FitLargePage();
}

void TReviewWindow::DeleteSelected() {
    const int Row = LBPages->currentRow();
    if (!IsPage(LBPages->currentItem()))
        return;
    delete LBPages->takeItem(Row);
    // The next page moves up into Row; after the last one the row before is chosen. e.g. deleting
    // row 2 of three pages gives min(2, 1) = 1, and −1 when none remain.
    const int Next = std::min(Row, PageCount() - 1);
    LBPages->setCurrentRow(Next);
    if (Next < 0) {
        FLargeId = -1;
        FLarge = {};
        LPage->clear();
    }
    Update();
}

void TReviewWindow::MoveSelected(int By) {
    const int Row = LBPages->currentRow();
    if (!IsPage(LBPages->currentItem()))
        return;
    // Bounded by the pages, so a page never moves below the placeholder; e.g. moving the last page
    // down clamps to its own row and does nothing.
    const int To = std::clamp(Row + By, 0, PageCount() - 1);
    if (To == Row)
        return;
    QListWidgetItem* Item = LBPages->takeItem(Row);
    LBPages->insertItem(To, Item);
    LBPages->setCurrentRow(To);
    Update();
}

// Closing the window counts as Cancel, then it closes.
void TReviewWindow::closeEvent(QCloseEvent* Event) {
    CancelClick();
    Event->accept();
}

bool TReviewWindow::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == PView->viewport() && Event->type() == QEvent::Resize) {
        // The page decoded for a smaller view (or before the window was laid out) is decoded
        // again for this one.
        if (FLargeId >= 0 && LargeSide() > FLargeSide) {
            FLargeId = -1;
            ShowSelectedPage();
        } else {
            FitLargePage();
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

// Choices count only while Await runs; Send with no pages is ignored.
void TReviewWindow::Choose(TReviewAction Action) {
    if (!FLoop)
        return;
    if (Action == TReviewAction::Send && PageCount() == 0)
        return;
    FChosen = Action;
    FLoop->quit();
}

// Before Await, pages are still being read, so the job itself is cancelled when OnCancelJob is
// set.
void TReviewWindow::CancelClick() {
    if (FLoop)
        Choose(TReviewAction::Cancel);
    else if (OnCancelJob)
        OnCancelJob();
}

// Searches from the end, where ShowPageBeingRead appends the placeholder.
QListWidgetItem* TReviewWindow::ReadingItem() const {
    for (int Row = LBPages->count() - 1; Row >= 0; --Row)
        if (!IsPage(LBPages->item(Row)))
            return LBPages->item(Row);
    return nullptr;
}

int TReviewWindow::PageCount() const {
    return LBPages->count() - (ReadingItem() ? 1 : 0);
}

// Only pages take a number, so the placeholder does not shift the numbering.
void TReviewWindow::Update() {
    int Number = 0;
    for (int Row = 0; Row < LBPages->count(); ++Row) {
        QListWidgetItem* Item = LBPages->item(Row);
        if (!IsPage(Item))
            continue;
        Item->setText(QStringLiteral("Síða %1%2").arg(++Number).arg(
            TurnText(Item->data(TurnsRole).toInt())));
    }
    const int Row = LBPages->currentRow();
    const bool PageSelected = IsPage(LBPages->currentItem());
    for (QPushButton* Button : {BRotateLeft, BRotateRight, BRotateHalf, BDelete})
        Button->setEnabled(PageSelected);
    BMoveUp->setEnabled(PageSelected && Row > 0);
    // Compared with the last page, not the last row, because the placeholder may follow it.
    BMoveDown->setEnabled(PageSelected && Row < PageCount() - 1);
    BScanMore->setEnabled(FLoop != nullptr);
    BSend->setEnabled(FLoop != nullptr && PageCount() > 0);

    // TakesSingular picks between the two forms of the word for the count.
    const QString Pages = QStringLiteral("Skjalið hefur %1 %2.")
                              .arg(PageCount())
                              .arg(TakesSingular(PageCount()) ? QStringLiteral("síðu")
                                                              : QStringLiteral("síður"));
    // Without Await the pages are still being read; with it, the line says what may be chosen
    // next.
    if (!FLoop)
        LInfo->setText(Pages + QStringLiteral(" Les síður úr skannanum…"));
    else if (PageCount() == 0)
        LInfo->setText(Pages + QStringLiteral(" Skannaðu fleiri síður eða hættu við."));
    else
        LInfo->setText(Pages + QStringLiteral(" Veldu „Senda“ þegar það er tilbúið."));
}

void TReviewWindow::ShowSelectedPage() {
    const QListWidgetItem* Item = LBPages->currentItem();
    if (!IsPage(Item))
        return;
    const int Id = Item->data(IdRole).toInt();
    // The same page already decoded needs only a new fit.
    if (Id == FLargeId && !FLarge.isNull()) {
        FitLargePage();
        return;
    }
    // A square as wide as the view's longer side in device pixels, so a turned page fits as well.
    const int Side = LargeSide();
    QImage Large;
    try {
        // The loader may throw EVestlaError, whose message is shown in place of the page; a null
        // image means the page is not in the file yet.
        Large = FLoader ? FLoader(Id, QSize(Side, Side)) : QImage();
    } catch (const EVestlaError& Error) {
        FLargeId = -1;
        FLarge = {};
        LPage->setText(QStringLiteral("Ekki tókst að sýna síðuna: ") + Error.Message());
        return;
    }
    if (Large.isNull()) {
        // Not in the file yet: its small picture meanwhile, and the page itself soon.
        FLargeId = -1;
        FLarge = Item->data(ThumbnailRole).value<QImage>();
        FitLargePage();
        // Asked again only if the same page is still selected, so picking another page ends the
        // retries. FLargeId stays −1, so the thumbnail is never taken for the decoded page.
        QTimer::singleShot(RetryMilliseconds, this, [this, Id] {
            if (const QListWidgetItem* Now = LBPages->currentItem();
                Now && Now->data(IdRole).toInt() == Id)
                ShowSelectedPage();
        });
        return;
    }
    // FLargeSide records the size decoded for, which eventFilter compares against.
    FLargeId = Id;
    FLargeSide = Side;
    FLarge = std::move(Large);
    FitLargePage();
}

// e.g. a 600×400 viewport at ratio 2 gives 1200.
int TReviewWindow::LargeSide() const {
    return int(std::max(PView->viewport()->width(), PView->viewport()->height()) *
               devicePixelRatioF());
}

// Turned at each fit, so the cache stays unturned. The picture is scaled in device pixels and
// marked with the ratio, so it shows sharp at the view's logical size.
void TReviewWindow::FitLargePage() {
    const QListWidgetItem* Item = LBPages->currentItem();
    if (!IsPage(Item) || FLarge.isNull())
        return;
    const qreal Ratio = devicePixelRatioF();
    const QSize Room = PView->viewport()->size() * Ratio;
    QImage Picture = Turned(FLarge, Item->data(TurnsRole).toInt())
                         .scaled(Room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Picture.setDevicePixelRatio(Ratio);
    LPage->setPixmap(QPixmap::fromImage(Picture));
}

} // namespace vestla
