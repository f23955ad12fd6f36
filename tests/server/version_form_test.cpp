// The status window of the tray icon, shown offscreen.
#include "server/version_form.h"

#include "http_client.h"
#include "server/scan_server.h"
#include "upload/identity.h"
#include "wiring/setup.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace vestla {
namespace {

using test::LoopbackUrl;
using test::Send;

// What the window showed while it was open.
struct TShown {
    bool Modal = false;
    QString Title;
    QSize ClientSize;
    QFont Font;
    QRect GroupBox;
    QString GroupBoxTitle;
    std::map<QString, QString> Texts;
    std::map<QString, QPoint> Positions;
    std::map<QString, QRect> Geometries;
    std::map<QString, QSize> Hints;
    std::map<QString, QString> AccessibleNames;
};

class TVersionFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Icelandic: short date "d.M.yyyy", long time "HH:mm:ss" (Qt adds a time zone).
        QLocale::setDefault(QLocale(QLocale::Icelandic, QLocale::Iceland));
        Server = std::make_unique<TScanServer>(GetLog(), 0);
        Server->StartServer();
    }
    void TearDown() override {
        Server->StopServer();
        QLocale::setDefault(QLocale::c());
    }

    // Opens a new window as the tray icon does, reads it and closes it.
    TShown OpenAndRead(QPointer<TFVersion>& Window) {
        auto* Form = new TFVersion;
        Window = Form;
        TShown Shown;
        QTimer::singleShot(0, Form, [&Shown, Form] {
            Shown.Modal = QApplication::activeModalWidget() == Form;
            Shown.Title = Form->windowTitle();
            Shown.ClientSize = Form->size();
            Shown.Font = Form->font();
            Shown.GroupBox = Form->GBFigures->geometry();
            Shown.GroupBoxTitle = Form->GBFigures->title();
            for (const QLabel* Label : Form->GBFigures->findChildren<QLabel*>()) {
                Shown.Texts[Label->objectName()] = Label->text();
                Shown.Positions[Label->objectName()] = Label->pos();
                Shown.Geometries[Label->objectName()] = Label->geometry();
                Shown.Hints[Label->objectName()] = Label->sizeHint();
                Shown.AccessibleNames[Label->objectName()] = Label->accessibleName();
            }
            Form->close();
        });
        Form->Open(Server.get());
        return Shown;
    }

    static QString Formatted(const QDateTime& Moment) {
        return Moment.toString(QStringLiteral("d.M.yyyy HH:mm:ss"));
    }

    std::unique_ptr<TScanServer> Server;
};

struct TRowCase {
    const char* Caption;
    const char* CaptionText;
    const char* Value;
};

const TRowCase RowCases[] = {
    {"LVersionCaption", "Útgáfa:", "LVersion"},
    {"LStartTimeCaption", "Startað:", "LStartTime"},
    {"LLastCallTimeCaption", "Síðasta kall:", "LLastCallTime"},
    {"LTotalCallsCaption", "Fjöldi kalla:", "LTotalCalls"},
    {"LScanCallsCaption", "Fjöldi skannana:", "LScanCalls"},
};

TEST_F(TVersionFormTest, WindowLayoutAndCaptions) {
    QPointer<TFVersion> Window;
    const TShown Shown = OpenAndRead(Window);
    EXPECT_TRUE(Shown.Modal);
    EXPECT_EQ(Shown.Title, QStringLiteral("Útgáfa"));
    EXPECT_GE(Shown.ClientSize.width(), 354);
    EXPECT_GE(Shown.ClientSize.height(), 206);
    EXPECT_EQ(Shown.Font, QApplication::font()) << "the desktop's font";
    EXPECT_EQ(Shown.GroupBox, QRect(QPoint(3, 3), Shown.ClientSize - QSize(6, 6)));
    EXPECT_TRUE(Shown.GroupBoxTitle.isEmpty());
    EXPECT_EQ(Shown.Texts.size(), 2 * std::size(RowCases));
    int Above = -1;
    for (const TRowCase& Row : RowCases) {
        SCOPED_TRACE(Row.Caption);
        const QString Caption = QString::fromUtf8(Row.Caption);
        const QString Value = QString::fromUtf8(Row.Value);
        ASSERT_TRUE(Shown.Texts.count(Caption) && Shown.Texts.count(Value));
        EXPECT_EQ(Shown.Texts.at(Caption), QString::fromUtf8(Row.CaptionText));
        const QRect CaptionRect = Shown.Geometries.at(Caption);
        const QRect ValueRect = Shown.Geometries.at(Value);
        // Rows top to bottom, captions in one column, each figure on its caption's row right
        // of it.
        EXPECT_GT(CaptionRect.top(), Above);
        Above = CaptionRect.bottom();
        EXPECT_EQ(CaptionRect.left(),
                  Shown.Geometries.at(QStringLiteral("LVersionCaption")).left());
        EXPECT_GT(ValueRect.left(), CaptionRect.right());
        EXPECT_EQ(ValueRect.center().y(), CaptionRect.center().y());
        EXPECT_EQ(Shown.AccessibleNames.at(Value), QString::fromUtf8(Row.CaptionText).chopped(1));
    }
    // The four figures below the version form a table.
    for (const char* Value : {"LLastCallTime", "LTotalCalls", "LScanCalls"})
        EXPECT_EQ(Shown.Geometries.at(QString::fromUtf8(Value)).left(),
                  Shown.Geometries.at(QStringLiteral("LStartTime")).left())
            << Value;
    for (const auto& [Name, Size] : Shown.Hints) {
        EXPECT_GE(Shown.Geometries.at(Name).width(), Size.width()) << "cut: " << Name.toStdString();
        EXPECT_GE(Shown.Geometries.at(Name).height(), Size.height())
            << "cut: " << Name.toStdString();
    }
}

TEST_F(TVersionFormTest, NoTextRunsIntoAnother) {
    QPointer<TFVersion> Window;
    const TShown Shown = OpenAndRead(Window);
    for (const auto& [Name, Geometry] : Shown.Geometries) {
        for (const auto& [OtherName, Other] : Shown.Geometries) {
            if (Name < OtherName) {
                EXPECT_FALSE(Geometry.intersects(Other))
                    << Name.toStdString() << " and " << OtherName.toStdString();
            }
        }
    }
}

TEST_F(TVersionFormTest, FiguresBeforeAnyRequest) {
    QPointer<TFVersion> Window;
    const TShown Shown = OpenAndRead(Window);
    EXPECT_EQ(Shown.Texts.at(QStringLiteral("LVersion")), QStringLiteral("1.0.0.33"));
    EXPECT_EQ(Shown.Texts.at(QStringLiteral("LStartTime")),
              Formatted(Server->Statistics().StartTime()));
    EXPECT_EQ(Shown.Texts.at(QStringLiteral("LLastCallTime")), QString());
    EXPECT_EQ(Shown.Texts.at(QStringLiteral("LTotalCalls")), QStringLiteral("0"));
    EXPECT_EQ(Shown.Texts.at(QStringLiteral("LScanCalls")), QStringLiteral("0"));
}

TEST_F(TVersionFormTest, EachOpeningShowsItsMomentAndTheClosedWindowIsFreed) {
    QPointer<TFVersion> First;
    const TShown Before = OpenAndRead(First);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(First.isNull());

    const quint16 Port = Server->ListeningPort();
    EXPECT_EQ(Send({"OPTIONS", LoopbackUrl(Port)}).Status, 200);
    EXPECT_EQ(Send({"POST",
                    LoopbackUrl(Port),
                    {"Content-Type: application/json"},
                    R"({"command":"scan","resturl":"http://a","token":"t","session":"S"})"})
                  .Status,
              200);
    EXPECT_EQ(Send({"POST",
                    LoopbackUrl(Port),
                    {"Content-Type: application/json"},
                    R"({"command":"stop"})"})
                  .Status,
              200);

    QPointer<TFVersion> Second;
    const TShown After = OpenAndRead(Second);
    EXPECT_EQ(After.Texts.at(QStringLiteral("LTotalCalls")), QStringLiteral("3"));
    EXPECT_EQ(After.Texts.at(QStringLiteral("LScanCalls")), QStringLiteral("1"));
    EXPECT_EQ(After.Texts.at(QStringLiteral("LLastCallTime")),
              Formatted(Server->Statistics().LastCallTime()));
    EXPECT_FALSE(After.Texts.at(QStringLiteral("LLastCallTime")).isEmpty());
    EXPECT_EQ(After.Texts.at(QStringLiteral("LStartTime")),
              Before.Texts.at(QStringLiteral("LStartTime")));
    // The first window's figures stayed those of its own moment.
    EXPECT_EQ(Before.Texts.at(QStringLiteral("LTotalCalls")), QStringLiteral("0"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Second.isNull());
}

TEST_F(TVersionFormTest, EscapeClosesAndFreesTheWindow) {
    auto* Form = new TFVersion;
    QPointer<TFVersion> Window = Form;
    QTimer::singleShot(0, Form, [Form] {
        QApplication::setActiveWindow(Form);
        QTest::keyClick(Form, Qt::Key_Escape);
    });
    Form->Open(Server.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Window.isNull());
}

} // namespace
} // namespace vestla
