#pragma once

#include <QCheckBox>

// A check box whose caption wraps onto a second line when it is wider than the box, as the
// narrow boxes of the layout tables expect, instead of being cut off.
class WrapCheckBox : public QCheckBox {
    Q_OBJECT
public:
    WrapCheckBox(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
};
