#pragma once

#include "windows/toolkit/ScreenCopy.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

// An activity LED: a filled circle drawn opaque, whose fill colour flashes while its border
// keeps the colour it was made with.
class LedShape : public QWidget {
    Q_OBJECT
public:
    LedShape(QColor colour, QWidget* parent);

    void setBackColor(QColor colour) { m_fill = colour; }
    [[nodiscard]] QColor backColor() const { return m_fill; }
    // Shows the current colour on the screen now, as repaint() does, by the cheapest way the
    // display offers.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    [[nodiscard]] const QImage& picture();
    void drawShape(QPainter& painter) const;

    void forgetPictures();

    QColor m_fill;
    QColor m_border;
    QHash<QRgb, QImage> m_pictures;
    QSize m_picturePixels;
    qreal m_pictureRatio = 0;
    ScreenCopy m_screen{*this};
};
