/*
 * Turns each pointer move on a drag surface into either a new drag point (no button) or new window
 * edges (left button alone), never storing a value that overflows 16 bits or is not finite.
 */
#include "ui/dragmove.h"

#include <cmath>

namespace kelvo {
namespace {

// The sum as single precision gives it, or the old edge when it overflows.
float movedEdge(float position, std::int16_t dragCoordinate, float edge) noexcept {
    const float offset = position - static_cast<float>(dragCoordinate);
    const float moved = offset + edge;
    return std::isfinite(moved) ? moved : edge;
}

}  // namespace

std::optional<std::int16_t> roundToInt16(float value) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    const double v = value;  // every float is exact as a double
    const double below = std::floor(v);
    const double fraction = v - below;
    double result = below;
    // Halves go to the even neighbour: 2.5 has floor 2 and fmod 0, so it stays 2; 3.5 becomes 4;
    // -0.5 has floor -1 and fmod -1, so it becomes 0.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) result = below + 1.0;
    if (result < -32768.0 || result > 32767.0) return std::nullopt;
    return static_cast<std::int16_t>(result);
}

std::optional<WindowEdges> applyDragMove(DragPoint& point, int buttonState, float x, float y,
                                         const WindowEdges& current) noexcept {
    if (buttonState == 0) {
        if (const auto rx = roundToInt16(x)) point.x = *rx;
        if (const auto ry = roundToInt16(y)) point.y = *ry;
        return std::nullopt;
    }
    // Equality, not a bit test, so left plus right (3) moves nothing; x 100, drag x 40, left 1000
    // gives 1060.
    if (buttonState == kLeftButton) {
        return WindowEdges{movedEdge(x, point.x, current.left), movedEdge(y, point.y, current.top)};
    }
    return std::nullopt;
}

}  // namespace kelvo
