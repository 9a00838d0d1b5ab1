#include "ui/twips.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Twips, ConvertWithTheScreenScale) {
    struct Case {
        double dpi;
        QRect expected;  // the message line, 0, 600, 4215 x 855 twips
    };
    const Case cases[] = {
        {96.0, QRect(0, 40, 281, 57)},
        {120.0, QRect(0, 50, 351, 71)},   // 12 twips a pixel: 351.25, 71.25
        {144.0, QRect(0, 60, 422, 86)},   // 10 twips a pixel: 421.5, 85.5 round up
        {192.0, QRect(0, 80, 562, 114)},  // 7.5 twips a pixel
    };
    for (const auto& c : cases) {
        const TwipScale scale{kTwipsPerInch / c.dpi, kTwipsPerInch / c.dpi};
        EXPECT_EQ(twipsToPixels(scale, 0, 600, 4215, 855), c.expected) << c.dpi << " DPI";
        EXPECT_EQ(pixelsToTwips(scale, QPointF(2, 4)),
                  QPointF(2 * kTwipsPerInch / c.dpi, 4 * kTwipsPerInch / c.dpi));
    }
}

}  // namespace
}  // namespace kelvo
