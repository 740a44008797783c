#include "windows/toolkit/LedShape.h"

#include <QEvent>
#include <QPainter>

LedShape::LedShape(QColor colour, QWidget* parent)
    : QWidget(parent), m_fill(colour), m_border(colour) {
    // A flash repaints hundreds of times; painting its own background spares the frame
    // behind it each of those repaints.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedShape::paintEvent(QPaintEvent*) {
    // Copies still waiting go first, so that none lands over what the toolkit paints now.
    m_screen.flush();
    QPainter painter(this);
    painter.drawImage(0, 0, picture());
}

void LedShape::refresh() {
    if (!isVisible() || !updatesEnabled())
        return;
    // The copy bypasses the backing store, which catches up on the next pass of the event loop.
    if (m_screen.copy(picture(), m_fill.rgb()))
        update();
    else
        repaint();
}

// What is drawn where the LED was must not be overtaken by copies still on their way.
void LedShape::hideEvent(QHideEvent* event) {
    m_screen.sync();
    QWidget::hideEvent(event);
}

void LedShape::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        forgetPictures();
    QWidget::changeEvent(event);
}

// A flash shows two colours hundreds of times, so each is drawn antialiased once and copied
// after that.
const QImage& LedShape::picture() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels != m_picturePixels || ratio != m_pictureRatio) {
        forgetPictures();
        m_picturePixels = pixels;
        m_pictureRatio = ratio;
    }
    if (const auto found = m_pictures.constFind(m_fill.rgb()); found != m_pictures.constEnd())
        return *found;
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    drawShape(painter);
    painter.end();
    return *m_pictures.insert(m_fill.rgb(), image);
}

void LedShape::drawShape(QPainter& painter) const {
    painter.fillRect(rect(), palette().window());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_border, 1));
    painter.setBrush(m_fill);
    const qreal side = qMin(width(), height()) - 1;
    painter.drawEllipse(QRectF(0.5, 0.5, side, side));
}

void LedShape::forgetPictures() {
    m_pictures.clear();
    m_screen.clear();
}
