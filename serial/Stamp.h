#pragma once

#include <QtGlobal>

// When a chunk of bytes was read or written: wall-clock time for showing it, monotonic time for
// measuring gaps (which a clock step must not bend), both in microseconds.
struct Stamp {
    qint64 wallUs = 0;
    qint64 monoUs = 0;

    [[nodiscard]] static Stamp now();
};

// One read of a port's link: how many bytes it gave and when the I/O thread read them.
struct ReadStamp {
    qsizetype size = 0;
    Stamp stamp;
};
