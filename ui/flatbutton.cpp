/*
 * A hand-painted flat button: its face takes the pressed or hover highlight, a picture sits at the
 * left while hovered, and the caption is centred with an optional border. Enter and leave set the
 * hover state and emit signals, and every mouse event is accepted so none reaches the window
 * beneath.
 */
#include "ui/flatbutton.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kelvo {

FlatButton::FlatButton(QWidget* parent) : QAbstractButton(parent) {
    // Moves without a button must reach the button, not the window below it.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FlatButton::setBackColor(const QColor& color) {
    m_backColor = color;
    update();
}

void FlatButton::setForeColor(const QColor& color) {
    m_foreColor = color;
    update();
}

void FlatButton::setBorderColor(const QColor& color) {
    m_borderColor = color;
    update();
}

void FlatButton::setBorderMode(BorderMode mode) {
    m_borderMode = mode;
    update();
}

void FlatButton::setHoverHighlight(const QColor& color) {
    m_hoverHighlight = color;
    update();
}

void FlatButton::setPressedHighlight(const QColor& color) {
    m_pressedHighlight = color;
    update();
}

void FlatButton::setHoverPicture(const QPixmap& picture) {
    m_hoverPicture = picture;
    update();
}

QColor FlatButton::faceColor() const {
    // Pressed wins over hover; an unset (invalid) highlight falls back to the back colour.
    if (isDown() && m_pressedHighlight.isValid()) return m_pressedHighlight;
    if (m_hovered && m_hoverHighlight.isValid()) return m_hoverHighlight;
    return m_backColor;
}

QSize FlatButton::sizeHint() const {
    const QString caption = text().isEmpty() ? QStringLiteral("X") : text();
    // An empty caption is measured as "X" so the button never collapses; a 20 x 14 caption asks
    // for 36 x 22.
    return fontMetrics().size(Qt::TextSingleLine, caption) + QSize(16, 8);
}

void FlatButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, faceColor());

    if (m_hovered && !m_hoverPicture.isNull()) {
        const QSize size = m_hoverPicture.deviceIndependentSize().toSize();
        // A 64-high picture on a 24-high button starts at y -20, so only its middle rows show.
        painter.drawPixmap(QPoint(0, (area.height() - size.height()) / 2), m_hoverPicture);
    }

    painter.setFont(font());
    painter.setPen(m_foreColor);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text());

    if (m_borderMode == BorderMode::Always || m_hovered || isDown()) {
        painter.setPen(m_borderColor);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void FlatButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    emit pointerEntered(event->position());
}

void FlatButton::leaveEvent(QEvent* /*event*/) {
    m_hovered = false;
    update();
    // The leave event carries no position, so the cursor's global position is mapped into the
    // button.
    emit pointerLeft(mapFromGlobal(QCursor::pos()).toPointF());
}

void FlatButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    // Accepted after the base class runs, so the press never propagates to the window's drag
    // handling.
    event->accept();
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    event->accept();
}

void FlatButton::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    event->accept();
}

void FlatButton::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractButton::mouseDoubleClickEvent(event);
    event->accept();
}

}  // namespace kelvo
