#include "serial/modTimerCalls.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"

using namespace modGlobalVars;

namespace modTimerCalls {

void PollIncomingData() {
    // The port a failure came from.
    MSComm* active = MSComm1;
    try {
        if (MSComm1->PortOpen()) {
            const QByteArray chunk = MSComm1->Input();
            if (!chunk.isEmpty())
                modCommPortCalls::FlashMainPortRxLed();
            MainPortLog().append(chunk);
            // The control relayed the bytes the moment it read them; the LED shows they went.
            if (MSComm1->takeRelayed() > 0)
                modCommPortCalls::FlashPassPortTxLed();
        }
        if (MSComm2->PortOpen()) {
            active = MSComm2;
            const QByteArray chunk = MSComm2->Input();
            if (!chunk.isEmpty())
                modCommPortCalls::FlashPassPortRxLed();
            PassPortLog().append(chunk);
            if (MSComm2->takeRelayed() > 0)
                modCommPortCalls::FlashMainPortTxLed();
        }
    } catch (const CommError& error) {
        // A dead device is reported once rather than on every tick.
        modCommPortCalls::CloseAfterFault(active, error, nullptr, 0);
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
