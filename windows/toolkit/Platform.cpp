#include "windows/toolkit/Platform.h"

#include <QByteArray>
#include <QtGlobal>

namespace Platform {

void choose() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        (qgetenv("XDG_SESSION_TYPE") == "wayland" ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

} // namespace Platform
