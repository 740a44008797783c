#include "windows/frmHelpChartB.h"

#include "windows/toolkit/Forms.h"

#include <QCloseEvent>
#include <QPainter>

frmHelpChartB::frmHelpChartB() : m_picture(QStringLiteral(":/resources/chartB.png")) {
    setObjectName(QStringLiteral("frmHelpChartB"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("ASCII/Hex/Dec Chart B"));
    Forms::setFixedClientSize(*this, 5970, 7770);
}

void frmHelpChartB::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

// Closing unloads the chart; the next chart command creates it afresh.
void frmHelpChartB::closeEvent(QCloseEvent* event) {
    event->accept();
    Forms::unload<frmHelpChartB>();
}
