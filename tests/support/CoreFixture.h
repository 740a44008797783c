#pragma once

#include "support/FakeFrontend.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"
#include "serial/modTimerCalls.h"

#include <QByteArray>
#include <QElapsedTimer>

// Fresh core state for one test: two serial controls, the recording front end, empty logs,
// and every port number mapped to a path that does not exist, so that no test ever reaches
// a real serial device.
struct CoreFixture {
    FakeFrontend ui;
    MSComm comm1;
    MSComm comm2;

    CoreFixture() {
        for (int n = 1; n <= 6; ++n)
            mapPort(n, QStringLiteral("/nonexistent/quillon-com%1").arg(n));
        modGlobalVars::Ui = &ui;
        modGlobalVars::MSComm1 = &comm1;
        modGlobalVars::MSComm2 = &comm2;
        modGlobalVars::PortConfiguration = {};
        modGlobalVars::StringToSend.clear();
        modGlobalVars::PortStateText.clear();
        modGlobalVars::FlowControlText.clear();
        modGlobalVars::PassThruText.clear();
        modGlobalVars::MainPortLog().clear();
        modGlobalVars::PassPortLog().clear();
        modMonitorCalls::Reset();
        modTimerCalls::Tracking = {};
    }
    ~CoreFixture() {
        (void)comm1.close();
        (void)comm2.close();
        modGlobalVars::Ui = nullptr;
        modGlobalVars::MSComm1 = nullptr;
        modGlobalVars::MSComm2 = nullptr;
    }
    CoreFixture(const CoreFixture&) = delete;
    CoreFixture& operator=(const CoreFixture&) = delete;
};

// A core at its start-up configuration whose COM1 and COM2 are pseudo-terminals; the test
// holds their far ends.
struct LinkFixture : CoreFixture {
    PtyPair mainDevice;
    PtyPair passDevice;

    LinkFixture() {
        mapPort(1, mainDevice.slavePath());
        mapPort(2, passDevice.slavePath());
        modCommPortCalls::SetDefaultPortConfiguration();
    }
    ~LinkFixture() {
        // The ports close before their far ends go away.
        (void)comm1.close();
        (void)comm2.close();
    }
};

// The relay passes bytes on as they are read, and the logs take them at the next tick: ticks
// until the main and the pass-through log hold this many bytes, or five seconds passed.
inline void pollUntilLogged(qsizetype main, qsizetype pass) {
    QElapsedTimer clock;
    clock.start();
    while ((modGlobalVars::MainPortLog().size() < main ||
            modGlobalVars::PassPortLog().size() < pass) &&
           clock.elapsed() < 5000)
        modTimerCalls::PollIncomingData();
}
