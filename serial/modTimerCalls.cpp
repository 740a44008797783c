#include "serial/modTimerCalls.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

using namespace modGlobalVars;

namespace modTimerCalls {

namespace {

// A relay write to a port that is not open is skipped: the bytes are logged all the same.
bool relay(MSComm& to, const QByteArray& chunk) {
    if (!to.PortOpen())
        return false;
    to.setOutput(chunk);
    modMonitorCalls::Relayed(to, chunk);
    return !chunk.isEmpty();
}

} // namespace

void PollIncomingData() {
    // The port a failure came from, and the chunk that was on its way to a port when it did.
    MSComm* active = MSComm1;
    MSComm* relayTo = nullptr;
    qsizetype relaying = 0;
    try {
        if (MSComm1->PortOpen()) {
            const QByteArray chunk = MSComm1->Input();
            if (!chunk.isEmpty())
                modCommPortCalls::FlashMainPortRxLed();
            MainPortLog().append(chunk);
            modMonitorCalls::Received(*MSComm1, chunk);
            if (PortConfiguration.ReplicatePortNum != u"0") {
                active = relayTo = MSComm2;
                relaying = chunk.size();
                if (relay(*MSComm2, chunk))
                    modCommPortCalls::FlashPassPortTxLed();
                relayTo = nullptr;
            }
        }
        if (MSComm2->PortOpen()) {
            active = MSComm2;
            const QByteArray chunk = MSComm2->Input();
            if (!chunk.isEmpty())
                modCommPortCalls::FlashPassPortRxLed();
            PassPortLog().append(chunk);
            modMonitorCalls::Received(*MSComm2, chunk);
            active = relayTo = MSComm1;
            relaying = chunk.size();
            if (relay(*MSComm1, chunk))
                modCommPortCalls::FlashMainPortTxLed();
            relayTo = nullptr;
        }
    } catch (const CommError& error) {
        // A dead device is reported once rather than on every tick.
        modCommPortCalls::CloseAfterFault(active, error, relayTo, relayTo ? relaying : 0);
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
