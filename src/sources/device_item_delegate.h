#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

namespace vestla {

// Paints an entry as the device lists of the program look: the icon of the entry's source
// type (SourceTypeRole) 2 pixels from the left, the text 5 pixels right of it (shortened with
// "..."), both centred vertically and greyed when the list is disabled; rows are 18 pixels high, or
// as high as the font needs.
class TDeviceItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

// Shortens Text from its end with "..." until it fits in Width.
QString ElideWithDots(const QFontMetrics& Metrics, const QString& Text, int Width);

} // namespace vestla
