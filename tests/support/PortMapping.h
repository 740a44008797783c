#pragma once

#include "support/PtyPair.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// Points QUILLON_COM<n> at a device path.
inline void mapPort(int n, const QString& path) {
    qputenv(QStringLiteral("QUILLON_COM%1").arg(n).toLatin1().constData(), path.toLocal8Bit());
}

// Every port number on a path that does not exist, so that no test reaches a real serial
// device, then COM 1 and COM 2 on two fresh pseudo-terminals whose far ends the test holds.
inline void mapDevices(std::unique_ptr<PtyPair>& main, std::unique_ptr<PtyPair>& pass) {
    for (int n = 1; n <= 6; ++n)
        mapPort(n, QStringLiteral("/nonexistent/quillon-com%1").arg(n));
    main = std::make_unique<PtyPair>();
    pass = std::make_unique<PtyPair>();
    mapPort(1, main->slavePath());
    mapPort(2, pass->slavePath());
}
