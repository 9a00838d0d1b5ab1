#include "ui/designresources.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kelvo {
namespace {

const QColor kStripColor(64, 64, 64);
const QColor kWhite(255, 255, 255);
const QColor kAccent(0, 0, 139);

// A dark disc with a white arrow pointing down: "an update is coming in".
QImage drawWindowIcon(bool smooth) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kStripColor);
    painter.drawEllipse(QRectF(0.5, 0.5, 15.0, 15.0));
    painter.setBrush(kWhite);
    painter.drawRect(QRectF(6.5, 3.0, 3.0, 5.0));
    painter.drawPolygon(QPolygonF({QPointF(3.5, 8.0), QPointF(12.5, 8.0), QPointF(8.0, 13.0)}));
    painter.end();
    return image;
}

}  // namespace

QImage windowIconImage256() {
    // Hard edges leave only a handful of colours, so the palette holds them
    // exactly; alpha is either 0 or 255.
    return drawWindowIcon(false).convertToFormat(
        QImage::Format_Indexed8, Qt::ThresholdDither | Qt::ThresholdAlphaDither | Qt::AvoidDither);
}

QImage windowIconImage32() { return drawWindowIcon(true); }

QIcon progressWindowIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(windowIconImage256()));
    icon.addPixmap(QPixmap::fromImage(windowIconImage32()));
    return icon;
}

QPixmap acceptHoverPicture() {
    // A white tick in the left half, at the height of the button's caption,
    // so that it sits beside the caption when centred on the button.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kWhite, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF({QPointF(8.0, 32.0), QPointF(13.0, 37.0), QPointF(22.0, 27.0)}));
    painter.end();
    return QPixmap::fromImage(image);
}

QCursor dialogButtonPointer() {
    // An arrow in the dialog's accent colour with a white outline.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPolygonF arrow({QPointF(1.5, 1.5), QPointF(1.5, 22.0), QPointF(6.5, 17.5),
                           QPointF(10.5, 26.0), QPointF(14.0, 24.5), QPointF(10.0, 16.0),
                           QPointF(16.5, 16.0)});
    painter.setPen(QPen(kWhite, 1.5));
    painter.setBrush(kAccent);
    painter.drawPolygon(arrow);
    painter.end();
    return QCursor(QPixmap::fromImage(image), 1, 1);
}

}  // namespace kelvo
