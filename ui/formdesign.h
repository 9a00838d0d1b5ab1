#pragma once
// Helpers that turn the design values of the updater's windows (twips,
// point sizes, RGB colours) into Qt properties, shared by both windows.
// Nothing here throws.
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kelvo {

// A regular font of the family at a point size. Families resolve through the
// platform's font configuration (Arial to Liberation Sans, Arial Narrow to
// Liberation Sans Narrow here); a family that is not installed falls back to
// the system's sans-serif face.
QFont designFont(const QString& family, double pointSize);

// Places a child at its design position and size in twips.
void placeInTwips(QWidget& widget, double left, double top, double width, double height);

// Gives a top-level window its client size in twips, fixed.
void sizeInTwips(QWidget& window, double width, double height);

// Paints the widget's background in the colour (and keeps it painted).
void setBackColor(QWidget& widget, const QColor& color);

// Background and text colour of a label.
void setLabelColors(QLabel& label, const QColor& back, const QColor& text);

// Centres a top-level window on the available area of its screen.
void centreOnScreen(QWidget& window);

}  // namespace kelvo
