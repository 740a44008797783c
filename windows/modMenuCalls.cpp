#include "windows/modMenuCalls.h"

#include "windows/frmAbout.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/modChartCalls.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"

#include "serial/modGlobalVars.h"

namespace modMenuCalls {

void ShowSettings() {
    if (modGlobalVars::MSComm1->PortOpen()) {
        MessageBox::show(QStringLiteral("You currently have the Port Opened!  You must close the "
                                        "port before changing the configuration."),
                         QStringLiteral("Port Is Currently Opened..."));
        return;
    }
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

void ShowCharts() {
    modChartCalls::ShowCharts(Forms::instance<frmMain>());
}

void ShowAbout() {
    frmAbout::showModeless();
}

} // namespace modMenuCalls
