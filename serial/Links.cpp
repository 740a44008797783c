/*
 * Picks the kind of link by trial: a maker given in the options comes first, then a path that
 * parses as a remote address, and whatever is left goes to the local device.
 */
#include "serial/Links.h"

#include "serial/RemoteLink.h"
#include "serial/TtyLink.h"

std::unique_ptr<SerialLink> makeLink(const LinkName& name, LinkEvents events,
                                     const LinkOptions& options) {
    if (options.make)
        return options.make(name, std::move(events));
    if (const std::optional<RemoteAddress> remote = parseRemoteAddress(name.path))
        return std::make_unique<RemoteLink>(name, *remote, std::move(events));
    return TtyLink::create(name, std::move(events),
                           options.driverQueue ? options.driverQueue : systemDriverQueue(),
                           options.modemControl ? options.modemControl : systemModemControl());
}
