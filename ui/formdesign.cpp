#include "ui/formdesign.h"

#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "ui/twips.h"

namespace kelvo {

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
    window.setFixedSize(twipsToPixels(twipScale(window), 0, 0, width, height).size());
}

void setBackColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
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
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    window.move(area.x() + (area.width() - window.width()) / 2,
                area.y() + (area.height() - window.height()) / 2);
}

}  // namespace kelvo
