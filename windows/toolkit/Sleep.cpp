/*
 * Passes each wait to the handler, or to QThread::msleep when none is set.
 */
#include "windows/toolkit/Sleep.h"

#include <QThread>

namespace Sleep {

namespace {
Handler& handler() {
    static Handler current;
    return current;
}
} // namespace

void sleep(unsigned long milliseconds) {
    if (handler())
        handler()(milliseconds);
    else
        QThread::msleep(milliseconds);
}

// An empty replacement brings the real wait back.
void setHandler(Handler replacement) { handler() = std::move(replacement); }

} // namespace Sleep
