#pragma once

#include <QPixmap>
#include <QWidget>

class QPaintEvent;

// A fixed tool window whose whole face is one picture, drawn unscaled from the top left.
class PictureWindow : public QWidget {
public:
    PictureWindow(const QString& name, const QString& caption, const QString& picture,
                  double clientWidth, double clientHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};
