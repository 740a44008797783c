#include "windows/toolkit/LedShape.h"

#include <QPainter>

LedShape::LedShape(QColor colour, QWidget* parent)
    : QWidget(parent), m_fill(colour), m_border(colour) {
    // A flash repaints hundreds of times; painting its own background spares the frame
    // behind it each of those repaints.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_border, 1));
    painter.setBrush(m_fill);
    const qreal side = qMin(width(), height()) - 1;
    painter.drawEllipse(QRectF(0.5, 0.5, side, side));
}
