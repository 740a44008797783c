#pragma once

// The status line and the end of the program.
namespace modCoreCalls {

void UpdateStatusBar();
void ShutDownProgram();

} // namespace modCoreCalls
