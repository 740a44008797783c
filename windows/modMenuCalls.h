#pragma once

#include <QString>

// What the main window's menu items run besides the port procedures.
namespace modMenuCalls {

// The settings dialog, shown only while the main port is closed.
void ShowSettings();
void ShowCharts();
void ShowAbout();

// Save As of each receive log, from the File menu.
void SaveReceiveData();
void SaveHexReceiveData();
void SavePassthruData();
void SavePassHexData();
// Find in the logs: the log of the box the user was in last comes first.
void ShowFind();

// What each port's log files are named after: "COM1", and "passthru" while there is none.
[[nodiscard]] QString MainPortName();
[[nodiscard]] QString PassPortName();

} // namespace modMenuCalls
