#include "serial/modTimerCalls.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

using namespace modGlobalVars;

namespace modTimerCalls {

namespace {

// What one port gave the poll.
modMonitorCalls::Intake take(MSComm& port, MSComm& other) {
    modMonitorCalls::Intake intake{&port, port.Input()};
    intake.lineNews = port.takeLineNews();
    // The control relayed the bytes the moment it read them.
    if (port.takeRelayed() > 0)
        intake.relayedTo = &other;
    intake.ownWrites = port.takeOwnWrites();
    return intake;
}

// The LEDs show what the port received, relayed and wrote by itself.
void flashFor(const modMonitorCalls::Intake& intake) {
    const bool main = intake.port == MSComm1;
    if (!intake.chunk.isEmpty())
        main ? modCommPortCalls::FlashMainPortRxLed() : modCommPortCalls::FlashPassPortRxLed();
    if (intake.relayedTo)
        main ? modCommPortCalls::FlashPassPortTxLed() : modCommPortCalls::FlashMainPortTxLed();
    if (!intake.ownWrites.empty())
        main ? modCommPortCalls::FlashMainPortTxLed() : modCommPortCalls::FlashPassPortTxLed();
}

// Logs what the ports gave, and records it in the monitor in the order it came.
void record(const std::vector<modMonitorCalls::Intake>& intakes, bool flash) {
    if (flash)
        for (const modMonitorCalls::Intake& intake : intakes)
            flashFor(intake);
    const std::vector<std::vector<SharedBytes>> kept = modMonitorCalls::Took(intakes);
    for (std::size_t i = 0; i < intakes.size(); ++i)
        (intakes[i].port == MSComm1 ? MainPortLog() : PassPortLog()).append(kept[i]);
}

// Takes what both ports received into the logs and the monitor, flashing the LEDs when asked;
// throws the fault of a dead device, with the port it came from in active. Both ports are taken
// before the flashes, which hold the thread, so that what one port received meanwhile does not
// go in ahead of what the other received before it.
void takeIncoming(bool flash, MSComm*& active) {
    std::vector<modMonitorCalls::Intake> intakes;
    active = MSComm1;
    if (MSComm1->PortOpen())
        intakes.push_back(take(*MSComm1, *MSComm2));
    try {
        active = MSComm2;
        if (MSComm2->PortOpen())
            intakes.push_back(take(*MSComm2, *MSComm1));
    } catch (const CommError&) {
        // What the main port gave before the pass-through port failed is kept all the same.
        record(intakes, flash);
        throw;
    }
    record(intakes, flash);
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
