#include "windows/frmHelpChartA.h"

#include "windows/toolkit/Forms.h"

#include <QCloseEvent>
#include <QPainter>

frmHelpChartA::frmHelpChartA() : m_picture(QStringLiteral(":/resources/chartA.png")) {
    setObjectName(QStringLiteral("frmHelpChartA"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("ASCII/Hex/Dec Chart A"));
    Forms::setFixedClientSize(*this, 6705, 7770);
}

void frmHelpChartA::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

// Closing unloads the chart; the next chart command creates it afresh.
void frmHelpChartA::closeEvent(QCloseEvent* event) {
    event->accept();
    Forms::unload<frmHelpChartA>();
}
