#include "serial/modTimerCalls.h"

#include "serial/modCommPortCalls.h"
#include "serial/modCoreCalls.h"
#include "serial/modGlobalVars.h"

using namespace modGlobalVars;

namespace modTimerCalls {

namespace {

// A relay write to a port that is not open is skipped: the bytes are logged all the same.
bool relay(MSComm& to, const QByteArray& chunk) {
    if (!to.PortOpen())
        return false;
    to.setOutput(chunk);
    return !chunk.isEmpty();
}

QString role(const MSComm* port) {
    return port == MSComm1 ? QStringLiteral("main port") : QStringLiteral("pass-through port");
}

QString lost(const MSComm* port, qint64 bytes) {
    if (bytes == 0)
        return {};
    return QStringLiteral(" %1 byte(s) queued for the %2 COM %3 could not be sent.")
        .arg(bytes)
        .arg(role(port))
        .arg(port->CommPort());
}

// Closes the port; returns how many queued bytes could not be sent.
qint64 closeCounting(MSComm& port) {
    try {
        return port.close();
    } catch (const CommError&) {
        return 0;
    }
}

// Closes both ports as Close Port(s) does and says once what failed, so that a dead device
// is reported once rather than on every tick.
void reportFault(MSComm* failed, const CommError& error) {
    const qint64 unsentMain = closeCounting(*MSComm1);
    const qint64 unsentPass = closeCounting(*MSComm2);
    for (Led led : {Led::MainRx, Led::MainTx, Led::PassRx, Led::PassTx})
        Ui->setLedVisible(led, false);
    modCoreCalls::UpdateStatusBar();

    // The control's reason names the port, its device and the cause.
    QString detail = QStringLiteral("On the %1: %2").arg(role(failed), error.reason());
    detail += lost(MSComm1, unsentMain) + lost(MSComm2, unsentPass);
    Ui->messageBox(QStringLiteral("Both ports were closed."), QStringLiteral("Comm Error"), detail);
}

} // namespace

void PollIncomingData() {
    MSComm* active = MSComm1;
    try {
        if (MSComm1->PortOpen()) {
            const QByteArray chunk = MSComm1->Input();
            if (!chunk.isEmpty())
                modCommPortCalls::FlashMainPortRxLed();
            MainPortLog().append(chunk);
            if (PortConfiguration.ReplicatePortNum != u"0") {
                active = MSComm2;
                if (relay(*MSComm2, chunk))
                    modCommPortCalls::FlashPassPortTxLed();
            }
        }
        if (MSComm2->PortOpen()) {
            active = MSComm2;
            const QByteArray chunk = MSComm2->Input();
            if (!chunk.isEmpty())
                modCommPortCalls::FlashPassPortRxLed();
            PassPortLog().append(chunk);
            active = MSComm1;
            if (relay(*MSComm1, chunk))
                modCommPortCalls::FlashMainPortTxLed();
        }
    } catch (const CommError& error) {
        reportFault(active, error);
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
