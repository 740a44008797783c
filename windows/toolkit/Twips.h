#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cmath>

// Layout tables are in twips: 1440 to the inch at 96 logical dpi, so 15 twips a pixel.
namespace Twips {

inline constexpr double PerPixel = 15.0;

[[nodiscard]] inline int toPixels(double twips) {
    return static_cast<int>(std::lround(twips / PerPixel));
}
[[nodiscard]] inline float fromPixels(int pixels) {
    return static_cast<float>(pixels * PerPixel);
}
[[nodiscard]] inline QRect rect(double left, double top, double width, double height) {
    return {toPixels(left), toPixels(top), toPixels(width), toPixels(height)};
}
[[nodiscard]] inline QSize size(double width, double height) {
    return {toPixels(width), toPixels(height)};
}

// Places a child at a row of a layout table: left, top, width, height in twips.
inline void place(QWidget* widget, double left, double top, double width, double height) {
    widget->setGeometry(rect(left, top, width, height));
}

} // namespace Twips
