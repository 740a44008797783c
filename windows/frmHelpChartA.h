#pragma once

#include <QPixmap>
#include <QWidget>

class QCloseEvent;
class QPaintEvent;

// The ASCII/Hex/Dec chart of codes 0 to 127: one picture, no controls.
class frmHelpChartA : public QWidget {
public:
    frmHelpChartA();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap m_picture;
};
