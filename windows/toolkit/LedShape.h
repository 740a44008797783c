#pragma once

#include <QColor>
#include <QWidget>

// An activity LED: a filled circle drawn opaque, whose fill colour flashes while its border
// keeps the colour it was made with.
class LedShape : public QWidget {
    Q_OBJECT
public:
    LedShape(QColor colour, QWidget* parent);

    void setBackColor(QColor colour) { m_fill = colour; }
    [[nodiscard]] QColor backColor() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_border;
};
