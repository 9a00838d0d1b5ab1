/*
 * Converts between twips and logical pixels by dividing or multiplying by the twips in one pixel
 * on each axis, taken from the screen's logical DPI.
 */
#include "ui/twips.h"

#include <QScreen>
#include <QWidget>
#include <cmath>

namespace kelvo {
namespace {

// A zero or negative DPI falls back to 15, the 96 DPI value; 144 DPI gives 1440 / 144 = 10.
double perPixel(double dpi) { return dpi > 0.0 ? kTwipsPerInch / dpi : 15.0; }

int rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

TwipScale twipScale(const QWidget& widget) {
    const QScreen* screen = widget.screen();
    if (screen == nullptr) return {};
    return {perPixel(screen->logicalDotsPerInchX()), perPixel(screen->logicalDotsPerInchY())};
}

QRect twipsToPixels(const TwipScale& scale, double left, double top, double width, double height) {
    return QRect(rounded(left / scale.perPixelX), rounded(top / scale.perPixelY),
                 rounded(width / scale.perPixelX), rounded(height / scale.perPixelY));
}

QPointF pixelsToTwips(const TwipScale& scale, const QPointF& pixels) {
    return QPointF(pixels.x() * scale.perPixelX, pixels.y() * scale.perPixelY);
}

}  // namespace kelvo
