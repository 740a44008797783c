/*
 * Loads a picture once, when the window is made, and paints it pixel for pixel; whatever exceeds
 * the client size is cut off.
 */
#include "windows/toolkit/PictureWindow.h"

#include "windows/toolkit/Forms.h"

#include <QPainter>

PictureWindow::PictureWindow(const QString& name, const QString& caption, const QString& picture,
                             double clientWidth, double clientHeight)
    : m_picture(picture) {
    setObjectName(name);
    // CustomizeWindowHint drops the default decorations, so the title and close button must be
    // named.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(caption);
    Forms::setFixedClientSize(*this, clientWidth, clientHeight);
}

void PictureWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}
