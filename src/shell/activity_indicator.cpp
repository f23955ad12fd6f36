/*
 * Draws eight dots in a ring whose darkest dot moves one place every 100 ms while the timer runs,
 * so one full turn takes 800 ms. The widget paints nothing while the timer is stopped.
 */
#include "shell/activity_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace vestla {
namespace {
constexpr int DotCount = 8;
}

TActivityIndicator::TActivityIndicator(QWidget* Parent) : QWidget(Parent) {
    setFixedSize(32, 32);
    FTimer.setInterval(100);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        // The frame marks the position of the newest dot and wraps from 7 back to 0.
        FFrame = (FFrame + 1) % DotCount;
        update();
    });
}

void TActivityIndicator::StartAnimation() {
    FTimer.start();
    update();
}

void TActivityIndicator::StopAnimation() {
    FTimer.stop();
    // Repaints once after stopping; paintEvent then draws nothing, which clears the dots.
    update();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
    // A stopped indicator stays blank rather than freezing on its last frame.
    if (!Animate())
        return;
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(Qt::NoPen);
    const QPointF Centre = rect().center();
    // For the fixed 32 px width, the radius is 12, so the 3 px dots reach 15 px from the centre
    // and stay inside the widget.
    const double Radius = width() / 2.0 - 4;
    for (int i = 0; i < DotCount; ++i) {
        const double Angle = 2 * std::numbers::pi * i / DotCount;
        // The newest dot is darkest; older ones fade out behind it.
        const int Age = (FFrame - i + DotCount) % DotCount;
        QColor Colour = palette().color(QPalette::WindowText);
        Colour.setAlphaF(1.0 - Age / double(DotCount));
        Painter.setBrush(Colour);
        Painter.drawEllipse(Centre + QPointF(Radius * std::cos(Angle), Radius * std::sin(Angle)), 3,
                            3);
    }
}

} // namespace vestla
