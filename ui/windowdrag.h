#pragma once
// The Qt side of dragging a borderless window: turns a mouse event into the
// button state and twips position that the drag handlers take, and applies
// the drag rule (ui/dragmove.h) to a top-level window's position. Where the
// window system places the windows itself (Wayland), a press on a drag
// surface asks it to move the window instead, since it ignores the
// positions that the rule computes.
// Nothing here throws.
#include <QPointF>
#include <Qt>
#include <functional>
#include <string>

#include "ui/dragmove.h"

class QMouseEvent;
class QWidget;

namespace kelvo {

// Qt's buttons as the bit set 1 left, 2 right, 4 middle; any other button
// adds 8, so that it never counts as "left only".
int dragButtonState(Qt::MouseButtons buttons) noexcept;

// The event's position in twips relative to the widget that received it.
QPointF eventTwips(const QWidget& receiver, const QMouseEvent& event);

// One move of a drag handler of `window` (a top-level widget): reads its
// edges in twips, applies the rule with the surface's drag point, and moves
// the window. An edge whose new pixel coordinate the window system cannot
// take stays where it is.
void dragWindow(QWidget& window, DragPoint& point, int buttonState, float x, float y);

// Where a window says what it asked of the window system, one line each. It
// is called from Qt's event handlers and must not throw.
using WindowLog = std::function<void(const std::string&)>;

// A press on one of the drag surfaces of `window` (a top-level widget). With
// the left button alone, on a platform where the window system places the
// windows (Qt's wayland), it asks the window system to move the window with
// the pointer and writes to `log` (when set) that it asked and whether the
// request went out. Anywhere else (xcb, offscreen) it asks nothing, so that
// the drag rule moves the window as before: handing the drag to a window
// manager there would bypass the rule.
void pressOnDragSurface(QWidget& window, const QMouseEvent& press, const WindowLog& log);

}  // namespace kelvo
