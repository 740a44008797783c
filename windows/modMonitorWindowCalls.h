#pragma once

class QWidget;

// The line monitor window's procedures.
namespace modMonitorWindowCalls {

// Shows the monitor, creating it on first use.
void ShowMonitor();
// Asks for a file and starts capturing into it.
void ChooseCapture(QWidget& parent);
void StopCapture();

} // namespace modMonitorWindowCalls
