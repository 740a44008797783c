#pragma once

// The Line Signals window's procedures.
namespace modLineWindowCalls {

// Shows the window, creating it on first use.
void ShowLineSignals();
// The at-open choices on screen onto the port (0 main, 1 pass-through).
void TakeLinesAtOpen(int port);

} // namespace modLineWindowCalls
