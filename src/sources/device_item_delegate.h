#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

namespace vestla {

// The item role that carries an entry's source type code in the device lists.
constexpr int SourceTypeRole = Qt::UserRole;

// Paints an entry as the device lists of the program look: the icon of the entry's source
// type 2 pixels from the left, the text 5 pixels right of it (shortened with "..."), both
// centred vertically and greyed when the list is disabled; rows are 18 pixels high.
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
