#pragma once

#include "serial/SerialLink.h"

#include <functional>
#include <memory>

class DriverQueue;
class ModemControl;

using LinkMaker = std::function<std::unique_ptr<SerialLink>(const LinkName&, LinkEvents)>;

// What the tests may replace in the links the factory makes.
struct LinkOptions {
    // The local device's driver-queue query; empty for the driver's own.
    std::shared_ptr<DriverQueue> driverQueue;
    // The local device's modem-line ioctls; empty for the driver's own.
    std::shared_ptr<ModemControl> modemControl;
    // Makes every link in place of the factory's own kinds; empty for those.
    LinkMaker make;
};

// The one place that turns a device name into a link: rfc2217://HOST:PORT (Telnet Com Port
// Control), socket://HOST:PORT (raw TCP), or else a local device path. I/O thread (a link lives
// in the thread that made it); blocks for a stat. Throws CommError for a malformed URL or a
// path that leads to no serial device.
[[nodiscard]] std::unique_ptr<SerialLink> makeLink(const LinkName& name, LinkEvents events,
                                                   const LinkOptions& options);
