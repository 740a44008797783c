/*
 * Works the DTR, RTS and break lines of the port it is given and turns a CommError into a message
 * box. Of these calls only the break ones are reported to the monitor, and only after the port
 * took them. The settings for lines at open and for the breakout go straight to the controls,
 * without that error handling.
 */
#include "serial/modLineCalls.h"

#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

using namespace modGlobalVars;

namespace modLineCalls {

namespace {

// Runs a call on the port and says in a box why it failed.
template <class Call> bool reported(Call call) {
    try {
        call();
        return true;
    } catch (const CommError& error) {
        Ui->messageBox(error.reason(), QStringLiteral("Comm Error"));
        return false;
    }
}

} // namespace

void SetDtr(MSComm& port, bool on) {
    (void)reported([&] { port.setDtr(on); });
}

void SetRts(MSComm& port, bool on) {
    (void)reported([&] { port.setRts(on); });
}

void PulseDtr(MSComm& port, int ms) {
    (void)reported([&] { port.pulseDtr(ms); });
}

void PulseRts(MSComm& port, int ms) {
    (void)reported([&] { port.pulseRts(ms); });
}

void SendBreak(MSComm& port, int ms) {
    // An ms of 250 is logged as "BREAK sent for 250 ms", while 0 or less is logged as held, to be
    // ended by EndBreak.
    if (reported([&] { port.sendBreak(ms); }))
        modMonitorCalls::LineAction(port, ms > 0 ? QStringLiteral("BREAK sent for %1 ms").arg(ms)
                                                 : QStringLiteral("BREAK held"));
}

void EndBreak(MSComm& port) {
    if (reported([&] { port.endBreak(); }))
        modMonitorCalls::LineAction(port, QStringLiteral("BREAK released"));
}

void SetLinesAtOpen(MSComm& port, const LinesAtOpen& lines) {
    port.setLinesAtOpen(lines);
}

void SetBreakout(bool on) {
    MSComm1->setBreakout(on);
    MSComm2->setBreakout(on);
}

QString RtsLocked(const MSComm& port) {
    const int handshaking = port.Handshaking();
    // Modes 2 and 3 are the two that include RTS/CTS; for others the empty text means RTS is not
    // locked.
    if (handshaking == 2 || handshaking == 3)
        return QStringLiteral("RTS follows the RTS/CTS flow control");
    return {};
}

} // namespace modLineCalls
