#pragma once

// What the main window's menu items run besides the port procedures.
namespace modMenuCalls {

// The settings dialog, shown only while the main port is closed.
void ShowSettings();
void ShowCharts();
void ShowAbout();

} // namespace modMenuCalls
