/*
 * Combo box whose closed face is painted by hand: the frame comes from the style, then the current
 * label is shortened with ElideWithDots; the open list uses the device item delegate.
 */
#include "sources/device_combo_box.h"

#include "sources/device_item_delegate.h"

#include <QStylePainter>

namespace vestla {

TDeviceComboBox::TDeviceComboBox(QWidget* Parent) : QComboBox(Parent) {
    setItemDelegate(new TDeviceItemDelegate(this));
}

void TDeviceComboBox::paintEvent(QPaintEvent*) {
    QStylePainter Painter(this);
    Painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox Option;
    initStyleOption(&Option);
    Painter.drawComplexControl(QStyle::CC_ComboBox, Option);
    QRect Text =
        style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
    // An icon takes its width plus a 4-pixel gap from the left of the text area.
    if (!Option.currentIcon.isNull())
        Text.setLeft(Text.left() + Option.iconSize.width() + 4);
    // The style draws the label 1 pixel in from each side of the edit field.
    Option.currentText = ElideWithDots(fontMetrics(), Option.currentText, Text.width() - 2);
    Painter.drawControl(QStyle::CE_ComboBoxLabel, Option);
}

} // namespace vestla
