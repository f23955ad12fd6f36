/*
 * Drives TSourceChooser without a user. Dialogs::SetExecHook swaps in a function that runs where
 * the dialog would wait; it reads or changes the chooser's widgets and returns the dialog's
 * result. RunChooser wraps this: it records the list's texts, calls Opna with the scanner names
 * and a saved name, puts the earlier hook back, and then reads GetSourceName and GetSourceType.
 * The tests cover the list's entries and their order, which row starts selected, the answers to
 * OK, cancel, double click and keys, the hint and search-again button shown without scanners,
 * shortened long names, icons and keyboard focus.
 */
#include "sources/device_images.h"
#include "sources/source_chooser.h"
#include "sources/source_entries.h"
#include "sources/source_types.h"

#include "gui/dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace vestla {
namespace {

// Runs the chooser with Answer standing in for the user.
struct TChooserRun {
    // The value Opna returned.
    int Result = 0;
    QString Name;
    TSourceType Type = TSourceType::NotSaved;
    // The list's texts as they were when the dialog would have waited for the user.
    QStringList Entries;
};

TChooserRun RunChooser(const QStringList& Scanners,
                       const std::function<int(TSourceChooser&)>& Answer,
                       const QString& SavedName = QString()) {
    TSourceChooser Chooser;
    TChooserRun Run;
    // The hook takes Chooser and Run by reference. This works because it is only called inside
    // Opna, while both are still alive.
    const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
        for (int i = 0; i < Chooser.LBSources->count(); ++i)
            Run.Entries << Chooser.LBSources->item(i)->text();
        Q_UNUSED(Dialog);
        return Answer(Chooser);
    });
    Run.Result = Chooser.Opna(Scanners, SavedName);
    // Puts back whatever hook was set before, so other tests see the same hook they saw before
    // this run.
    Dialogs::SetExecHook(Previous);
    // Read after the dialog is gone, so these show what the answer left selected, whatever the
    // result.
    Run.Name = Chooser.GetSourceName();
    Run.Type = Chooser.GetSourceType();
    return Run;
}

// OK without touching the list, so whatever row starts selected is what gets chosen.
int Accept(TSourceChooser&) {
    return QDialog::Accepted;
}

// Each entry's text is a prefix plus the name, and the prefix depends on the name: the case whose
// name carries a network address gets a different prefix from a local one. In each case the file
// entry is last, with two spaces after its prefix, and the name read back has no prefix.
TEST(SourceChooser, ListsEveryScannerWithItsPrefixAndTheFileEntryLast) {
    struct Case {
        const char* Name;
        QStringList Scanners;
        QStringList Entries;
        QString Chosen;
        TSourceType ChosenType;
    };
    // With no scanners, the file entry is the only row, and it is what OK chooses.
    const Case Cases[] = {
        {"no scanners",
         {},
         {QStringLiteral("Skrá:  Velja skrá af disk")},
         QStringLiteral("Velja skrá af disk"),
         TSourceType::File},
        {"two scanners",
         {QStringLiteral("Canon LiDE 400"), QStringLiteral("Scanner X")},
         {QStringLiteral("Skanni: Canon LiDE 400"), QStringLiteral("Skanni: Scanner X"),
          QStringLiteral("Skrá:  Velja skrá af disk")},
         QStringLiteral("Canon LiDE 400"),
         TSourceType::Scanner},
        {"a network scanner and a local one",
         {QStringLiteral("eSCL Skrifstofa ip=192.0.2.7"), QStringLiteral("Canon LiDE 400")},
         {QStringLiteral("Netskanni: eSCL Skrifstofa ip=192.0.2.7"),
          QStringLiteral("Skanni: Canon LiDE 400"), QStringLiteral("Skrá:  Velja skrá af disk")},
         QStringLiteral("eSCL Skrifstofa ip=192.0.2.7"),
         TSourceType::Scanner},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TChooserRun Run = RunChooser(C.Scanners, Accept);
        EXPECT_EQ(Run.Entries, C.Entries);
        EXPECT_EQ(Run.Result, QDialog::Accepted);
        EXPECT_EQ(Run.Name, C.Chosen);
        EXPECT_EQ(Run.Type, C.ChosenType);
    }
}

TEST(SourceChooser, AnswersFollowTheUsersChoice) {
    const QStringList Scanners = {QStringLiteral("A"), QStringLiteral("B")};
    struct Case {
        const char* Name;
        std::function<int(TSourceChooser&)> Answer;
        int Result;
        QString SourceName;
        TSourceType SourceType;
    };
    // The name and type follow the selection even on cancel: rejecting leaves row 0, so the name
    // is still A. With nothing selected, both are empty or NotSaved even after OK.
    const Case Cases[] = {
        {"second entry, then OK",
         [](TSourceChooser& C) {
             // Row 1 is the second scanner, B.
             C.LBSources->setCurrentRow(1);
             return int(QDialog::Accepted);
         },
         QDialog::Accepted, QStringLiteral("B"), TSourceType::Scanner},
        {"file entry, then OK",
         [](TSourceChooser& C) {
             // Row 2 is the file entry, which comes after the two scanners.
             C.LBSources->setCurrentRow(2);
             return int(QDialog::Accepted);
         },
         QDialog::Accepted, QStringLiteral("Velja skrá af disk"), TSourceType::File},
        {"cancel", [](TSourceChooser&) { return int(QDialog::Rejected); }, QDialog::Rejected,
         QStringLiteral("A"), TSourceType::Scanner},
        {"nothing selected, then OK",
         [](TSourceChooser& C) {
             C.LBSources->clearSelection();
             return int(QDialog::Accepted);
         },
         QDialog::Accepted, QString(), TSourceType::NotSaved},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TChooserRun Run = RunChooser(Scanners, C.Answer);
        EXPECT_EQ(Run.Result, C.Result);
        EXPECT_EQ(Run.Name, C.SourceName);
        EXPECT_EQ(Run.Type, C.SourceType);
    }
}

// The entry of the source last chosen is offered first, so Enter keeps it.
TEST(SourceChooser, TheSavedEntryIsSelectedAndTheFirstOneWithoutIt) {
    const QStringList Scanners = {QStringLiteral("A"), QStringLiteral("B")};
    struct Case {
        const char* Name;
        QString Saved;
        int Row;
    };
    // The saved value is matched against each entry's name, not its shown text. An unknown name or
    // an empty value leaves the first row selected.
    const Case Cases[] = {
        {"nothing saved", QString(), 0},
        {"the second scanner", QStringLiteral("B"), 1},
        {"files from disk", QStringLiteral("Velja skrá af disk"), 2},
        {"a scanner no longer listed", QStringLiteral("C"), 0},
        {"the shown text is not the name", QStringLiteral("Skanni: B"), 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Selected = -1;
        const TChooserRun Run = RunChooser(
            Scanners,
            [&](TSourceChooser& Chooser) {
                Selected = Chooser.LBSources->currentRow();
                return int(QDialog::Accepted);
            },
            C.Saved);
        EXPECT_EQ(Selected, C.Row);
        // Row 2 is the file entry. Rows 0 and 1 are the scanners in the order given.
        EXPECT_EQ(Run.Name, C.Row == 2 ? QStringLiteral("Velja skrá af disk") : Scanners[C.Row]);
    }
}

// With no scanner the chooser says what to check; "Leita aftur" is there either way (a scanner
// just switched on) and ends the chooser with its own answer, so the job can list them again.
TEST(SourceChooser, WithoutScannersItSaysWhatToCheckAndLeitaAfturAsksForANewList) {
    struct Case {
        const char* Name;
        QStringList Scanners;
        bool Hint;
    };
    // The hint only shows when there is no scanner, but its text is set either way; the button is
    // there in both cases.
    const Case Cases[] = {
        {"no scanner", {}, true},
        {"a scanner", {QStringLiteral("A")}, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TChooserRun Run = RunChooser(C.Scanners, [&](TSourceChooser& Chooser) {
            Chooser.show();
            EXPECT_EQ(Chooser.LEnginnSkanni->isVisible(), C.Hint);
            const QString Hint = Chooser.LEnginnSkanni->text();
            // The hint is checked for pieces of its text rather than for the whole sentence.
            for (const char* Check : {"Enginn skanni fannst", "kveikt", "snúru", "netið",
                                      "sane-airscan", "scanner", "„Leita aftur“"})
                EXPECT_TRUE(Hint.contains(QString::fromUtf8(Check))) << Check;
            EXPECT_TRUE(Chooser.BLeitaAftur->isVisible());
            EXPECT_TRUE(Chooser.BLeitaAftur->isEnabled());
            EXPECT_EQ(Chooser.BLeitaAftur->text(), QStringLiteral("Leita aftur"));
            // The click hides the dialog with its own result. The hook returns Chooser.result(),
            // so Opna passes on SearchAgain.
            QTest::mouseClick(Chooser.BLeitaAftur, Qt::LeftButton);
            EXPECT_FALSE(Chooser.isVisible());
            return Chooser.result();
        });
        EXPECT_EQ(Run.Result, TSourceChooser::SearchAgain);
    }
}

// A double click on an entry accepts the dialog. A double click where there is no entry leaves it
// unanswered, which the hook reports as Rejected.
TEST(SourceChooser, DoubleClickChoosesOnlyASelectedEntry) {
    const QStringList Scanners = {QStringLiteral("A")};
    for (const bool Selected : {true, false}) {
        SCOPED_TRACE(Selected ? "selected" : "nothing selected");
        TSourceChooser Chooser;
        int Result = -1;
        const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
            Dialog.show();
            QListWidget* List = Chooser.LBSources;
            // Below the only entry nothing is hit, so nothing gets selected by the click.
            QPoint Where = List->visualItemRect(List->item(0)).center();
            if (!Selected) {
                List->clearSelection();
                Where.ry() += 100;
            }
            // The single click comes first, as a real double click does; on an entry, it is what
            // selects it.
            QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Where);
            QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, Where);
            // The result is read before hide, because the hook's return value is what Opna sees.
            Result = Dialog.result();
            Dialog.hide();
            return Result;
        });
        Chooser.Opna(Scanners);
        Dialogs::SetExecHook(Previous);
        EXPECT_EQ(Result, Selected ? QDialog::Accepted : QDialog::Rejected);
    }
}

// Checks the starting state of the dialog's controls, and the row height of 18 pixels once the
// chooser is shown.
TEST(SourceChooser, StartsUntickedWithTheFirstEntryAndRowsOf18Pixels) {
    const QStringList Scanners = {QStringLiteral("A")};
    TSourceChooser Chooser;
    RunChooser(Scanners, [](TSourceChooser& C) {
        EXPECT_FALSE(C.CBAlltafVelja->isChecked());
        EXPECT_TRUE(C.CBAlltafVelja->isEnabled());
        EXPECT_TRUE(C.BStadfesta->isEnabled());
        EXPECT_TRUE(C.BStadfesta->isDefault());
        EXPECT_EQ(C.LBSources->currentRow(), 0);
        C.show();
        EXPECT_EQ(C.LBSources->visualItemRect(C.LBSources->item(0)).height(), 18);
        return int(QDialog::Rejected);
    });
    // Checked on a chooser that was only constructed, never run, so the constructor sets the
    // title.
    EXPECT_EQ(Chooser.windowTitle(), QStringLiteral("Velja skönnunar búnað"));
}

// ElideWithDots keeps a text that fits. Otherwise it cuts the text and adds three dots, keeping a
// prefix that, with the dots, fits the width. At 5 pixels, not even one letter and the dots fit,
// so only "..." may remain.
TEST(SourceChooser, LongNamesAreShortenedWithDotsOnlyOnScreen) {
    const QFontMetrics Metrics(QApplication::font());
    const QString Long = QStringLiteral("Hewlett-Packard ScanJet Enterprise Flow N9120 fn2 "
                                        "Document Scanner on the third floor");
    struct Case {
        const char* Name;
        QString Text;
        int Width;
    };
    const Case Cases[] = {
        {"fits", QStringLiteral("Scanner X"), 1000},
        {"too long", Long, 200},
        {"very narrow", Long, 5},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Shown = ElideWithDots(Metrics, C.Text, C.Width);
        if (Metrics.horizontalAdvance(C.Text) <= C.Width) {
            EXPECT_EQ(Shown, C.Text);
        } else {
            EXPECT_TRUE(Shown.endsWith(QStringLiteral("...")));
            // With the three dots chopped off, what is left must be the start of the full text.
            EXPECT_TRUE(C.Text.startsWith(Shown.chopped(3)));
            EXPECT_TRUE(Metrics.horizontalAdvance(Shown) <= C.Width ||
                        Shown == QStringLiteral("..."));
        }
    }
    const QStringList Scanners = {Long};
    // Shortening is only for drawing: the name read back is the full one.
    EXPECT_EQ(RunChooser(Scanners, Accept).Name, Long);
}

TEST(SourceChooser, IconsFollowTheSourceType) {
    const TDImages& Images = DImages();
    // DImages returns the same object on every call.
    EXPECT_EQ(&DImages(), &Images) << "one image list for the program";
    ASSERT_EQ(Images.imlDevices().size(), 2);
    for (const QPixmap& Icon : Images.imlDevices())
        EXPECT_EQ(Icon.deviceIndependentSize(), QSizeF(16, 16));
    // Every type but files is a scanner's here, the device kinds of Windows included.
    const std::pair<TSourceType, int> Cases[] = {
        {TSourceType::Scanner, 0}, {TSourceType::File, 1}, {TSourceType::WIA, 0},
        {TSourceType::DCIM, 0},    {TSourceType::None, 0}, {TSourceType::NotSaved, 0},
        {TSourceType::Unknown, 0}};
    for (const auto& [Type, Index] : Cases)
        EXPECT_EQ(DeviceImageIndex(Type), Index) << "type " << SourceTypeCode(Type);
}

// Nothing builds the image list here: the chooser finds it as the program does.
TEST(SourceChooser, EntriesCarryNameAndTypeAndAreDrawnWithTheirIcons) {
    const QStringList Scanners = {QStringLiteral("A"), QStringLiteral("Scanner X")};
    const struct {
        QString Name;
        TSourceType Type;
    } Expected[] = {{QStringLiteral("A"), TSourceType::Scanner},
                    {QStringLiteral("Scanner X"), TSourceType::Scanner},
                    {QStringLiteral("Velja skrá af disk"), TSourceType::File}};
    RunChooser(Scanners, [&](TSourceChooser& C) {
        C.show();
        QListWidget* List = C.LBSources;
        // The drawn viewport as an image, so the test can check pixels where the icons should be.
        const QImage Drawn = List->viewport()->grab().toImage();
        const QColor Base = List->palette().color(QPalette::Base);
        EXPECT_EQ(List->count(), int(std::size(Expected)));
        // Bounded by both counts, so a wrong number of rows fails the count check above instead of
        // indexing past Expected.
        for (int Row = 0; Row < List->count() && Row < int(std::size(Expected)); ++Row) {
            SCOPED_TRACE(Expected[Row].Name.toStdString());
            EXPECT_EQ(List->item(Row)->data(SourceNameRole).toString(), Expected[Row].Name);
            EXPECT_EQ(List->item(Row)->data(SourceTypeRole).toInt(),
                      SourceTypeCode(Expected[Row].Type));
            // The icon's square, 2 pixels from the left: some of it differs from the ground
            // (the selected first row is on the highlight colour, so only unselected rows
            // are judged).
            if (Row == 0)
                continue;
            // The 16 by 16 square starts 2 pixels from the row's left and is centred in height.
            // For example, in an 18-pixel row it starts (18 - 16) / 2 = 1 pixel below the top.
            const QRect Rect = List->visualItemRect(List->item(Row));
            int Painted = 0;
            for (int Y = 0; Y < 16; ++Y)
                for (int X = 0; X < 16; ++X)
                    Painted += Drawn.pixelColor(Rect.left() + 2 + X,
                                                Rect.top() + (Rect.height() - 16) / 2 + Y) != Base;
            // More than 40 of the 256 pixels must differ from the list's ground colour.
            EXPECT_GT(Painted, 40);
        }
        return int(QDialog::Rejected);
    });
}

// Tab runs through every control that can take the focus, each named for screen readers;
// Enter chooses, Escape does not.
TEST(SourceChooser, KeyboardReachesEveryControlAndEnterOrEscapeCloses) {
    const QStringList Scanners = {QStringLiteral("A"), QStringLiteral("B")};
    RunChooser(Scanners, [](TSourceChooser& C) {
        C.show();
        QApplication::setActiveWindow(&C);
        EXPECT_EQ(QApplication::focusWidget(), C.LBSources);
        // The list comes twice: Tab after the last button has to bring the focus back to the list.
        const QWidget* Expected[] = {C.LBSources,  C.CBAlltafVelja, C.BStadfesta,
                                     C.BHaettavid, C.BLeitaAftur,   C.LBSources};
        for (const QWidget* Widget : Expected) {
            const QWidget* Focused = QApplication::focusWidget();
            EXPECT_EQ(Focused, Widget) << (Focused ? Focused->objectName().toStdString() : "none");
            // queryAccessibleInterface takes a non-const widget, hence the const_cast.
            const QAccessibleInterface* Accessible =
                Focused ? QAccessible::queryAccessibleInterface(const_cast<QWidget*>(Focused))
                        : nullptr;
            EXPECT_TRUE(Accessible && !Accessible->text(QAccessible::Name).isEmpty())
                << (Focused ? Focused->objectName().toStdString() : "none");
            // Sent to whatever has the focus now, so a wrong focus order shows up at the next
            // step, not here.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return int(QDialog::Rejected);
    });
    struct Case {
        const char* Name;
        Qt::Key Key;
        int Result;
        QString Chosen;
    };
    // Down moves the selection from A to B. Enter accepts with B, and Escape rejects but leaves B
    // selected, so the name is still B.
    const Case Cases[] = {
        {"Enter in the list", Qt::Key_Return, QDialog::Accepted, QStringLiteral("B")},
        {"Enter on the keypad", Qt::Key_Enter, QDialog::Accepted, QStringLiteral("B")},
        {"Escape", Qt::Key_Escape, QDialog::Rejected, QStringLiteral("B")},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        const TChooserRun Run = RunChooser(Scanners, [&](TSourceChooser& C) {
            C.show();
            QApplication::setActiveWindow(&C);
            QTest::keyClick(C.LBSources, Qt::Key_Down);
            QTest::keyClick(C.LBSources, Row.Key);
            // The key alone has to close the dialog; the hide after it only makes sure the dialog
            // is hidden.
            EXPECT_FALSE(C.isVisible());
            C.hide();
            return C.result();
        });
        EXPECT_EQ(Run.Result, Row.Result);
        EXPECT_EQ(Run.Name, Row.Chosen);
    }
}

} // namespace
} // namespace vestla
