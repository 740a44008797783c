#include "windows/toolkit/ScreenCopy.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// How long a server that takes no requests, or sends no answer, is waited for.
constexpr int serverWaitMs = 1000;
// Errors from the server are read and dropped after this many copies, so they never pile up.
constexpr int copiesBetweenDiscards = 1024;
// Repeats of a copy wait for the next send up to this many; a flash has 250.
constexpr std::size_t maxRepeats = 1024;
// Every event, error and short reply of the core protocol is this long.
constexpr std::size_t packetBytes = 32;

template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPointer<Reply> owned(Reply* reply) {
    return ReplyPointer<Reply>(reply, &std::free);
}

// A core protocol request in the connection's own byte order, which is this machine's.
class Request {
public:
    Request(std::uint8_t opcode, std::uint8_t detail) { m_bytes = {opcode, detail, 0, 0}; }
    Request& card32(std::uint32_t value) { return put(&value, sizeof value); }
    Request& card16(std::uint16_t value) { return put(&value, sizeof value); }
    Request& int16(std::int16_t value) { return put(&value, sizeof value); }
    Request& card8(std::uint8_t value) { return put(&value, sizeof value); }
    Request& bytes(const void* data, std::size_t size) {
        put(data, size);
        m_bytes.resize((m_bytes.size() + 3) & ~std::size_t(3));
        return *this;
    }
    // The finished request, its length in 4-byte units filled in.
    const std::vector<std::uint8_t>& done() {
        const auto words = static_cast<std::uint16_t>(m_bytes.size() / 4);
        std::memcpy(m_bytes.data() + 2, &words, sizeof words);
        return m_bytes;
    }

private:
    Request& put(const void* data, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), from, from + size);
        return *this;
    }
    std::vector<std::uint8_t> m_bytes;
};

enum Opcode : std::uint8_t {
    GetInputFocus = 43,
    CreatePixmap = 53,
    FreePixmap = 54,
    CreateGC = 55,
    FreeGC = 60,
    CopyArea = 62,
    PutImage = 72,
};
constexpr std::uint8_t zPixmap = 2;
constexpr std::uint32_t gcGraphicsExposures = 1U << 16;
constexpr std::uint8_t replyPacket = 1;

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

bool sameGeometry(const xcb_get_geometry_reply_t& a, const xcb_get_geometry_reply_t& b) {
    return a.root == b.root && a.depth == b.depth && a.width == b.width && a.height == b.height;
}

// Reads exactly size bytes, waiting for each part; false when the server fell silent.
bool readExactly(int socket, void* into, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const ssize_t got = ::recv(socket, at, size, MSG_DONTWAIT);
        if (got > 0) {
            at += got;
            size -= std::size_t(got);
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        pollfd readable{socket, POLLIN, 0};
        if (errno == EAGAIN && ::poll(&readable, 1, serverWaitMs) <= 0)
            return false;
    }
    return true;
}

} // namespace

ScreenCopy::ScreenCopy(QWidget& widget) : m_widget(widget) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        m_toolkit = x11->connection();
}

ScreenCopy::~ScreenCopy() {
    release();
    disconnectOwn();
}

bool ScreenCopy::copy(const QImage& picture, QRgb key) {
    if (!m_toolkit || picture.format() != QImage::Format_RGB32)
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

    const auto width = static_cast<std::uint16_t>(picture.width());
    const auto height = static_cast<std::uint16_t>(picture.height());
    auto found = m_pixmaps.constFind(key);
    if (found == m_pixmaps.constEnd()) {
        const auto bytes = static_cast<std::size_t>(picture.sizeInBytes());
        if (bytes + 24 > xcb_get_maximum_request_length(m_toolkit) * 4U)
            return false;
        const std::uint32_t pixmap = xcb_generate_id(m_own);
        const bool sent = send(Request(CreatePixmap, m_depth)
                                   .card32(pixmap)
                                   .card32(window)
                                   .card16(width)
                                   .card16(height)
                                   .done()) &&
                          send(Request(PutImage, zPixmap)
                                   .card32(pixmap)
                                   .card32(m_gc)
                                   .card16(width)
                                   .card16(height)
                                   .int16(0)
                                   .int16(0)
                                   .card8(0)
                                   .card8(m_depth)
                                   .card16(0)
                                   .bytes(picture.constBits(), bytes)
                                   .done());
        if (!sent)
            return false;
        found = m_pixmaps.insert(key, pixmap);
    }
    const QPoint at = host == &m_widget ? QPoint() : m_widget.mapTo(host, QPoint()) * ratio;
    Request request(CopyArea, 0);
    const std::vector<std::uint8_t>& copyArea = request.card32(*found)
                                                    .card32(window)
                                                    .card32(m_gc)
                                                    .int16(0)
                                                    .int16(0)
                                                    .int16(static_cast<std::int16_t>(at.x()))
                                                    .int16(static_cast<std::int16_t>(at.y()))
                                                    .card16(width)
                                                    .card16(height)
                                                    .done();
    if (copyArea == m_lastCopy && m_repeats.size() < maxRepeats * copyArea.size()) {
        m_repeats.insert(m_repeats.end(), copyArea.begin(), copyArea.end());
    } else {
        if (!send(copyArea))
            return false;
        m_lastCopy = copyArea;
    }
    if (++m_sinceDiscard >= copiesBetweenDiscards)
        discardIncoming();
    return true;
}

void ScreenCopy::flush() {
    if (!m_repeats.empty())
        send({});
}

void ScreenCopy::clear() {
    for (const std::uint32_t pixmap : std::as_const(m_pixmaps))
        send(Request(FreePixmap, 0).card32(pixmap).done());
    m_pixmaps.clear();
    m_lastCopy.clear();
}

void ScreenCopy::sync() {
    if (!m_own || !m_usable)
        return;
    if (!send(Request(GetInputFocus, 0).done()))
        return;
    std::array<std::uint8_t, packetBytes> packet{};
    // Errors for earlier copies may come first; the reply ends the wait.
    while (readExactly(m_socket, packet.data(), packet.size())) {
        if (packet[0] != replyPacket)
            continue;
        std::uint32_t extraWords = 0;
        std::memcpy(&extraWords, packet.data() + 4, sizeof extraWords);
        std::vector<std::uint8_t> extra(std::size_t(extraWords) * 4);
        if (extra.empty() || readExactly(m_socket, extra.data(), extra.size()))
            return;
        break;
    }
    disconnectOwn();
}

// Learns the window's depth and pixel layout once per native window from the toolkit's
// connection: two round trips.
bool ScreenCopy::prepare(std::uint32_t window) {
    release();
    m_window = window;
    const auto geometry =
        owned(xcb_get_geometry_reply(m_toolkit, xcb_get_geometry(m_toolkit, window), nullptr));
    const auto attributes = owned(xcb_get_window_attributes_reply(
        m_toolkit, xcb_get_window_attributes(m_toolkit, window), nullptr));
    if (!geometry || !attributes ||
        !takesRgb32(xcb_get_setup(m_toolkit), geometry->depth, attributes->visual))
        return false;
    if (!m_own && !connectOwn(window))
        return false;
    m_depth = geometry->depth;
    m_gc = xcb_generate_id(m_own);
    // No exposure events: the source is a whole pixmap, so nothing is ever left unpainted.
    if (!send(Request(CreateGC, 0)
                  .card32(m_gc)
                  .card32(window)
                  .card32(gcGraphicsExposures)
                  .card32(0)
                  .done()))
        return false;
    m_usable = true;
    return true;
}

// Opens the own connection and makes sure that it reaches the server showing the window, by
// the one round trip it ever makes through xcb.
bool ScreenCopy::connectOwn(std::uint32_t window) {
    m_own = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_own)) {
        disconnectOwn();
        return false;
    }
    const auto theirs =
        owned(xcb_get_geometry_reply(m_toolkit, xcb_get_geometry(m_toolkit, window), nullptr));
    const auto ours =
        owned(xcb_get_geometry_reply(m_own, xcb_get_geometry(m_own, window), nullptr));
    if (!theirs || !ours || !sameGeometry(*theirs, *ours)) {
        disconnectOwn();
        return false;
    }
    m_socket = xcb_get_file_descriptor(m_own);
    return true;
}

bool ScreenCopy::send(const std::vector<std::uint8_t>& request) {
    if (m_repeats.empty())
        return write(request.data(), request.size());
    m_repeats.insert(m_repeats.end(), request.begin(), request.end());
    const bool sent = write(m_repeats.data(), m_repeats.size());
    m_repeats.clear();
    return sent;
}

// Sends whole requests; a server that stops taking them ends the own connection, since a
// request sent in part would garble every one after it.
bool ScreenCopy::write(const void* bytes, std::size_t size) {
    if (m_socket < 0)
        return false;
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t sent = ::send(m_socket, at, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            at += sent;
            size -= std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        pollfd writable{m_socket, POLLOUT, 0};
        if (sent < 0 && errno == EAGAIN && ::poll(&writable, 1, serverWaitMs) > 0)
            continue;
        disconnectOwn();
        return false;
    }
    return true;
}

// Drops what the server sent back (errors, if a window went away under a copy), in whole
// packets, so that a later sync reads from a packet's start.
void ScreenCopy::discardIncoming() {
    m_sinceDiscard = 0;
    int waiting = 0;
    if (m_socket < 0 || ::ioctl(m_socket, FIONREAD, &waiting) != 0)
        return;
    std::array<std::uint8_t, 64 * packetBytes> sink{};
    auto left = std::size_t(waiting) / packetBytes * packetBytes;
    while (left > 0) {
        const std::size_t part = std::min(left, sink.size());
        if (!readExactly(m_socket, sink.data(), part)) {
            disconnectOwn();
            return;
        }
        left -= part;
    }
}

void ScreenCopy::release() {
    clear();
    if (m_gc)
        send(Request(FreeGC, 0).card32(m_gc).done());
    m_gc = 0;
    m_usable = false;
}

void ScreenCopy::disconnectOwn() {
    if (m_own)
        xcb_disconnect(m_own);
    m_own = nullptr;
    m_socket = -1;
    m_usable = false;
    m_pixmaps.clear();
    m_gc = 0;
    m_lastCopy.clear();
    m_repeats.clear();
}
