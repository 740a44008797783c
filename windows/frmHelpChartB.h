#pragma once

#include <QPixmap>
#include <QWidget>

class QCloseEvent;
class QPaintEvent;

// The ASCII/Hex/Dec chart of codes 128 to 255: one picture, no controls.
class frmHelpChartB : public QWidget {
public:
    frmHelpChartB();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap m_picture;
};
