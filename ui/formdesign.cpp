/*
 * Turns twip positions, point sizes and colours into Qt widget settings, and builds the title
 * strip, close box and message line that both windows share. Placement scales by the logical DPI
 * of the widget's screen through twipScale. Each add function creates a child of the window,
 * names, places and styles it, and returns it for the window to own.
 */
#include "ui/formdesign.h"

#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/twips.h"

namespace kelvo {

// Style hint, weight and italic are set explicitly, so a family the system lacks resolves to a
// regular sans-serif face.
QFont designFont(const QString& family, double pointSize) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void placeInTwips(QWidget& widget, double left, double top, double width, double height) {
    widget.setGeometry(twipsToPixels(twipScale(widget), left, top, width, height));
}

void sizeInTwips(QWidget& window, double width, double height) {
    // Only the size of the converted rectangle is used, and setFixedSize keeps the user from
    // resizing the window.
    window.setFixedSize(twipsToPixels(twipScale(window), 0, 0, width, height).size());
}

void setBackColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    // Without auto-fill, the palette's Window colour is not painted behind the widget.
    widget.setAutoFillBackground(true);
}

void setLabelColors(QLabel& label, const QColor& back, const QColor& text) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, back);
    palette.setColor(QPalette::WindowText, text);
    label.setPalette(palette);
    label.setAutoFillBackground(true);
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    // A window with no screen keeps its current position.
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // Integer halving of the free space: an area 1000 wide and a window 1200 wide give an offset
    // of -100, so an oversized window overhangs both edges equally.
    window.move(area.x() + (area.width() - window.width()) / 2,
                area.y() + (area.height() - window.height()) / 2);
}

QLabel* addTitleStrip(QWidget& window, const QString& name, double left, double top, double width,
                      double height, const QString& caption) {
    auto* strip = new QLabel(&window);
    strip->setObjectName(name);
    placeInTwips(*strip, left, top, width, height);
    strip->setText(caption);
    strip->setFont(designFont("Arial Narrow", 14.25));
    strip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so markup characters in a caption show literally.
    strip->setTextFormat(Qt::PlainText);
    setLabelColors(*strip, kStripBack, kStripText);
    return strip;
}

FlatButton* addCloseBox(QWidget& window, const QString& name, double left, double top, double width,
                        double height) {
    auto* box = new FlatButton(&window);
    box->setObjectName(name);
    placeInTwips(*box, left, top, width, height);
    box->setText("X");
    box->setFont(designFont("MS Sans Serif", 8.25));
    box->setBackColor(kStripBack);
    box->setForeColor(kStripText);
    box->setBorderColor(kStripText);
    box->setHoverHighlight(QColor(192, 0, 0));
    box->setPressedHighlight(QColor(0, 0, 0));
    return box;
}

FlatTextBox* addMessageLine(QWidget& window, const QString& name, double left, double top,
                            double width, double height, const QString& text) {
    auto* line = new FlatTextBox(&window);
    line->setObjectName(name);
    placeInTwips(*line, left, top, width, height);
    line->setFont(designFont("Arial", 9.75));
    line->setMessageText(text);
    return line;
}

}  // namespace kelvo
