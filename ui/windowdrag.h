#pragma once
// The Qt side of dragging a borderless window: turns a mouse event into the
// button state and twips position that the drag handlers take, and applies
// the drag rule (ui/dragmove.h) to a top-level window's position.
// Nothing here throws.
#include <QPointF>
#include <Qt>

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

}  // namespace kelvo
