/*
 * Turns a line edit into the flat message line: no frame, read-only, a one-pixel shadow-coloured
 * border drawn over the base painting, and mouse events accepted after the base handling.
 */
#include "ui/flattextbox.h"

#include <QMouseEvent>
#include <QPainter>

namespace kelvo {

FlatTextBox::FlatTextBox(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setReadOnly(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextMargins(2, 2, 2, 2);
    // Moves without a button must reach the box, not the window below it.
    setMouseTracking(true);
}

void FlatTextBox::setMessageText(const QString& text) {
    setText(text);
    // setText leaves the cursor at the end; position 0 scrolls a long text back to its start.
    setCursorPosition(0);
}

void FlatTextBox::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    // The minus one keeps the right and bottom lines inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void FlatTextBox::mouseMoveEvent(QMouseEvent* event) {
    QLineEdit::mouseMoveEvent(event);
    event->accept();
}

void FlatTextBox::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    event->accept();
}

void FlatTextBox::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    event->accept();
}

}  // namespace kelvo
