#include "serial/modTimerCalls.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

using namespace modGlobalVars;

namespace modTimerCalls {

namespace {

// Takes what both ports received into the logs and the monitor, flashing the LEDs when asked;
// throws the fault of a dead device, with the port it came from in active.
void takeIncoming(bool flash, MSComm*& active) {
    active = MSComm1;
    if (MSComm1->PortOpen()) {
        const QByteArray chunk = MSComm1->Input();
        if (flash && !chunk.isEmpty())
            modCommPortCalls::FlashMainPortRxLed();
        MainPortLog().append(modMonitorCalls::Received(*MSComm1, chunk));
        modMonitorCalls::LineChanges(*MSComm1, MSComm1->takeLineNews());
        // The control relayed the bytes the moment it read them; the LED shows they went.
        if (MSComm1->takeRelayed() > 0) {
            modMonitorCalls::Relayed(*MSComm2, *MSComm1, chunk);
            if (flash)
                modCommPortCalls::FlashPassPortTxLed();
        }
        if (modMonitorCalls::OwnWrites(*MSComm1, MSComm1->takeOwnWrites()) && flash)
            modCommPortCalls::FlashMainPortTxLed();
    }
    if (MSComm2->PortOpen()) {
        active = MSComm2;
        const QByteArray chunk = MSComm2->Input();
        if (flash && !chunk.isEmpty())
            modCommPortCalls::FlashPassPortRxLed();
        PassPortLog().append(modMonitorCalls::Received(*MSComm2, chunk));
        modMonitorCalls::LineChanges(*MSComm2, MSComm2->takeLineNews());
        if (MSComm2->takeRelayed() > 0) {
            modMonitorCalls::Relayed(*MSComm1, *MSComm2, chunk);
            if (flash)
                modCommPortCalls::FlashMainPortTxLed();
        }
        if (modMonitorCalls::OwnWrites(*MSComm2, MSComm2->takeOwnWrites()) && flash)
            modCommPortCalls::FlashPassPortTxLed();
    }
}

} // namespace

void PollIncomingData() {
    MSComm* active = nullptr;
    try {
        takeIncoming(true, active);
    } catch (const CommError& error) {
        // A dead device is reported once rather than on every tick.
        modCommPortCalls::CloseAfterFault(active, error, nullptr, 0);
    }
}

void TakeRemainingData() {
    MSComm* active = nullptr;
    try {
        takeIncoming(false, active);
    } catch (const CommError&) {
        // The program is ending: a dead device has nothing more to give.
    }
}

void TrackFormPositions() {
    const QPointF main = Ui->formPosition(Form::Main);
    if (main.x() != Tracking.LastMainLeft || main.y() != Tracking.LastMainTop) {
        Ui->dockForm(Form::PassThruRx);
        Ui->dockForm(Form::HexRx);
    }
    const QPointF pass = Ui->formPosition(Form::PassThruRx);
    if (pass.x() != Tracking.LastPassLeft || pass.y() != Tracking.LastPassTop)
        Ui->dockForm(Form::PassHexRx);

    const QPointF mainNow = Ui->formPosition(Form::Main);
    const QPointF passNow = Ui->formPosition(Form::PassThruRx);
    Tracking = {static_cast<float>(mainNow.x()), static_cast<float>(mainNow.y()),
                static_cast<float>(passNow.x()), static_cast<float>(passNow.y())};
}

} // namespace modTimerCalls
