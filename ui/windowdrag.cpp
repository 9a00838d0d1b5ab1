#include "ui/windowdrag.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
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

// Whether the window system, not the program, places top-level windows. Qt's
// Wayland plugins are "wayland", "wayland-egl" and the like.
bool windowSystemPlacesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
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

void pressOnDragSurface(QWidget& window, const QMouseEvent& press, const WindowLog& log) {
    if (press.button() != Qt::LeftButton || dragButtonState(press.buttons()) != kLeftButton) return;
    if (!windowSystemPlacesWindows()) return;
    QWindow* handle = window.windowHandle();
    if (handle == nullptr) return;
    // False where the compositor offers no move (no seat, no shell support):
    // the drag rule then stays in effect, for what it is worth there.
    const bool requested = handle->startSystemMove();
    if (!log) return;
    const std::string name = window.objectName().toStdString();
    log(requested ? "window: system move of " + name + " requested"
                  : "window: system move of " + name + " refused by the window system");
}

}  // namespace kelvo
