#include "server/version_form.h"

#include "gui/dialogs.h"

#include "server/scan_server.h"
#include "common/version.h"

#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>

namespace vestla {

namespace {

QLabel* AddLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top) {
    auto* Label = new QLabel(Caption, Parent);
    Label->setObjectName(Name);
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

// The user's short date, then the long time. Qt's long time carries the time zone, which
// the regional long time format does not.
QString DateTimeText(const QDateTime& Moment) {
    const QLocale Locale;
    QString TimeFormat = Locale.timeFormat(QLocale::LongFormat);
    TimeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return Locale.toString(Moment.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           Locale.toString(Moment.time(), TimeFormat.trimmed());
}

} // namespace

TFVersion::TFVersion(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("FVersion"));
    setWindowTitle(QStringLiteral("Útgáfa"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    QPalette Colours = palette();
    Colours.setColor(QPalette::Window, Colours.color(QPalette::Button));
    setPalette(Colours);
    setAutoFillBackground(true);
    resize(354, 206);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(3, 3, width() - 6, height() - 6);

    Label1 = AddLabel(GroupBox1, QStringLiteral("Label1"), QStringLiteral("Útgáfa:"), 16, 28);
    LVersion = AddLabel(GroupBox1, QStringLiteral("LVersion"), QStringLiteral("LVersion"), 63, 28);
    Label2 = AddLabel(GroupBox1, QStringLiteral("Label2"), QStringLiteral("Startað:"), 16, 64);
    LStartTime =
        AddLabel(GroupBox1, QStringLiteral("LStartTime"), QStringLiteral("LStartTime"), 102, 64);
    Label4 = AddLabel(GroupBox1, QStringLiteral("Label4"), QStringLiteral("Síðasta kall:"), 16, 86);
    LLastCallTime = AddLabel(GroupBox1, QStringLiteral("LLastCallTime"),
                             QStringLiteral("LLastCallTime"), 102, 86);
    Label6 =
        AddLabel(GroupBox1, QStringLiteral("Label6"), QStringLiteral("Fjöldi kalla:"), 16, 108);
    LTotalCalls =
        AddLabel(GroupBox1, QStringLiteral("LTotalCalls"), QStringLiteral("LTotalCalls"), 102, 108);
    Label8 =
        AddLabel(GroupBox1, QStringLiteral("Label8"), QStringLiteral("Fjöldi skannana:"), 16, 130);
    LScanCalls =
        AddLabel(GroupBox1, QStringLiteral("LScanCalls"), QStringLiteral("LScanCalls"), 102, 130);

    // The columns are designed for Tahoma; where another font stands in and a caption is
    // wider, its figures move right together rather than run into it.
    const auto Column = [](std::initializer_list<std::pair<QLabel*, QLabel*>> Rows) {
        int Left = 0;
        for (const auto& [Caption, Value] : Rows)
            Left = std::max({Left, Value->x(), Caption->geometry().right() + 7});
        for (const auto& [Caption, Value] : Rows)
            Value->move(Left, Value->y());
    };
    Column({{Label1, LVersion}});
    Column({{Label2, LStartTime},
            {Label4, LLastCallTime},
            {Label6, LTotalCalls},
            {Label8, LScanCalls}});
}

void TFVersion::Open(const TScanServer* ScanServer) {
    if (ScanServer) {
        ShowStatistics(*ScanServer);
    }
    if (const QScreen* Screen = screen()) {
        move(Screen->availableGeometry().center() - rect().center());
    }
    Dialogs::Exec(*this);
}

void TFVersion::ShowStatistics(const TScanServer& ScanServer) {
    const TScanServerStatics& Statics = ScanServer.ScanServerStatics();
    const QDateTime LastCall = Statics.LastCallTime();
    LVersion->setText(GetFileVersionStr());
    LStartTime->setText(DateTimeText(Statics.StartTime()));
    LLastCallTime->setText(LastCall.isValid() ? DateTimeText(LastCall) : QString());
    LTotalCalls->setText(QString::number(Statics.TotalCalls()));
    LScanCalls->setText(QString::number(Statics.ScanCalls()));
    for (QLabel* Value : {LVersion, LStartTime, LLastCallTime, LTotalCalls, LScanCalls}) {
        Value->adjustSize();
    }
}

} // namespace vestla
