#pragma once
// The drag-to-move rule of the updater's borderless windows. Every draggable
// surface (a title strip, a window background) keeps its own drag point and
// feeds each pointer move through applyDragMove. Pure arithmetic in twips,
// no window system: the windows read and set their edges around it.
// Nothing here throws.
#include <cstdint>
#include <optional>

namespace kelvo {

// Button-state bits as the drag handlers receive them.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;

// Where the pointer was on the surface at the last move without a button,
// in twips relative to the surface.
struct DragPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;

    bool operator==(const DragPoint&) const = default;
};

// The window's left and top edges in twips from the screen's top-left corner.
struct WindowEdges {
    float left = 0.0f;
    float top = 0.0f;

    bool operator==(const WindowEdges&) const = default;
};

// A coordinate rounded to the nearest integer, halves to the even neighbour;
// nothing when the result is outside -32768..32767 or the value is not finite.
std::optional<std::int16_t> roundToInt16(float value) noexcept;

// One pointer move reported by a surface, with the button state and the
// position (x, y) in twips relative to that surface:
//   state 0: the position, rounded, becomes the drag point; a coordinate that
//            does not fit 16 bits leaves that coordinate as it was;
//   state 1: the window's new edges, x - drag point x + left and
//            y - drag point y + top, computed in single precision; an edge
//            whose result overflows stays where it is;
//   any other state: nothing.
// Returns the new edges for state 1 and nothing otherwise.
std::optional<WindowEdges> applyDragMove(DragPoint& point, int buttonState, float x, float y,
                                         const WindowEdges& current) noexcept;

}  // namespace kelvo
