#include "sources/device_images.h"

#include "sources/source_types.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace vestla {
namespace {

const QColor Outline(45, 55, 72);

// Drawn at the screen's pixel ratio, so the icons stay sharp on a scaled desktop.
QPixmap Draw(const std::function<void(QPainter&)>& Paint) {
    const qreal Ratio = qApp->devicePixelRatio();
    QPixmap Pixmap(QSize(16, 16) * Ratio);
    Pixmap.setDevicePixelRatio(Ratio);
    Pixmap.fill(Qt::transparent);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    Paint(Painter);
    return Pixmap;
}

// A flatbed scanner: lid, glass and the light bar.
QPixmap ScannerImage() {
    return Draw([](QPainter& P) {
        P.setPen(QPen(Outline, 1));
        P.setBrush(QColor(210, 215, 225));
        P.drawRoundedRect(QRectF(1.5, 6.5, 13, 7), 1.5, 1.5);
        P.setBrush(QColor(120, 130, 145));
        P.drawRect(QRectF(1.5, 3.5, 13, 3));
        P.setPen(Qt::NoPen);
        P.setBrush(QColor(0, 160, 230));
        P.drawRect(QRectF(3, 9, 10, 2));
    });
}

// A sheet with a folded corner: files from disk.
QPixmap FileImage() {
    return Draw([](QPainter& P) {
        QPainterPath Sheet;
        Sheet.moveTo(3.5, 1.5);
        Sheet.lineTo(9.5, 1.5);
        Sheet.lineTo(12.5, 4.5);
        Sheet.lineTo(12.5, 14.5);
        Sheet.lineTo(3.5, 14.5);
        Sheet.closeSubpath();
        P.setPen(QPen(Outline, 1));
        P.setBrush(Qt::white);
        P.drawPath(Sheet);
        P.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 4.5));
        P.drawLine(QPointF(9.5, 4.5), QPointF(12.5, 4.5));
        P.setPen(QPen(QColor(150, 160, 175), 1));
        for (double y = 7.5; y < 14; y += 2)
            P.drawLine(QPointF(5, y), QPointF(11, y));
    });
}

} // namespace

TDImages::TDImages() : FDevices{ScannerImage(), FileImage()} {
}

const TDImages& DImages() {
    // Pixmaps must go before the application object does, so the list is not a plain static.
    static TDImages* Images = nullptr;
    if (!Images) {
        Images = new TDImages;
        qAddPostRoutine([] {
            delete Images;
            Images = nullptr;
        });
    }
    return *Images;
}

int DeviceImageIndex(TSourceType Type) {
    return Type == TSourceType::File ? TDImages::File : TDImages::Scanner;
}

} // namespace vestla
