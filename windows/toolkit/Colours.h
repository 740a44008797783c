#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace Colours {

// A colour written &H00BBGGRR&.
[[nodiscard]] inline QColor fromBgr(quint32 bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The desktop's system colours: 4 menu, 5 window background, 12 application workspace.
[[nodiscard]] inline QColor menu() {
    return QGuiApplication::palette().color(QPalette::Window);
}
[[nodiscard]] inline QColor windowBackground() {
    return QGuiApplication::palette().color(QPalette::Base);
}
[[nodiscard]] inline QColor applicationWorkspace() {
    return QGuiApplication::palette().color(QPalette::Mid);
}

// A box whose background the layout fixes takes the layout's text colour with it, black, so
// that a dark theme's light text never lands on that light background.
inline void fixTextColour(QWidget& box) {
    QPalette palette = box.palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::black);
    box.setPalette(palette);
}

} // namespace Colours
