/*
 * Picks Qt's platform plug-in and explains a missing display, both from the environment. Qt reads
 * QT_QPA_PLATFORM when the application object is created, so choose() only has an effect before
 * that.
 */
#include "windows/toolkit/Platform.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

namespace Platform {

void choose() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        (qgetenv("XDG_SESSION_TYPE") == "wayland" ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

QString missingDisplay() {
    // A platform already named, by the user or by choose(), ends the check with no complaint.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return {};
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland)
        return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so there "
                              "is nowhere to show the windows");
    if (wayland)
        return {};
    // Qt's X11 plug-in aborts the program when the server named by DISPLAY does not answer.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    // xcb_connect() returns an object even on failure, so it is released either way, after its
    // error has been read.
    xcb_disconnect(connection);
    if (reached)
        return {};
    return QStringLiteral("no display: the X server named by DISPLAY=%1 does not answer, and "
                          "WAYLAND_DISPLAY is not set")
        .arg(qEnvironmentVariable("DISPLAY"));
}

} // namespace Platform
