/*
 * Shows the line monitor and starts or stops its capture through modMonitorCalls, then refreshes
 * the monitor window if there is one.
 */
#include "windows/modMonitorWindowCalls.h"

#include "windows/frmMonitor.h"
#include "windows/toolkit/FileDialog.h"
#include "windows/toolkit/Forms.h"

#include "serial/modMonitorCalls.h"

#include <QDir>

namespace modMonitorWindowCalls {

void ShowMonitor() {
    frmMonitor& monitor = Forms::instance<frmMonitor>();
    monitor.show();
    monitor.raise();
    monitor.activateWindow();
}

void ChooseCapture(QWidget& parent) {
    const QString path =
        FileDialog::saveFileName(&parent, QStringLiteral("Capture To"),
                                 QDir::home().filePath(QStringLiteral("capture.pcapng")));
    if (!path.isEmpty())
        modMonitorCalls::StartCapture(path);
    // Runs after a cancelled dialog too, so the window is brought in line with the capture state
    // whatever the user chose. StopCapture() likewise refreshes after the change, not before it.
    if (frmMonitor* monitor = Forms::existing<frmMonitor>())
        monitor->refreshCapture();
}

void StopCapture() {
    modMonitorCalls::StopCapture();
    if (frmMonitor* monitor = Forms::existing<frmMonitor>())
        monitor->refreshCapture();
}

} // namespace modMonitorWindowCalls
