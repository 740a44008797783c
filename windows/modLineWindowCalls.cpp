/*
 * Shows the line signals window and carries its at-open choices over to the serial ports.
 */
#include "windows/modLineWindowCalls.h"

#include "windows/frmLineSignals.h"
#include "windows/toolkit/Forms.h"

#include "serial/modGlobalVars.h"
#include "serial/modLineCalls.h"

#include <QComboBox>

namespace modLineWindowCalls {

void ShowLineSignals() {
    frmLineSignals& window = Forms::instance<frmLineSignals>();
    window.show();
    window.raise();
    window.activateWindow();
}

void TakeLinesAtOpen(int port) {
    const frmLineSignals::PortControls& controls = Forms::instance<frmLineSignals>().port(port);
    // The combo box index is cast straight to LineAtOpen, so the items must stay in the order of
    // the enumerators. The port object must exist by now.
    modLineCalls::SetLinesAtOpen(port == 0 ? *modGlobalVars::MSComm1 : *modGlobalVars::MSComm2,
                                 {LineAtOpen(controls.cboDtrAtOpen->currentIndex()),
                                  LineAtOpen(controls.cboRtsAtOpen->currentIndex())});
}

} // namespace modLineWindowCalls
