/*
 * Finds layout, legibility and markup problems in a shown window, and supplies the dark palette
 * the screenshots can be taken in. WindowProblems checks the window's frame against the screen,
 * then every visible descendant that is neither its own window nor inside a control. Each such
 * descendant must lie within its parent, be as large as its content needs, show a label as plain
 * text and, when enabled, reach 4.5:1 text contrast. Each problem is one line that names the
 * widget through NameOf and the Text helpers.
 */
#include "tools/screenshots/window_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace vestla {
namespace {

// Gives the object name, else the class name, plus up to 40 characters of a label's text or a
// button's full text, so a problem line says which widget is meant.
QString NameOf(const QWidget& Widget) {
    const QString Name = Widget.objectName().isEmpty()
                             ? QString::fromLatin1(Widget.metaObject()->className())
                             : Widget.objectName();
    if (const auto* Label = qobject_cast<const QLabel*>(&Widget))
        return Name + QStringLiteral(" \"") + Label->text().left(40) + QLatin1Char('"');
    if (const auto* Button = qobject_cast<const QAbstractButton*>(&Widget))
        return Name + QStringLiteral(" \"") + Button->text() + QLatin1Char('"');
    return Name;
}

QString Text(const QRect& Rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(Rect.x())
        .arg(Rect.y())
        .arg(Rect.width())
        .arg(Rect.height());
}

QString Text(const QSize& Size) {
    return QStringLiteral("%1x%2").arg(Size.width()).arg(Size.height());
}

// The parts of a list, spin box or combo box (viewport, scroll bars, edit field) and what lies
// on a list's viewport are laid out by that control, not by the window.
bool PartOfAControl(const QWidget& Widget) {
    // Every ancestor is tried, not just the parent, so anything anywhere inside a scroll area
    // (QScrollArea is one too) is skipped.
    for (const QWidget* Parent = Widget.parentWidget(); Parent; Parent = Parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(Parent) ||
            Parent->inherits("QAbstractSpinBox") || Parent->inherits("QComboBox"))
            return true;
    }
    return false;
}

// The size the control's content needs.
QSize Needed(const QWidget& Widget) {
    // Labels and buttons must show their whole text, so their full hint counts; other widgets need
    // only their minimum size hint.
    if (const auto* Label = qobject_cast<const QLabel*>(&Widget)) {
        // Wrapped: its longest word must fit, and all its lines.
        if (Label->wordWrap())
            return {Label->minimumSizeHint().width(), Label->heightForWidth(Label->width())};
        return Label->sizeHint();
    }
    if (qobject_cast<const QAbstractButton*>(&Widget))
        return Widget.sizeHint();
    // minimumSizeHint is negative for widgets without one; clamping to 0x0 makes such widgets
    // always pass.
    return Widget.minimumSizeHint().expandedTo({0, 0});
}

// Relative luminance as WCAG defines it: each sRGB channel in 0..1 is linearised, then weighted,
// so white gives 1 and black gives 0.
double Luminance(const QColor& Colour) {
    const auto Linear = [](double Channel) {
        return Channel <= 0.03928 ? Channel / 12.92 : std::pow((Channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Linear(Colour.redF()) + 0.7152 * Linear(Colour.greenF()) +
           0.0722 * Linear(Colour.blueF());
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for white on black (1.05 / 0.05);
// DarkPalette's 230 grey on 53 grey gives about 9.8.
double Contrast(const QColor& One, const QColor& Other) {
    const double A = Luminance(One) + 0.05;
    const double B = Luminance(Other) + 0.05;
    return std::max(A, B) / std::min(A, B);
}

// The colours a control draws its text with, and its background.
std::pair<QPalette::ColorRole, QPalette::ColorRole> TextRoles(const QWidget& Widget) {
    // Views, line edits and spin boxes draw on Base, buttons and combo boxes draw on Button, and
    // anything else is judged on the window colours.
    if (qobject_cast<const QAbstractItemView*>(&Widget) || Widget.inherits("QLineEdit") ||
        Widget.inherits("QAbstractSpinBox"))
        return {QPalette::Text, QPalette::Base};
    if (Widget.inherits("QPushButton") || Widget.inherits("QComboBox"))
        return {QPalette::ButtonText, QPalette::Button};
    // Labels, check boxes and group box titles are drawn on the window.
    return {QPalette::WindowText, QPalette::Window};
}

} // namespace

QStringList WindowProblems(const QWidget& Window) {
    QStringList Problems;
    const QRect Frame = Window.frameGeometry();
    // frameGeometry includes the window manager's frame; without a screen this check is skipped.
    if (const QScreen* Screen = Window.screen()) {
        const QRect Available = Screen->availableGeometry();
        if (!Available.contains(Frame))
            Problems << QStringLiteral("the window (%1) reaches past the screen (%2)")
                            .arg(Text(Frame), Text(Available));
    }
    // findChildren searches recursively, so each nested widget is checked against its own parent
    // rather than the window.
    for (const QWidget* Widget : Window.findChildren<QWidget*>()) {
        // isVisibleTo counts a widget as visible even when only the window itself is hidden;
        // separate windows parented here, such as menus or dialogs, are skipped.
        if (!Widget->isVisibleTo(&Window) || Widget->isWindow() || PartOfAControl(*Widget))
            continue;
        const QWidget* Parent = Widget->parentWidget();
        // geometry() is in the parent's coordinates and rect() starts at 0,0, so a child 310 wide
        // placed at 0,0 in a parent 300 wide is reported.
        if (!Parent->rect().contains(Widget->geometry()))
            Problems << QStringLiteral("%1 (%2) reaches past %3 (%4)")
                            .arg(NameOf(*Widget), Text(Widget->geometry()), NameOf(*Parent),
                                 Text(Parent->rect()));
        // Qt reads a label's text as markup when it looks like some: outside text (a web
        // service's answer, an origin, a scanner's name) could then load files or draw links.
        if (const auto* Label = qobject_cast<const QLabel*>(Widget);
            Label && !Label->text().isEmpty() && Label->textFormat() != Qt::PlainText)
            Problems << QStringLiteral("%1 may show its text as markup").arg(NameOf(*Widget));
        const QSize Need = Needed(*Widget);
        if (Widget->width() < Need.width() || Widget->height() < Need.height())
            Problems << QStringLiteral("%1 is %2 but needs %3 to show in full")
                            .arg(NameOf(*Widget), Text(Widget->size()), Text(Need));
        // Disabled widgets are left out of the contrast check.
        if (Widget->isEnabled()) {
            const auto [Foreground, Background] = TextRoles(*Widget);
            const double Ratio =
                Contrast(Widget->palette().color(Foreground), Widget->palette().color(Background));
            // 4.5:1 is the WCAG minimum for normal-size text.
            if (Ratio < 4.5)
                Problems << QStringLiteral("%1 draws text at a contrast of %2:1")
                                .arg(NameOf(*Widget))
                                .arg(Ratio, 0, 'f', 1);
        }
    }
    return Problems;
}

// setColor without a group sets the role in every colour group, so the loop must come last; only
// then do the Disabled group's text roles stay muted (128 grey) instead of being overwritten.
QPalette DarkPalette() {
    const QColor Window(53, 53, 53);
    const QColor Base(35, 35, 35);
    const QColor Light(230, 230, 230);
    const QColor Muted(128, 128, 128);
    QPalette Dark;
    Dark.setColor(QPalette::Window, Window);
    Dark.setColor(QPalette::WindowText, Light);
    Dark.setColor(QPalette::Base, Base);
    Dark.setColor(QPalette::AlternateBase, Window);
    Dark.setColor(QPalette::ToolTipBase, Base);
    Dark.setColor(QPalette::ToolTipText, Light);
    Dark.setColor(QPalette::PlaceholderText, Muted);
    Dark.setColor(QPalette::Text, Light);
    Dark.setColor(QPalette::Button, Window);
    Dark.setColor(QPalette::ButtonText, Light);
    Dark.setColor(QPalette::BrightText, Qt::red);
    Dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    Dark.setColor(QPalette::HighlightedText, Qt::black);
    Dark.setColor(QPalette::Light, QColor(80, 80, 80));
    Dark.setColor(QPalette::Midlight, QColor(66, 66, 66));
    Dark.setColor(QPalette::Mid, QColor(40, 40, 40));
    Dark.setColor(QPalette::Dark, QColor(25, 25, 25));
    Dark.setColor(QPalette::Shadow, Qt::black);
    for (const auto Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        Dark.setColor(QPalette::Disabled, Role, Muted);
    return Dark;
}

} // namespace vestla
