#include "windows/toolkit/ScreenCopy.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPointer<Reply> owned(Reply* reply) {
    return ReplyPointer<Reply>(reply, &std::free);
}

// Whether the window's pixels are laid out as a QImage::Format_RGB32 is in memory, so that a
// picture goes to the server as it is.
bool takesRgb32(const xcb_setup_t* setup, std::uint8_t depth, xcb_visualid_t visual) {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (depth != 24 && depth != 32))
        return false;
    bool packed = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats))
        if (formats.data->depth == depth)
            packed = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
    if (!packed)
        return false;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths)) {
            if (depths.data->depth != depth)
                continue;
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == visual)
                    return visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           visuals.data->red_mask == 0xFF0000 &&
                           visuals.data->green_mask == 0x00FF00 &&
                           visuals.data->blue_mask == 0x0000FF;
        }
    return false;
}

} // namespace

ScreenCopy::ScreenCopy(QWidget& widget) : m_widget(widget) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        m_connection = x11->connection();
}

ScreenCopy::~ScreenCopy() {
    release();
}

bool ScreenCopy::copy(const QImage& picture, QRgb key) {
    if (!m_connection || picture.format() != QImage::Format_RGB32)
        return false;
    // The copy goes to the nearest native window, which clips away whatever covers the widget
    // from other native windows.
    QWidget* host = m_widget.internalWinId() ? &m_widget : m_widget.nativeParentWidget();
    if (!host)
        return false;
    const QWindow* handle = m_widget.window()->windowHandle();
    if (!handle || !handle->isExposed())
        return false;
    // A fractional scale rounds the widget's place differently from the backing store.
    const qreal ratio = handle->devicePixelRatio();
    if (ratio != std::floor(ratio))
        return false;
    const auto window = static_cast<std::uint32_t>(host->internalWinId());
    if (window != m_window && !prepare(window))
        return false;
    if (!m_usable)
        return false;

    auto found = m_pixmaps.constFind(key);
    if (found == m_pixmaps.constEnd()) {
        const auto bytes = static_cast<std::uint32_t>(picture.sizeInBytes());
        if (bytes + 64 > xcb_get_maximum_request_length(m_connection) * 4U)
            return false;
        const std::uint32_t pixmap = xcb_generate_id(m_connection);
        const auto width = static_cast<std::uint16_t>(picture.width());
        const auto height = static_cast<std::uint16_t>(picture.height());
        xcb_create_pixmap(m_connection, m_depth, pixmap, window, width, height);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, m_gc, width, height, 0, 0, 0,
                      m_depth, bytes, picture.constBits());
        found = m_pixmaps.insert(key, pixmap);
    }
    const QPoint at = host == &m_widget ? QPoint() : m_widget.mapTo(host, QPoint()) * ratio;
    xcb_copy_area(m_connection, *found, window, m_gc, 0, 0, static_cast<std::int16_t>(at.x()),
                  static_cast<std::int16_t>(at.y()), static_cast<std::uint16_t>(picture.width()),
                  static_cast<std::uint16_t>(picture.height()));
    xcb_flush(m_connection);
    return true;
}

void ScreenCopy::clear() {
    if (!m_connection || !qGuiApp)
        return;
    for (const std::uint32_t pixmap : std::as_const(m_pixmaps))
        xcb_free_pixmap(m_connection, pixmap);
    m_pixmaps.clear();
}

// Learns the window's depth and pixel layout once per native window: two round trips.
bool ScreenCopy::prepare(std::uint32_t window) {
    release();
    m_window = window;
    const auto geometry = owned(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    const auto attributes = owned(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    if (!geometry || !attributes ||
        !takesRgb32(xcb_get_setup(m_connection), geometry->depth, attributes->visual))
        return false;
    m_depth = geometry->depth;
    m_gc = xcb_generate_id(m_connection);
    // No exposure events: the source is a whole pixmap, so nothing is ever left unpainted.
    const std::uint32_t noExposures = 0;
    xcb_create_gc(m_connection, m_gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    m_usable = true;
    return true;
}

void ScreenCopy::release() {
    clear();
    if (m_gc && m_connection && qGuiApp)
        xcb_free_gc(m_connection, m_gc);
    m_gc = 0;
    m_usable = false;
}
