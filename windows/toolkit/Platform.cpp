#include "windows/toolkit/Platform.h"

#include <QByteArray>
#include <QtGlobal>

namespace Platform {

void choose() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        (qgetenv("XDG_SESSION_TYPE") == "wayland" ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    // With shared memory, each repaint of the same pixels waits for the server to have read
    // the last flush, a round trip that makes a flash's 251 repaints several times slower.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}

} // namespace Platform
