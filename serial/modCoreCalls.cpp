/*
 * Composes the status line with its tooltip, and ends the program in a fixed order. Both jobs work
 * on the controls, configuration record and front end shared through modGlobalVars, so those
 * pointers must be set before either is called. Shutdown stops reading, takes the remaining data,
 * closes both ports, ends the captures and only then hides the forms and ends the front end.
 */
#include "serial/modCoreCalls.h"

#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"
#include "serial/modTimerCalls.h"

using namespace modGlobalVars;

namespace modCoreCalls {

namespace {

QString deviceLine(const QString& role, MSComm& port) {
    const QString device = port.devicePath();
    return QStringLiteral("%1: COM%2 = %3")
        .arg(role)
        .arg(port.CommPort())
        .arg(device.isEmpty() ? QStringLiteral("no device") : device);
}

} // namespace

void UpdateStatusBar() {
    PortStateText =
        MSComm1->PortOpen() ? QStringLiteral("Port Opened") : QStringLiteral("Port Closed");

    // A value outside 0 to 3 leaves the earlier flow control text standing.
    switch (MSComm1->Handshaking()) {
    case 0:
        FlowControlText = QStringLiteral("No Flow Control");
        break;
    case 1:
        FlowControlText = QStringLiteral("XON/XOFF");
        break;
    case 2:
        FlowControlText = QStringLiteral("RTS/CTS");
        break;
    case 3:
        FlowControlText = QStringLiteral("RTS/CTS & XON/XOFF");
        break;
    default:
        break;
    }

    // A text other than "0" to "6", such as "12" or an empty one, matches neither branch, so
    // PassThruText stays as it was.
    const QString& pass = PortConfiguration.ReplicatePortNum;
    if (pass == u"0")
        PassThruText = QStringLiteral("Pass: Off");
    else if (pass.size() == 1 && pass[0] >= u'1' && pass[0] <= u'6')
        PassThruText = QStringLiteral("Pass: COM") + pass;

    const PortConfigurationRecord& c = PortConfiguration;
    // Tabs part the three pieces, for example "COM3:9600,N,8,1    No Flow Control", then "Port
    // Closed", then "Pass: Off".
    Ui->setStatusText(QStringLiteral("COM") + c.PortNum + u':' + c.settingsText() +
                      QStringLiteral("    ") + FlowControlText + u'\t' + PortStateText + u'\t' +
                      PassThruText);

    QString tip = deviceLine(QStringLiteral("Main port"), *MSComm1);
    tip += u'\n';
    tip += pass == u"0" ? QStringLiteral("Pass-through port: off")
                        : deviceLine(QStringLiteral("Pass-through port"), *MSComm2);
    Ui->setStatusToolTip(tip);
}

void ShutDownProgram() {
    // The relay passed on what came since the last tick as it came; the monitor and its
    // captures take it too before the ports close.
    for (MSComm* port : {MSComm1, MSComm2})
        if (port->PortOpen())
            port->stopReading();
    modTimerCalls::TakeRemainingData();
    // Whatever could not be sent is given up: the program must end whatever fails.
    for (MSComm* port : {MSComm1, MSComm2}) {
        // The try sits inside the loop so that a failure on the first port still lets the second
        // be closed; Closed runs for each port either way.
        try {
            (void)port->close();
        } catch (const CommError&) {
        }
        modMonitorCalls::Closed(*port);
    }
    modMonitorCalls::EndCaptures();
    Ui->hideForm(Form::Options);
    Ui->hideForm(Form::HexQuickKeys);
    Ui->hideForm(Form::PassThruRx);
    Ui->hideForm(Form::HexRx);
    Ui->endProgram();
}

} // namespace modCoreCalls
