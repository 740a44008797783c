#pragma once

#include <sys/types.h>

// An I/O thread keeps a relayed frame whole only when it runs within a fraction of a
// millisecond of each byte; on a busy machine an ordinary thread can wait a time slice of
// several. Where the system permits it (CAP_SYS_NICE, or an RLIMIT_RTPRIO the administrator
// granted), such a thread runs round-robin real-time. A thread that then keeps the processor for
// longer than a line at any baud rate would (a flood from a pseudo-terminal or the network)
// falls back to ordinary scheduling, so that it cannot starve the window.
namespace RealtimeIo {

// The real-time priority asked for, below what audio servers take.
inline constexpr int priority = 5;
// Processor time a real-time thread may take without sleeping before it falls back.
inline constexpr long budgetUs = 100000;

// Calling thread: asks for real-time scheduling; whether it was granted.
bool request();
// Calling thread: ordinary scheduling again, before the thread ends.
void release();
// The calling thread runs real-time now.
[[nodiscard]] bool active();
// How many times a thread has fallen back for keeping the processor too long.
[[nodiscard]] int fallbacks();

} // namespace RealtimeIo
