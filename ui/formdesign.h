#pragma once
// Helpers that turn the design values of the updater's windows (twips,
// point sizes, RGB colours) into Qt properties, and the parts both windows
// share: the dark title strip, its close box and the message line.
// Nothing here throws.
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kelvo {

class FlatButton;
class FlatTextBox;

// The title strip's background and text colours (the close box's too).
inline constexpr QColor kStripBack{64, 64, 64};
inline constexpr QColor kStripText{255, 255, 255};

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

// Creates the dark title strip of a borderless window as a child of it, at
// its design place in twips: the caption as plain text at the top left in
// Arial Narrow 14.25 pt, in the strip's colours. The window makes it a drag
// surface (ui/dragsurfaces.h).
QLabel* addTitleStrip(QWidget& window, const QString& name, double left, double top, double width,
                      double height, const QString& caption);

// Creates the close box of a title strip as a child of the window, at its
// design place in twips: a flat "X" in MS Sans Serif 8.25 pt in the strip's
// colours, with a white border, red under the pointer and black while held.
FlatButton* addCloseBox(QWidget& window, const QString& name, double left, double top, double width,
                        double height);

// Creates the message line of a window as a child of it, at its design place
// in twips: a flat text box in Arial 9.75 pt showing `text` from its start.
FlatTextBox* addMessageLine(QWidget& window, const QString& name, double left, double top,
                            double width, double height, const QString& text);

}  // namespace kelvo
