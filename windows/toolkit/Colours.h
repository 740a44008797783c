#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace Colours {

// A colour written &H00BBGGRR&.
[[nodiscard]] inline QColor fromBgr(quint32 bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The desktop's system colours: 4 menu, 5 window background, 12 application workspace.
[[nodiscard]] inline QColor menu() { return QGuiApplication::palette().color(QPalette::Window); }
[[nodiscard]] inline QColor windowBackground() {
    return QGuiApplication::palette().color(QPalette::Base);
}
[[nodiscard]] inline QColor applicationWorkspace() {
    return QGuiApplication::palette().color(QPalette::Mid);
}

} // namespace Colours
