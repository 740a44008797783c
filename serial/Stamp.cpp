/*
 * Reads the wall clock and then the monotonic clock, each cut down to whole microseconds.
 */
#include "serial/Stamp.h"

#include <time.h>

namespace {

qint64 microseconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

} // namespace

Stamp Stamp::now() {
    return {microseconds(CLOCK_REALTIME), microseconds(CLOCK_MONOTONIC)};
}
