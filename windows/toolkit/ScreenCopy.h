#pragma once

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRgb>

#include <cstdint>

class QWidget;
struct xcb_connection_t;

// Pictures kept on the X11 server and copied straight onto a widget's place in its window.
// A copy is one small request and one write to the server, where a repaint through the
// backing store paints, uploads the pixels and copies them: it halves what a flash of
// hundreds of repaints costs. Works only on X11 with a 32-bit true-colour window; copy()
// says when it cannot, and the caller repaints instead.
class ScreenCopy {
public:
    explicit ScreenCopy(QWidget& widget);
    ~ScreenCopy();
    ScreenCopy(const ScreenCopy&) = delete;
    ScreenCopy& operator=(const ScreenCopy&) = delete;

    // Shows picture, known by key, over the widget's rectangle and flushes it to the server.
    // The picture must be the widget's size in device pixels. False, with nothing drawn,
    // where the window cannot take a copy; the widget is then to be repainted.
    bool copy(const QImage& picture, QRgb key);
    // Forgets the pictures, as when the widget's size or palette changes.
    void clear();

private:
    bool prepare(std::uint32_t window);
    void release();

    QWidget& m_widget;
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_gc = 0;
    std::uint8_t m_depth = 0;
    bool m_usable = false;
    QHash<QRgb, std::uint32_t> m_pixmaps;
};
