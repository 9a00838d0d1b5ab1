#include "ui/windowdrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <cmath>

#include "ui/twips.h"

namespace kelvo {
namespace {

// The largest window coordinate Qt handles (QWIDGETSIZE_MAX).
constexpr double kMaxCoordinate = 16777215.0;

int pixelEdge(float twips, double perPixel, int unchanged) {
    const double pixels = std::round(static_cast<double>(twips) / perPixel);
    if (!std::isfinite(pixels) || std::fabs(pixels) > kMaxCoordinate) return unchanged;
    return static_cast<int>(pixels);
}

}  // namespace

int dragButtonState(Qt::MouseButtons buttons) noexcept {
    int state = 0;
    if (buttons & Qt::LeftButton) state |= kLeftButton;
    if (buttons & Qt::RightButton) state |= kRightButton;
    if (buttons & Qt::MiddleButton) state |= kMiddleButton;
    if (buttons & ~(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)) state |= 8;
    return state;
}

QPointF eventTwips(const QWidget& receiver, const QMouseEvent& event) {
    return pixelsToTwips(twipScale(receiver), event.position());
}

void dragWindow(QWidget& window, DragPoint& point, int buttonState, float x, float y) {
    const TwipScale scale = twipScale(window);
    const QPoint pos = window.pos();
    const WindowEdges current{static_cast<float>(pos.x() * scale.perPixelX),
                              static_cast<float>(pos.y() * scale.perPixelY)};
    const auto moved = applyDragMove(point, buttonState, x, y, current);
    if (!moved) return;
    const QPoint target(pixelEdge(moved->left, scale.perPixelX, pos.x()),
                        pixelEdge(moved->top, scale.perPixelY, pos.y()));
    if (target != pos) window.move(target);
}

}  // namespace kelvo
