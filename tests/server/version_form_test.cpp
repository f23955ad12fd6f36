// The status window of the tray icon, shown offscreen.
#include "server/version_form.h"

#include "http_client.h"
#include "logging/setup.h"
#include "server/scan_server.h"
#include "upload/identity.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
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
            Shown.GroupBox = Form->GroupBox1->geometry();
            Shown.GroupBoxTitle = Form->GroupBox1->title();
            for (const QLabel* Label : Form->GroupBox1->findChildren<QLabel*>()) {
                Shown.Texts[Label->objectName()] = Label->text();
                Shown.Positions[Label->objectName()] = Label->pos();
                Shown.Geometries[Label->objectName()] = Label->geometry();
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

struct TLabelCase {
    const char* Name;
    const char* Caption; // null: a value label
    QPoint Position;
};

const TLabelCase LabelCases[] = {
    {"Label1", "Útgáfa:", {16, 28}},           {"LVersion", nullptr, {63, 28}},
    {"Label2", "Startað:", {16, 64}},          {"LStartTime", nullptr, {102, 64}},
    {"Label4", "Síðasta kall:", {16, 86}},     {"LLastCallTime", nullptr, {102, 86}},
    {"Label6", "Fjöldi kalla:", {16, 108}},    {"LTotalCalls", nullptr, {102, 108}},
    {"Label8", "Fjöldi skannana:", {16, 130}}, {"LScanCalls", nullptr, {102, 130}},
};

TEST_F(TVersionFormTest, WindowLayoutAndCaptions) {
    QPointer<TFVersion> Window;
    const TShown Shown = OpenAndRead(Window);
    EXPECT_TRUE(Shown.Modal);
    EXPECT_EQ(Shown.Title, QStringLiteral("Útgáfa"));
    EXPECT_EQ(Shown.ClientSize, QSize(354, 206));
    EXPECT_EQ(Shown.Font.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(Shown.Font.pointSize(), 8);
    EXPECT_EQ(Shown.GroupBox, QRect(3, 3, 348, 200));
    EXPECT_TRUE(Shown.GroupBoxTitle.isEmpty());
    EXPECT_EQ(Shown.Texts.size(), std::size(LabelCases));
    for (const TLabelCase& Case : LabelCases) {
        const QString Name = QString::fromUtf8(Case.Name);
        ASSERT_TRUE(Shown.Texts.count(Name)) << Case.Name;
        // Figures keep the designed column unless a wider stand-in font pushes them right.
        EXPECT_EQ(Shown.Positions.at(Name).y(), Case.Position.y()) << Case.Name;
        if (Case.Caption) {
            EXPECT_EQ(Shown.Positions.at(Name).x(), Case.Position.x()) << Case.Name;
            EXPECT_EQ(Shown.Texts.at(Name), QString::fromUtf8(Case.Caption)) << Case.Name;
        } else {
            EXPECT_GE(Shown.Positions.at(Name).x(), Case.Position.x()) << Case.Name;
        }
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
              Formatted(Server->ScanServerStatics().StartTime()));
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
              Formatted(Server->ScanServerStatics().LastCallTime()));
    EXPECT_FALSE(After.Texts.at(QStringLiteral("LLastCallTime")).isEmpty());
    EXPECT_EQ(After.Texts.at(QStringLiteral("LStartTime")),
              Before.Texts.at(QStringLiteral("LStartTime")));
    // The first window's figures stayed those of its own moment.
    EXPECT_EQ(Before.Texts.at(QStringLiteral("LTotalCalls")), QStringLiteral("0"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Second.isNull());
}

} // namespace
} // namespace vestla
