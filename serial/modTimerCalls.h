#pragma once

// The work of the main window's two 1 ms timers.
namespace modTimerCalls {

void PollIncomingData();
// What the ports received since the last tick, into the logs and the monitor, without the
// flashes and without a word on a dead device: for the program's end.
void TakeRemainingData();
void TrackFormPositions();

// Where the main and pass-through windows stood at the end of the previous tick; unset
// values compare as 0.
struct TrackingState {
    float LastMainLeft = 0;
    float LastMainTop = 0;
    float LastPassLeft = 0;
    float LastPassTop = 0;
};
inline TrackingState Tracking;

} // namespace modTimerCalls
