/*
 * Paints device list rows by hand: the background, the icon for the type read from SourceTypeRole,
 * then the elided text; sizeHint sets the row height, and ElideWithDots does the shortening the
 * combo box also uses.
 */
#include "sources/device_item_delegate.h"

#include "sources/device_images.h"
#include "sources/source_entries.h"

#include <QIcon>
#include <QPainter>
#include <algorithm>

namespace vestla {

void TDeviceItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                const QModelIndex& Index) const {
    const bool Enabled = Option.state & QStyle::State_Enabled;
    const bool Selected = Option.state & QStyle::State_Selected;
    const QPalette::ColorGroup Group = Enabled ? QPalette::Normal : QPalette::Disabled;
    // Saved and restored so the pen and font set here do not carry over to the next item painted.
    Painter->save();
    Painter->fillRect(Option.rect,
                      Option.palette.brush(Group, Selected ? QPalette::Highlight : QPalette::Base));
    // QList::value gives a null pixmap for an index outside the list.
    const QPixmap Icon = DImages().imlDevices().value(
        DeviceImageIndex(SourceTypeFromCode(Index.data(SourceTypeRole).toInt())));
    const int IconSize = 16;
    const QRect IconRect(Option.rect.left() + 2,
                         Option.rect.top() + (Option.rect.height() - IconSize) / 2, IconSize,
                         IconSize);
    Painter->drawPixmap(IconRect, Enabled ? Icon : QIcon(Icon).pixmap(IconSize, QIcon::Disabled));
    // 2 pixels of margin, 16 of icon and 5 of gap, so the text starts 23 pixels in.
    const int TextLeft = IconRect.right() + 1 + 5;
    const QRect TextRect(TextLeft, Option.rect.top(), Option.rect.right() + 1 - TextLeft,
                         Option.rect.height());
    // Elided to the row width less 25, e.g. 175 pixels in a 200-pixel row whose text rectangle is
    // 177 wide.
    const QString Text = ElideWithDots(Option.fontMetrics, Index.data().toString(),
                                       Option.rect.width() - IconSize - 9);
    Painter->setFont(Option.font);
    Painter->setPen(
        Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
    Painter->drawText(TextRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Text);
    Painter->restore();
}

// For example, a font 20 pixels high gives rows of 22.
QSize TDeviceItemDelegate::sizeHint(const QStyleOptionViewItem& Option,
                                    const QModelIndex& Index) const {
    // 18 pixels as designed, more where the desktop's font needs it.
    return {QStyledItemDelegate::sizeHint(Option, Index).width(),
            std::max(18, Option.fontMetrics.height() + 2)};
}

// Drops one character at a time from the end until text plus dots fits; if nothing fits, returns
// the dots alone even when they are wider than Width.
QString ElideWithDots(const QFontMetrics& Metrics, const QString& Text, int Width) {
    if (Metrics.horizontalAdvance(Text) <= Width)
        return Text;
    const QString Dots = QStringLiteral("...");
    QString Kept = Text;
    while (!Kept.isEmpty() && Metrics.horizontalAdvance(Kept + Dots) > Width)
        Kept.chop(1);
    return Kept + Dots;
}

} // namespace vestla
