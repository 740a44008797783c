#pragma once

#include <QtGlobal>

// When a chunk of bytes was read or written: wall-clock time for showing it, monotonic time for
// measuring gaps (which a clock step must not bend), both in microseconds.
struct Stamp {
    qint64 wallUs = 0;
    qint64 monoUs = 0;

    [[nodiscard]] static Stamp now();
};
