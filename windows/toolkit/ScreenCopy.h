#pragma once

#include <QHash>
#include <QImage>
#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <vector>

class QWidget;
struct xcb_connection_t;

// Pictures kept on the X11 server and copied straight onto a widget's place in its window.
// A copy is one 28-byte request on a connection of its own: a repaint through the toolkit's
// backing store paints, uploads the pixels and copies them, and the toolkit's connection
// polls before each write. Together that makes a flash of hundreds of repaints several times
// cheaper. A copy that changes what the place shows is sent at once, by one system call; one
// that repeats the copy before it changes no pixel, so it waits and goes with the next send,
// which spares the server a wake-up for each of a flash's repeats. The toolkit's connection
// answers the questions about the window; the own connection only ever sends, so it keeps no
// count of its requests that could go wrong. Works only on X11 with a 32-bit true-colour
// window; copy() says when it cannot, and the caller repaints instead.
class ScreenCopy {
public:
    explicit ScreenCopy(QWidget& widget);
    ~ScreenCopy();
    ScreenCopy(const ScreenCopy&) = delete;
    ScreenCopy& operator=(const ScreenCopy&) = delete;

    // Shows picture, known by key, over the widget's rectangle and sends it to the server.
    // The picture must be the widget's size in device pixels. False, with nothing drawn,
    // where the window cannot take a copy; the widget is then to be repainted.
    bool copy(const QImage& picture, QRgb key);
    // Forgets the pictures, as when the widget's size or palette changes.
    void clear();
    // Returns once the server has carried out every copy sent, so that what the toolkit draws
    // next over the widget's place (as when it is hidden) lands on top of them.
    void sync();
    // Sends the repeated copies still waiting, as before the toolkit paints the place itself.
    void flush();

private:
    bool prepare(std::uint32_t window);
    bool connectOwn(std::uint32_t window);
    // Sends the waiting repeats and then request, in one system call.
    bool send(const std::vector<std::uint8_t>& request);
    bool write(const void* bytes, std::size_t size);
    void discardIncoming();
    void release();
    void disconnectOwn();

    QWidget& m_widget;
    // The toolkit's connection, asked about windows and formats; and the own, which sends.
    xcb_connection_t* m_toolkit = nullptr;
    xcb_connection_t* m_own = nullptr;
    int m_socket = -1;
    std::uint32_t m_window = 0;
    std::uint32_t m_gc = 0;
    std::uint8_t m_depth = 0;
    bool m_usable = false;
    int m_sinceDiscard = 0;
    QHash<QRgb, std::uint32_t> m_pixmaps;
    // The last copy request, and the repeats of it not sent yet.
    std::vector<std::uint8_t> m_lastCopy;
    std::vector<std::uint8_t> m_repeats;
};
