#include "windows/modMenuCalls.h"

#include "windows/frmAbout.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/modChartCalls.h"
#include "windows/toolkit/Forms.h"

#include "serial/modCommPortCalls.h"

namespace modMenuCalls {

void ShowSettings() {
    if (modCommPortCalls::ConfigurationLocked())
        return;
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
