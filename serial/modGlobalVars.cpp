/*
 * Keeps one receive log per port, each created when first requested.
 */
#include "serial/modGlobalVars.h"

namespace modGlobalVars {

ReceiveLog& MainPortLog() {
    static ReceiveLog log;
    return log;
}

ReceiveLog& PassPortLog() {
    static ReceiveLog log;
    return log;
}

} // namespace modGlobalVars
