#pragma once

#include "serial/Capture.h"
#include "serial/LinkHost.h"
#include "serial/MSComm.h"
#include "serial/MonitorLog.h"
#include "serial/MonitorText.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The line monitor's feed and its captures. The poll, Send and the opening and closing of the
// ports each call one procedure here with what they moved; this is the one place that stamps
// it.
namespace modMonitorCalls {

// The record of both ports, and how its stamps are shown (by the window and the text capture).
MonitorLog& LineMonitor();
inline MonitorText::StampForm ShownStampForm = MonitorText::StampForm::LocalTime;

// What the poll took from one port in a tick: its bytes (empty when it read none), the port
// the control relayed them to (none if it did not), what its lines did and what it wrote by
// itself (answers, repeats, file sends).
struct Intake {
    const MSComm* port = nullptr;
    QByteArray chunk;
    const MSComm* relayedTo = nullptr;
    std::vector<LineNews> lineNews;
    std::vector<OwnWrite> ownWrites;
};
// Records what the poll took from the ports in one tick in the order it came, read by read, so
// that a tick that took several frames of each port records them as the line carried them (an
// empty chunk only lets an idle record end). Returns, for each intake, where the monitor keeps
// its bytes, for the port's log to keep them too.
std::vector<std::vector<SharedBytes>> Took(const std::vector<Intake>& intakes);
// What Send wrote to a port.
void Sent(const MSComm& port, const QByteArray& bytes);
void Opened(const MSComm& port);
// Records the close of a port that was recorded open and is closed now; once no port is open,
// the command line's capture is complete.
void Closed(const MSComm& port);
void DeviceGone(const MSComm& port, const CommError& error);
// A BREAK the user sent or released on the port.
void LineAction(const MSComm& port, const QString& text);

// The capture the user started, if one runs.
[[nodiscard]] Capture* UserCapture();
// Starts a capture into path, its format by the extension; says in a box why it could not.
bool StartCapture(const QString& path);
void StopCapture();

// The capture asked for on the command line, started when the ports open. Returns why the name
// cannot be used (empty when it can).
[[nodiscard]] QString SetCommandLineCapture(const QString& path);
[[nodiscard]] Capture* CommandLineCapture();
// At the end of the program: every capture is finished, complete.
void EndCaptures();

// Forgets the ports and the captures and empties the monitor: a fresh start, for tests.
void Reset();

} // namespace modMonitorCalls
