#include "windows/frmHelpChartB.h"

#include "windows/toolkit/Forms.h"

#include <QCloseEvent>

frmHelpChartB::frmHelpChartB()
    : PictureWindow(QStringLiteral("frmHelpChartB"), QStringLiteral("ASCII/Hex/Dec Chart B"),
                    QStringLiteral(":/resources/chartB.png"), 5970, 7770) {}

// Closing unloads the chart; the next chart command creates it afresh.
void frmHelpChartB::closeEvent(QCloseEvent* event) {
    event->accept();
    Forms::unload<frmHelpChartB>();
}
