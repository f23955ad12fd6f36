#include "listed_scan_devices.h"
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
    int Result = 0;
    QString Name;
    TSourceType Type = TSourceType::NotSaved;
    QStringList Entries;
};

TChooserRun RunChooser(const TDeviceLists& Devices,
                       const std::function<int(TFFaTwainSource&)>& Answer) {
    TFFaTwainSource Chooser;
    TChooserRun Run;
    const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
        for (int i = 0; i < Chooser.LBTwainSources->count(); ++i)
            Run.Entries << Chooser.LBTwainSources->item(i)->text();
        Q_UNUSED(Dialog);
        return Answer(Chooser);
    });
    Run.Result = Chooser.Opna(Devices);
    Dialogs::SetExecHook(Previous);
    Run.Name = Chooser.GetSourceName();
    Run.Type = Chooser.GetSourceType();
    return Run;
}

int Accept(TFFaTwainSource&) {
    return QDialog::Accepted;
}

TEST(SourceChooser, ListsEveryDeviceWithItsPrefixAndTheFileEntryLast) {
    struct Case {
        const char* Name;
        std::map<TSourceType, QStringList> Lists;
        QStringList Entries;
        QString Chosen;
        TSourceType ChosenType;
    };
    const Case Cases[] = {
        {"no devices",
         {},
         {QStringLiteral("Skrá:  Velja skrá af disk")},
         QStringLiteral("Velja skrá af disk"),
         TSourceType::File},
        {"one of each kind",
         {{TSourceType::Twain, {QStringLiteral("Canon LiDE 400")}},
          {TSourceType::WIA, {QStringLiteral("Scanner X")}},
          {TSourceType::DCIM, {QStringLiteral("Nikon D50")}}},
         {QStringLiteral("Twain: Canon LiDE 400"), QStringLiteral("WIA:   Scanner X"),
          QStringLiteral("DCIM:  Nikon D50"), QStringLiteral("Skrá:  Velja skrá af disk")},
         QStringLiteral("Canon LiDE 400"),
         TSourceType::Twain},
        {"WIA only",
         {{TSourceType::WIA, {QStringLiteral("Scanner X"), QStringLiteral("Scanner Y")}}},
         {QStringLiteral("WIA:   Scanner X"), QStringLiteral("WIA:   Scanner Y"),
          QStringLiteral("Skrá:  Velja skrá af disk")},
         QStringLiteral("Scanner X"),
         TSourceType::WIA},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TDeviceLists Devices = ListedDevices(C.Lists);
        const TChooserRun Run = RunChooser(Devices, Accept);
        EXPECT_EQ(Run.Entries, C.Entries);
        EXPECT_EQ(Run.Result, QDialog::Accepted);
        EXPECT_EQ(Run.Name, C.Chosen);
        EXPECT_EQ(Run.Type, C.ChosenType);
    }
}

TEST(SourceChooser, AnswersFollowTheUsersChoice) {
    const std::map<TSourceType, QStringList> Lists = {
        {TSourceType::Twain, {QStringLiteral("A"), QStringLiteral("B")}}};
    struct Case {
        const char* Name;
        std::function<int(TFFaTwainSource&)> Answer;
        int Result;
        QString SourceName;
        TSourceType SourceType;
    };
    const Case Cases[] = {
        {"second entry, then OK",
         [](TFFaTwainSource& C) {
             C.LBTwainSources->setCurrentRow(1);
             return int(QDialog::Accepted);
         },
         QDialog::Accepted, QStringLiteral("B"), TSourceType::Twain},
        {"file entry, then OK",
         [](TFFaTwainSource& C) {
             C.LBTwainSources->setCurrentRow(2);
             return int(QDialog::Accepted);
         },
         QDialog::Accepted, QStringLiteral("Velja skrá af disk"), TSourceType::File},
        {"cancel", [](TFFaTwainSource&) { return int(QDialog::Rejected); }, QDialog::Rejected,
         QStringLiteral("A"), TSourceType::Twain},
        {"nothing selected, then OK",
         [](TFFaTwainSource& C) {
             C.LBTwainSources->clearSelection();
             return int(QDialog::Accepted);
         },
         QDialog::Accepted, QString(), TSourceType::NotSaved},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TDeviceLists Devices = ListedDevices(Lists);
        const TChooserRun Run = RunChooser(Devices, C.Answer);
        EXPECT_EQ(Run.Result, C.Result);
        EXPECT_EQ(Run.Name, C.SourceName);
        EXPECT_EQ(Run.Type, C.SourceType);
    }
}

TEST(SourceChooser, DoubleClickChoosesOnlyASelectedEntry) {
    const TDeviceLists Devices = ListedDevices({{TSourceType::Twain, {QStringLiteral("A")}}});
    for (const bool Selected : {true, false}) {
        SCOPED_TRACE(Selected ? "selected" : "nothing selected");
        TFFaTwainSource Chooser;
        int Result = -1;
        const auto Previous = Dialogs::SetExecHook([&](QDialog& Dialog) {
            Dialog.show();
            QListWidget* List = Chooser.LBTwainSources;
            // Below the only entry nothing is hit, so nothing gets selected by the click.
            QPoint Where = List->visualItemRect(List->item(0)).center();
            if (!Selected) {
                List->clearSelection();
                Where.ry() += 100;
            }
            QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Where);
            QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, Where);
            Result = Dialog.result();
            Dialog.hide();
            return Result;
        });
        Chooser.Opna(Devices);
        Dialogs::SetExecHook(Previous);
        EXPECT_EQ(Result, Selected ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(SourceChooser, StartsUntickedWithTheFirstEntryAndRowsOf18Pixels) {
    const TDeviceLists Devices = ListedDevices({{TSourceType::Twain, {QStringLiteral("A")}}});
    TFFaTwainSource Chooser;
    RunChooser(Devices, [](TFFaTwainSource& C) {
        EXPECT_FALSE(C.CBAlltafVelja->isChecked());
        EXPECT_TRUE(C.CBAlltafVelja->isEnabled());
        EXPECT_TRUE(C.BStadfesta->isEnabled());
        EXPECT_TRUE(C.BStadfesta->isDefault());
        EXPECT_EQ(C.LBTwainSources->currentRow(), 0);
        C.show();
        EXPECT_EQ(C.LBTwainSources->visualItemRect(C.LBTwainSources->item(0)).height(), 18);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(Chooser.windowTitle(), QStringLiteral("Velja skönnunar búnað"));
}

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
            EXPECT_TRUE(C.Text.startsWith(Shown.chopped(3)));
            EXPECT_TRUE(Metrics.horizontalAdvance(Shown) <= C.Width ||
                        Shown == QStringLiteral("..."));
        }
    }
    const TDeviceLists Devices = ListedDevices({{TSourceType::Twain, {Long}}});
    EXPECT_EQ(RunChooser(Devices, Accept).Name, Long);
}

TEST(SourceChooser, IconsFollowTheSourceType) {
    const TDImages& Images = DImages();
    EXPECT_EQ(&DImages(), &Images) << "one image list for the program";
    ASSERT_EQ(Images.imlDevices().size(), 4);
    for (const QPixmap& Icon : Images.imlDevices())
        EXPECT_EQ(Icon.deviceIndependentSize(), QSizeF(16, 16));
    const std::pair<TSourceType, int> Cases[] = {
        {TSourceType::Twain, 0},  {TSourceType::WIA, 1},  {TSourceType::DCIM, 3},
        {TSourceType::File, 2},   {TSourceType::None, 0}, {TSourceType::NotSaved, 0},
        {TSourceType::Unknown, 0}};
    for (const auto& [Type, Index] : Cases)
        EXPECT_EQ(DeviceImageIndex(Type), Index) << "type " << SourceTypeCode(Type);
}

// Nothing builds the image list here: the chooser finds it as the program does.
TEST(SourceChooser, EntriesCarryNameAndTypeAndAreDrawnWithTheirIcons) {
    const TDeviceLists Devices =
        ListedDevices({{TSourceType::Twain, {QStringLiteral("A")}},
                       {TSourceType::WIA, {QStringLiteral("Scanner X")}},
                       {TSourceType::DCIM, {QStringLiteral("Nikon D50")}}});
    const struct {
        QString Name;
        TSourceType Type;
    } Expected[] = {{QStringLiteral("A"), TSourceType::Twain},
                    {QStringLiteral("Scanner X"), TSourceType::WIA},
                    {QStringLiteral("Nikon D50"), TSourceType::DCIM},
                    {QStringLiteral("Velja skrá af disk"), TSourceType::File}};
    RunChooser(Devices, [&](TFFaTwainSource& C) {
        C.show();
        QListWidget* List = C.LBTwainSources;
        const QImage Drawn = List->viewport()->grab().toImage();
        const QColor Base = List->palette().color(QPalette::Base);
        EXPECT_EQ(List->count(), int(std::size(Expected)));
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
            const QRect Rect = List->visualItemRect(List->item(Row));
            int Painted = 0;
            for (int Y = 0; Y < 16; ++Y)
                for (int X = 0; X < 16; ++X)
                    Painted += Drawn.pixelColor(Rect.left() + 2 + X,
                                                Rect.top() + (Rect.height() - 16) / 2 + Y) != Base;
            EXPECT_GT(Painted, 40);
        }
        return int(QDialog::Rejected);
    });
}

// Tab runs through every control that can take the focus, each named for screen readers;
// Enter chooses, Escape does not.
TEST(SourceChooser, KeyboardReachesEveryControlAndEnterOrEscapeCloses) {
    const TDeviceLists Devices =
        ListedDevices({{TSourceType::Twain, {QStringLiteral("A"), QStringLiteral("B")}}});
    RunChooser(Devices, [](TFFaTwainSource& C) {
        C.show();
        QApplication::setActiveWindow(&C);
        EXPECT_EQ(QApplication::focusWidget(), C.LBTwainSources);
        const QWidget* Expected[] = {C.LBTwainSources, C.CBAlltafVelja, C.BStadfesta, C.BHaettavid,
                                     C.LBTwainSources};
        for (const QWidget* Widget : Expected) {
            const QWidget* Focused = QApplication::focusWidget();
            EXPECT_EQ(Focused, Widget) << (Focused ? Focused->objectName().toStdString() : "none");
            const QAccessibleInterface* Accessible =
                Focused ? QAccessible::queryAccessibleInterface(const_cast<QWidget*>(Focused))
                        : nullptr;
            EXPECT_TRUE(Accessible && !Accessible->text(QAccessible::Name).isEmpty())
                << (Focused ? Focused->objectName().toStdString() : "none");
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
    const Case Cases[] = {
        {"Enter in the list", Qt::Key_Return, QDialog::Accepted, QStringLiteral("B")},
        {"Enter on the keypad", Qt::Key_Enter, QDialog::Accepted, QStringLiteral("B")},
        {"Escape", Qt::Key_Escape, QDialog::Rejected, QStringLiteral("B")},
    };
    for (const Case& Row : Cases) {
        SCOPED_TRACE(Row.Name);
        const TChooserRun Run = RunChooser(Devices, [&](TFFaTwainSource& C) {
            C.show();
            QApplication::setActiveWindow(&C);
            QTest::keyClick(C.LBTwainSources, Qt::Key_Down);
            QTest::keyClick(C.LBTwainSources, Row.Key);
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
