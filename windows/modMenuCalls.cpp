/*
 * Carries out menu commands by passing each to the window or log box concerned, and derives the
 * port names from the shared PortConfiguration. Windows come from Forms::instance(), which creates
 * one that does not exist yet, so a command need not check for it.
 */
#include "windows/modMenuCalls.h"

#include "windows/frmAbout.h"
#include "windows/frmFind.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/modChartCalls.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"

namespace modMenuCalls {

void ShowSettings() {
    // While the configuration is locked the command ends without a message, even if the dialog
    // already exists.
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

void SaveReceiveData() {
    Forms::instance<frmMain>().txtReceiveData()->saveAs();
}

void SaveHexReceiveData() {
    Forms::instance<frmHexRx>().txtHexReceive()->saveAs();
}

void SavePassthruData() {
    Forms::instance<frmPassThruRx>().txtPassthruRx()->saveAs();
}

void SavePassHexData() {
    Forms::instance<frmPassHexRx>().txtPassHexRx()->saveAs();
}

void ShowFind() {
    // The last focused log is read before showFor() can move the focus to the find window.
    Forms::instance<frmFind>().showFor(LogView::lastFocused());
}

QString MainPortName() {
    return QStringLiteral("COM") + modGlobalVars::PortConfiguration.PortNum;
}

QString PassPortName() {
    // "0" stands for no pass-through port; "3" gives COM3.
    const QString& pass = modGlobalVars::PortConfiguration.ReplicatePortNum;
    return pass == u"0" ? QStringLiteral("passthru") : QStringLiteral("COM") + pass;
}

} // namespace modMenuCalls
