#pragma once

#include "serial/Capture.h"
#include "serial/LinkHost.h"
#include "serial/MSComm.h"
#include "serial/MonitorLog.h"
#include "serial/MonitorText.h"

#include <QByteArray>
#include <QString>

// The line monitor's feed and its captures. The poll, Send and the opening and closing of the
// ports each call one procedure here with what they moved; this is the one place that stamps
// it.
namespace modMonitorCalls {

// The record of both ports, and how its stamps are shown (by the window and the text capture).
MonitorLog& LineMonitor();
inline MonitorText::StampForm ShownStampForm = MonitorText::StampForm::LocalTime;

// What the poll took from a port (an empty chunk only lets an idle record end); returns where
// the monitor keeps its bytes, for the port's log to keep them too.
std::vector<SharedBytes> Received(const MSComm& port, const QByteArray& chunk);
// What Send wrote to a port.
void Sent(const MSComm& port, const QByteArray& bytes);
// What the relay wrote to a port, as it was read from the other.
void Relayed(const MSComm& to, const MSComm& from, const QByteArray& bytes);
// What the port wrote by itself (answers, repeats, file sends); true when there was any.
bool OwnWrites(const MSComm& port, const std::vector<OwnWrite>& writes);
void Opened(const MSComm& port);
// Records the close of a port that was recorded open and is closed now; once no port is open,
// the command line's capture is complete.
void Closed(const MSComm& port);
void DeviceGone(const MSComm& port, const CommError& error);
// What the port's lines did, as the poll took it from the port.
void LineChanges(const MSComm& port, const std::vector<LineNews>& news);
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
