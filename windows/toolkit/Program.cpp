/*
 * Ends the process through a replaceable handler, or by _exit when none is set.
 */
#include "windows/toolkit/Program.h"

#include <cstdio>
#include <unistd.h>

namespace Program {

namespace {
Handler& handler() {
    static Handler current;
    return current;
}
} // namespace

void end() {
    if (handler()) {
        handler()();
        return;
    }
    // _exit skips stdio's own flushing, so buffered output would be lost without this.
    std::fflush(nullptr);
    ::_exit(0);
}

void setHandler(Handler replacement) {
    handler() = std::move(replacement);
}

} // namespace Program
