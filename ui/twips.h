#pragma once
// Twips (1440 to the inch) are the unit of every size and position in the
// updater's window designs. Qt lays widgets out in logical pixels, so each
// window converts with the logical DPI of its screen: 15 twips a pixel at
// 96 DPI, fewer at higher DPIs. Nothing here throws.
#include <QPointF>
#include <QRect>

class QWidget;

namespace kelvo {

inline constexpr double kTwipsPerInch = 1440.0;

// Twips in one logical pixel, per axis.
struct TwipScale {
    double perPixelX = 15.0;
    double perPixelY = 15.0;
};

// The scale of the screen the widget is on (the primary screen before it is
// shown); 96 DPI when there is no screen.
TwipScale twipScale(const QWidget& widget);

// A design rectangle in twips as logical pixels, each value rounded.
QRect twipsToPixels(const TwipScale& scale, double left, double top, double width, double height);

// A position in logical pixels as twips.
QPointF pixelsToTwips(const TwipScale& scale, const QPointF& pixels);

}  // namespace kelvo
