#include "windows/frmHelpChartA.h"

#include "windows/toolkit/Forms.h"

#include <QCloseEvent>

frmHelpChartA::frmHelpChartA()
    : PictureWindow(QStringLiteral("frmHelpChartA"), QStringLiteral("ASCII/Hex/Dec Chart A"),
                    QStringLiteral(":/resources/chartA.png"), 6705, 7770) {}

// Closing unloads the chart; the next chart command creates it afresh.
void frmHelpChartA::closeEvent(QCloseEvent* event) {
    event->accept();
    Forms::unload<frmHelpChartA>();
}
