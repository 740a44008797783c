#pragma once

#include "serial/MSComm.h"

// The control lines of both ports as the Line Signals window and the command line drive them:
// DTR and RTS, their pulses, BREAK, the choice at open and the breakout box. A refusal is said
// in a "Comm Error" box.
namespace modLineCalls {

constexpr int DefaultPulseMs = 100;
constexpr int DefaultBreakMs = 250;

void SetDtr(MSComm& port, bool on);
void SetRts(MSComm& port, bool on);
void PulseDtr(MSComm& port, int ms);
void PulseRts(MSComm& port, int ms);
// Holds the line in space for ms, or with 0 until EndBreak.
void SendBreak(MSComm& port, int ms);
void EndBreak(MSComm& port);
// How the next open of the port sets DTR and RTS.
void SetLinesAtOpen(MSComm& port, const LinesAtOpen& lines);
// Both ports act as a breakout box from their next open.
void SetBreakout(bool on);

// Why RTS cannot be switched by hand on the port now, or empty.
[[nodiscard]] QString RtsLocked(const MSComm& port);

} // namespace modLineCalls
