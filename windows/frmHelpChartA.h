#pragma once

#include "windows/toolkit/PictureWindow.h"

class QCloseEvent;

// The ASCII/Hex/Dec chart of codes 0 to 127: one picture, no controls.
class frmHelpChartA : public PictureWindow {
public:
    frmHelpChartA();

protected:
    void closeEvent(QCloseEvent* event) override;
};
