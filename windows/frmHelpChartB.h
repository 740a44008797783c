#pragma once

#include "windows/toolkit/PictureWindow.h"

class QCloseEvent;

// The ASCII/Hex/Dec chart of codes 128 to 255: one picture, no controls.
class frmHelpChartB : public PictureWindow {
public:
    frmHelpChartB();

protected:
    void closeEvent(QCloseEvent* event) override;
};
