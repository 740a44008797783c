#pragma once

#include "serial/Frontend.h"
#include "serial/MSComm.h"
#include "serial/ReceiveLog.h"

#include <QByteArray>
#include <QString>

// The six texts of the current port configuration.
struct PortConfigurationRecord {
    QString PortNum;
    QString BaudRate;
    QString Parity;
    QString DataBits;
    QString StopBits;
    QString ReplicatePortNum;

    // Baud rate, parity, data bits and stop bits joined by commas: "9600,N,8,1".
    [[nodiscard]] QString settingsText() const {
        return BaudRate + u',' + Parity + u',' + DataBits + u',' + StopBits;
    }
};

// The state that lives for the whole run. The main window plugs in its two serial controls
// and itself as the front end when it loads; tests plug in their own.
namespace modGlobalVars {
inline PortConfigurationRecord PortConfiguration;
inline QByteArray StringToSend;

inline MSComm* MSComm1 = nullptr;
inline MSComm* MSComm2 = nullptr;
inline Frontend* Ui = nullptr;

// The three pieces of the status line; each keeps its text until a refresh can tell anew.
inline QString PortStateText;
inline QString FlowControlText;
inline QString PassThruText;

// What each port received: the main port's log behind txtReceiveData and txtHexReceive,
// the pass-through port's behind txtPassthruRx and txtPassHexRx.
ReceiveLog& MainPortLog();
ReceiveLog& PassPortLog();
} // namespace modGlobalVars
