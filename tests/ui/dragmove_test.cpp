/*
 * Table tests for the dragging rule. roundToInt16 rounds halves to even and gives nothing for NaN,
 * infinity or results outside int16. applyDragMove takes a stored point, a button state, pointer
 * coordinates and window edges. With no button it stores each coordinate that rounds into range
 * and moves nothing. With the left button alone it returns edges moved by the pointer's offset
 * from the stored point. Any other state changes nothing. The last test chains press, move and
 * release the way a surface reporting positions relative to itself would.
 */
#include "ui/dragmove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace kelvo {
namespace {

// An empty expected value means the input has no int16 result.
struct RoundCase {
    float value;
    std::optional<std::int16_t> expected;
};

TEST(DragRule, RoundsHalvesToEvenWithinSixteenBits) {
    const float inf = std::numeric_limits<float>::infinity();
    // Edges of the range: 32767.5 rounds to the even 32768 and so has no result, while -32768.5
    // rounds to the even -32768 and fits; -32768.6 rounds to -32769 and has none.
    const RoundCase cases[] = {
        {0.5f, 0},
        {1.5f, 2},
        {2.5f, 2},
        {-0.5f, 0},
        {-1.5f, -2},
        {-2.5f, -2},
        {2.4f, 2},
        {2.6f, 3},
        {-2.6f, -3},
        {32767.0f, 32767},
        {32767.4f, 32767},
        {32767.5f, std::nullopt},
        {32766.5f, 32766},
        {-32768.0f, -32768},
        {-32768.5f, -32768},
        {-32768.6f, std::nullopt},
        {-32769.0f, std::nullopt},
        {40000.0f, std::nullopt},
        {inf, std::nullopt},
        {std::nanf(""), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundToInt16(c.value), c.expected) << "value " << c.value;
    }
}

// One call: the stored point before it, the button state, the pointer, the window edges passed in,
// the point expected after it, and the edges expected back, if any.
struct MoveCase {
    const char* name;
    DragPoint start;
    int state;
    float x;
    float y;
    WindowEdges edges;
    DragPoint expectedPoint;
    std::optional<WindowEdges> expectedEdges;
};

TEST(DragRule, AppliesOneMoveByButtonState) {
    const float big = 3.0e38f;
    // Traces: state 1 with point (300, 150), pointer (600, 300) and edges (3000, 4500) adds the
    // offset (300, 150) to give (3300, 4650). In float, 1e8 - 3 rounds back to 1e8, so -1e8 plus
    // it is exactly 0. An offset that would overflow a large edge is expected to leave that edge
    // unchanged.
    const MoveCase cases[] = {
        {"state 0 stores rounded position",
         {7, 9},
         0,
         300.5f,
         151.5f,
         {1000, 2000},
         {300, 152},
         std::nullopt},
        {"state 0 keeps a coordinate beyond 16 bits",
         {5, 5},
         0,
         40000.0f,
         7.0f,
         {0, 0},
         {5, 7},
         std::nullopt},
        {"state 0 keeps both when both are out of range",
         {5, 6},
         0,
         -32769.0f,
         1.0e9f,
         {0, 0},
         {5, 6},
         std::nullopt},
        {"state 1 carries the window",
         {300, 150},
         1,
         600.0f,
         300.0f,
         {3000, 4500},
         {300, 150},
         WindowEdges{3300, 4650}},
        {"state 1 from the initial point",
         {0, 0},
         1,
         10.25f,
         -5.0f,
         {100, 100},
         {0, 0},
         WindowEdges{110.25f, 95}},
        {"state 1 in single precision",
         {3, 0},
         1,
         1.0e8f,
         0.0f,
         {-1.0e8f, 0},
         {3, 0},
         WindowEdges{0.0f, 0.0f}},
        {"state 1 keeps an overflowing left edge",
         {0, 0},
         1,
         big,
         15.0f,
         {big, 30},
         {0, 0},
         WindowEdges{big, 45}},
        {"state 1 keeps an overflowing top edge",
         {0, 0},
         1,
         15.0f,
         -big,
         {30, -big},
         {0, 0},
         WindowEdges{45, -big}},
        {"state 2 (right) does nothing", {1, 2}, 2, 600.0f, 300.0f, {10, 20}, {1, 2}, std::nullopt},
        {"state 3 (left and right) does nothing",
         {1, 2},
         3,
         600.0f,
         300.0f,
         {10, 20},
         {1, 2},
         std::nullopt},
        {"state 4 (middle) does nothing",
         {1, 2},
         4,
         600.0f,
         300.0f,
         {10, 20},
         {1, 2},
         std::nullopt},
        {"state 5 (left and middle) does nothing",
         {1, 2},
         5,
         600.0f,
         300.0f,
         {10, 20},
         {1, 2},
         std::nullopt},
    };
    // The point is copied from the case because applyDragMove may write to it.
    for (const auto& c : cases) {
        DragPoint point = c.start;
        const auto edges = applyDragMove(point, c.state, c.x, c.y, c.edges);
        EXPECT_EQ(point, c.expectedPoint) << c.name;
        ASSERT_EQ(edges.has_value(), c.expectedEdges.has_value()) << c.name;
        if (edges) {
            EXPECT_EQ(edges->left, c.expectedEdges->left) << c.name;
            EXPECT_EQ(edges->top, c.expectedEdges->top) << c.name;
        }
    }
}

TEST(DragRule, PressMoveReleaseKeepsThePointUnderThePointer) {
    // Pointer over the strip at (450, 210) with no button; then the left
    // button goes down and the pointer moves 300 right and 150 down. The
    // surface reports positions relative to itself, so after each step the
    // window has moved and the pointer is over the same spot again.
    DragPoint point;
    WindowEdges window{1500, 3000};
    // With no button the call only records (450, 210) and returns nothing.
    EXPECT_FALSE(applyDragMove(point, 0, 450.0f, 210.0f, window));
    const auto moved = applyDragMove(point, kLeftButton, 450.0f + 300.0f, 210.0f + 150.0f, window);
    ASSERT_TRUE(moved);
    // The offset (750 - 450, 360 - 210) = (300, 150) is added to the edges (1500, 3000).
    EXPECT_EQ(*moved, (WindowEdges{1800, 3150}));
    window = *moved;
    // Once the window has moved, the pointer reports (450, 210) again; the offset is zero, so the
    // edges come back unchanged.
    const auto still = applyDragMove(point, kLeftButton, 450.0f, 210.0f, window);
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, window);
}

}  // namespace
}  // namespace kelvo
