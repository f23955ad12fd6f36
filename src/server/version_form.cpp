/*
 * Builds the tray icon's status window and fills it from the command server's statistics. The
 * constructor puts the version on its own row, then a blank row, then a two-column table of four
 * figures. Each value can be selected and is named by its caption. Open copies the figures in once
 * through ShowStatistics, grows and centres the window, then hands it to Dialogs::Exec, so later
 * requests do not change what is shown.
 */
#include "server/version_form.h"

#include "gui/dialogs.h"

#include "common/version.h"
#include "server/scan_server.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <utility>

namespace vestla {

namespace {

// Plain text keeps a caption or figure from being read as rich text.
QLabel* AddLabel(QWidget* Parent, const QString& Name, const QString& Caption) {
    auto* Label = new QLabel(Caption, Parent);
    Label->setObjectName(Name);
    Label->setTextFormat(Qt::PlainText);
    return Label;
}

// The user's short date, then the long time. Qt's long time carries the time zone, which
// the regional long time format does not.
QString DateTimeText(const QDateTime& Moment) {
    const QLocale Locale;
    QString TimeFormat = Locale.timeFormat(QLocale::LongFormat);
    // Drops each whole-word run of 't', Qt's time-zone field, with the blanks before it: "HH:mm:ss
    // t" becomes "HH:mm:ss"; trimmed() below removes blanks left at the ends.
    TimeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return Locale.toString(Moment.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           Locale.toString(Moment.time(), TimeFormat.trimmed());
}

} // namespace

TFVersion::TFVersion(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FVersion"));
    setWindowTitle(QStringLiteral("Útgáfa"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The button face of the desktop's palette, with the text colour that goes with it.
    QPalette Colours = palette();
    Colours.setBrush(QPalette::Window, Colours.brush(QPalette::Button));
    Colours.setBrush(QPalette::WindowText, Colours.brush(QPalette::ButtonText));
    setPalette(Colours);
    setAutoFillBackground(true);

    GBFigures = new QGroupBox(this);
    GBFigures->setObjectName(QStringLiteral("GBFigures"));
    LVersionCaption =
        AddLabel(GBFigures, QStringLiteral("LVersionCaption"), QStringLiteral("Útgáfa:"));
    // Each value label starts with its own name as text; ShowStatistics replaces it.
    LVersion = AddLabel(GBFigures, QStringLiteral("LVersion"), QStringLiteral("LVersion"));
    LStartTimeCaption =
        AddLabel(GBFigures, QStringLiteral("LStartTimeCaption"), QStringLiteral("Startað:"));
    LStartTime = AddLabel(GBFigures, QStringLiteral("LStartTime"), QStringLiteral("LStartTime"));
    LLastCallTimeCaption = AddLabel(GBFigures, QStringLiteral("LLastCallTimeCaption"),
                                    QStringLiteral("Síðasta kall:"));
    LLastCallTime =
        AddLabel(GBFigures, QStringLiteral("LLastCallTime"), QStringLiteral("LLastCallTime"));
    LTotalCallsCaption =
        AddLabel(GBFigures, QStringLiteral("LTotalCallsCaption"), QStringLiteral("Fjöldi kalla:"));
    LTotalCalls = AddLabel(GBFigures, QStringLiteral("LTotalCalls"), QStringLiteral("LTotalCalls"));
    LScanCallsCaption = AddLabel(GBFigures, QStringLiteral("LScanCallsCaption"),
                                 QStringLiteral("Fjöldi skannana:"));
    LScanCalls = AddLabel(GBFigures, QStringLiteral("LScanCalls"), QStringLiteral("LScanCalls"));

    // The version follows its caption; the four figures below it form a table of their own.
    auto* Rows = new QGridLayout(GBFigures);
    Rows->setContentsMargins(16, 16, 16, 16);
    auto* Version = new QHBoxLayout;
    // The version row keeps the grid's original spacing, taken before the next line doubles it for
    // the table's columns; swapping the two lines would double both.
    Version->setSpacing(Rows->horizontalSpacing());
    Rows->setHorizontalSpacing(2 * Rows->horizontalSpacing());
    Version->addWidget(LVersionCaption);
    Version->addWidget(LVersion, 1);
    // Spans both columns so the version's width does not widen the caption column.
    Rows->addLayout(Version, 0, 0, 1, 2);
    // Row 1 stays empty, one text line high, as a gap before the table.
    Rows->setRowMinimumHeight(1, fontMetrics().height());
    int Row = 2;
    for (const auto& [Caption, Value] : {std::pair{LStartTimeCaption, LStartTime},
                                         {LLastCallTimeCaption, LLastCallTime},
                                         {LTotalCallsCaption, LTotalCalls},
                                         {LScanCallsCaption, LScanCalls}}) {
        Rows->addWidget(Caption, Row, 0);
        // Row advances after each pair, so the figures fill rows 2 to 5 and Row ends at 6.
        Rows->addWidget(Value, Row++, 1);
    }
    Rows->setColumnStretch(1, 1);
    // The empty row 6 takes the spare height, keeping the table at the top.
    Rows->setRowStretch(Row, 1);
    // The figures can be selected and copied, and reached with Tab, each named by its caption.
    for (const auto& [Caption, Value] : {std::pair{LVersionCaption, LVersion},
                                         {LStartTimeCaption, LStartTime},
                                         {LLastCallTimeCaption, LLastCallTime},
                                         {LTotalCallsCaption, LTotalCalls},
                                         {LScanCallsCaption, LScanCalls}}) {
        Value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // chopped(1) drops the caption's trailing colon: "Startað:" gives the name "Startað".
        Value->setAccessibleName(Caption->text().chopped(1));
    }

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(3, 3, 3, 3);
    Layout->addWidget(GBFigures);
    // The designed size, or more where the desktop's font needs it.
    resize(QSize(354, 206).expandedTo(sizeHint()));
}

void TFVersion::Open(const TScanServer* ScanServer) {
    // Without a server the figures are left as they are.
    if (ScanServer) {
        ShowStatistics(*ScanServer);
    }
    // Grows, never shrinks, to fit the texts just set.
    resize(size().expandedTo(sizeHint()));
    if (const QScreen* Screen = screen()) {
        // Centres the window on the part of its screen not taken by panels.
        move(Screen->availableGeometry().center() - rect().center());
    }
    Dialogs::Exec(*this);
}

void TFVersion::ShowStatistics(const TScanServer& ScanServer) {
    const TScanServerStatistics& Statistics = ScanServer.Statistics();
    // Read once so the validity test and the text shown use the same value.
    const QDateTime LastCall = Statistics.LastCallTime();
    LVersion->setText(GetFileVersionStr());
    LStartTime->setText(DateTimeText(Statistics.StartTime()));
    // Before the first request the null time leaves the field empty.
    LLastCallTime->setText(LastCall.isValid() ? DateTimeText(LastCall) : QString());
    LTotalCalls->setText(QString::number(Statistics.TotalCalls()));
    LScanCalls->setText(QString::number(Statistics.ScanCalls()));
}

} // namespace vestla
