/*
 * Checks that choices made in the port settings dialog reach the global port record, both comm
 * controls and the status line as one consistent set. The usual path is to put a DialogSelection
 * into the fixture's ui, call ApplyPortSettings and read the results back from PortConfiguration,
 * MSComm1, MSComm2 and the ui. The record is global, so init builds a new fixture and loads the
 * defaults before a test starts. One test opens the ports, on pseudo-terminals, to show that the
 * settings are locked until ClosePorts has run.
 */
#include "support/CoreFixture.h"
#include "support/PtyPair.h"

#include "serial/modCommPortCalls.h"
#include "serial/modCoreCalls.h"
#include "serial/modGlobalVars.h"

#include <QTest>

#include <memory>

using namespace modGlobalVars;

// addColumn and QFETCH store and fetch column values through QMetaType, so the type is declared to
// it here, outside any class or namespace.
Q_DECLARE_METATYPE(DialogSelection)

class tst_PortConfiguration : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row, so a row starts
    // from the default record and not from the values applied by the previous row.
    void init() {
        m_core = std::make_unique<CoreFixture>();
        modCommPortCalls::SetDefaultPortConfiguration();
    }
    // Runs even when a failed check has left the test early, so the fixture is destroyed before
    // the next init builds another.
    void cleanup() { m_core.reset(); }

    void defaultsAfterStart() {
        m_core->ui.selection = {0, 5, 1, 0, 0, 0, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCoreCalls::UpdateStatusBar();

        QCOMPARE(m_core->ui.statusText,
                 QStringLiteral("COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off"));
        QVERIFY(!m_core->ui.viewPassthruEnabled);
        // Pass-through is off, yet MSComm2 still gets a full configuration with port number 1.
        // What tells that it is off is ReplicatePortNum "0", not the port number of the control.
        for (MSComm* port : {MSComm1, MSComm2}) {
            QCOMPARE(port->CommPort(), 1);
            QCOMPARE(port->Settings(), QStringLiteral("9600,N,8,1"));
            QCOMPARE(port->Handshaking(), 0);
        }
        QCOMPARE(PortConfiguration.settingsText(), QStringLiteral("9600,N,8,1"));
        QCOMPARE(PortConfiguration.ReplicatePortNum, QStringLiteral("0"));
    }

    // A selection holds main port, baud rate, data bits, parity, stop bits, pass port, RTS/CTS and
    // XON/XOFF, in that order. The main port counts from zero, while the pass port is the COM
    // number itself, with 0 for none. {2, 6, 0, 2, 1, 2, 1, 1} reads COM3, 19200, 7 data bits,
    // even parity, 2 stop bits, pass to COM2. XON/XOFF adds 1 to the handshaking value and RTS/CTS
    // adds 2, which gives 3.
    void applySelection_data() {
        QTest::addColumn<DialogSelection>("selection");
        QTest::addColumn<int>("mainPort");
        QTest::addColumn<int>("passPort");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("handshaking");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("viewPassthru");

        QTest::newRow("COM3 19200 E 7 2, both flows, replicate COM2")
            << DialogSelection{2, 6, 0, 2, 1, 2, 1, 1} << 3 << 2 << "19200,E,7,2" << 3
            << "COM3:19200,E,7,2    RTS/CTS & XON/XOFF\tPort Closed\tPass: COM2" << true;
        QTest::newRow("XON/XOFF only")
            << DialogSelection{0, 5, 1, 0, 0, 0, 0, 1} << 1 << 1 << "9600,N,8,1" << 1
            << "COM1:9600,N,8,1    XON/XOFF\tPort Closed\tPass: Off" << false;
        QTest::newRow("RTS/CTS only")
            << DialogSelection{5, 9, 1, 1, 0, 6, 1, 0} << 6 << 6 << "115200,O,8,1" << 2
            << "COM6:115200,O,8,1    RTS/CTS\tPort Closed\tPass: COM6" << true;
        // Main index 3 and pass value 4 both mean COM4, because the two groups count differently.
        QTest::newRow("lowest baud, pass equal to main is accepted")
            << DialogSelection{3, 0, 0, 1, 1, 4, 0, 0} << 4 << 4 << "300,O,7,2" << 0
            << "COM4:300,O,7,2    No Flow Control\tPort Closed\tPass: COM4" << true;
        // An empty group takes its default: index 0 for the port, 5 for the baud rate, 1 for the
        // data bits and 0 for the rest.
        QTest::newRow("nothing selected: every group falls back")
            << DialogSelection{{}, {}, {}, {}, {}, {}, 0, 0} << 1 << 1 << "9600,N,8,1" << 0
            << "COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off" << false;
    }
    // Both controls must end with the same settings and handshaking; the port number is the one
    // value that may differ between them.
    void applySelection() {
        QFETCH(DialogSelection, selection);
        QFETCH(int, mainPort);
        QFETCH(int, passPort);
        QFETCH(QString, settings);
        QFETCH(int, handshaking);
        QFETCH(QString, status);
        QFETCH(bool, viewPassthru);

        m_core->ui.selection = selection;
        modCommPortCalls::ApplyPortSettings();

        QCOMPARE(MSComm1->CommPort(), mainPort);
        QCOMPARE(MSComm2->CommPort(), passPort);
        QCOMPARE(MSComm1->Settings(), settings);
        QCOMPARE(MSComm2->Settings(), settings);
        QCOMPARE(MSComm1->Handshaking(), handshaking);
        QCOMPARE(MSComm2->Handshaking(), handshaking);
        QCOMPARE(m_core->ui.statusText, status);
        QCOMPARE(m_core->ui.viewPassthruEnabled, viewPassthru);
    }

    // A group without a choice is filled in on the dialog too, so what it shows matches what was
    // applied. The chosen 7 (38400) and 1 (odd parity) must survive that.
    void fallbackSelectsItsOption() {
        m_core->ui.selection = {{}, 7, {}, 1, {}, {}, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        QCOMPARE(m_core->ui.selection, (DialogSelection{0, 7, 1, 1, 0, 0, 0, 0}));
        QCOMPARE(m_core->ui.statusText,
                 QStringLiteral("COM1:38400,O,8,1    No Flow Control\tPort Closed\tPass: Off"));

        // The selection is complete by now, so applying it again must not write to the controls.
        const int writes = m_core->ui.selectionWrites;
        modCommPortCalls::ApplyPortSettings();
        QCOMPARE(m_core->ui.selectionWrites, writes);
    }

    void greyedCheckBoxLeavesHandshaking() {
        m_core->ui.selection = {0, 5, 1, 0, 0, 0, 1, 1};
        modCommPortCalls::ApplyPortSettings();
        // The value 2 is neither off (0) nor on (1), so this group has no say and the 3 set by the
        // first call must stay.
        m_core->ui.selection.softwareFlowControl = 2;
        modCommPortCalls::ApplyPortSettings();
        QCOMPARE(MSComm1->Handshaking(), 3);
        QVERIFY(m_core->ui.statusText.contains(QStringLiteral("RTS/CTS & XON/XOFF")));
    }

    void doNotReplicateDisablesButKeepsPort1() {
        m_core->ui.selection = {0, 5, 1, 0, 0, 3, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        QVERIFY(m_core->ui.viewPassthruEnabled);
        // Going from COM3 to none must also move MSComm2 back to port 1 and not leave it on 3.
        m_core->ui.selection.replicatePortNum = 0;
        modCommPortCalls::ApplyPortSettings();
        QCOMPARE(MSComm2->CommPort(), 1);
        QCOMPARE(PortConfiguration.ReplicatePortNum, QStringLiteral("0"));
        QVERIFY(!m_core->ui.viewPassthruEnabled);
        QVERIFY(m_core->ui.statusText.endsWith(QStringLiteral("\tPass: Off")));
    }

    // While the ports are open every choice is refused with the settings item's message, and
    // neither the record, the controls nor the status line change.
    void applyWhileOpenIsRefused_data() {
        // The ports are opened with {0, 5, 1, 0, 0, 2, 0, 0}. The first three rows change one
        // group of it, the fourth sets both flow controls, and the last one shows that the refusal
        // comes before empty groups are filled in.
        QTest::addColumn<DialogSelection>("selection");
        QTest::newRow("main port") << DialogSelection{3, 5, 1, 0, 0, 2, 0, 0};
        QTest::newRow("baud rate") << DialogSelection{0, 9, 1, 0, 0, 2, 0, 0};
        QTest::newRow("do not replicate") << DialogSelection{0, 5, 1, 0, 0, 0, 0, 0};
        QTest::newRow("flow control") << DialogSelection{0, 5, 1, 0, 0, 2, 1, 1};
        QTest::newRow("nothing selected") << DialogSelection{{}, {}, {}, {}, {}, {}, 0, 0};
    }
    void applyWhileOpenIsRefused() {
        QFETCH(DialogSelection, selection);
        PtyPair device;
        PtyPair passDevice;
        // Pseudo-terminals let OpenPorts succeed without serial hardware. Both pairs must live
        // until ClosePorts.
        mapPort(1, device.slavePath());
        mapPort(2, passDevice.slavePath());
        m_core->ui.selection = {0, 5, 1, 0, 0, 2, 0, 0};
        QVERIFY(modCommPortCalls::ApplyPortSettings());
        modCommPortCalls::OpenPorts();
        QVERIFY(MSComm1->PortOpen() && MSComm2->PortOpen());
        // A copy, not a reference, since it has to keep the old values if the call below changes
        // the record.
        const PortConfigurationRecord before = PortConfiguration;
        const QString status = m_core->ui.statusText;
        const int statusSets = m_core->ui.statusTextSets;

        m_core->ui.selection = selection;
        QVERIFY(!modCommPortCalls::ApplyPortSettings());
        QCOMPARE(m_core->ui.messages.size(), std::size_t(1));
        QCOMPARE(m_core->ui.messages.front().text,
                 QStringLiteral("You currently have the Port Opened!  You must close the port "
                                "before changing the configuration."));
        QCOMPARE(m_core->ui.messages.front().title, QStringLiteral("Port Is Currently Opened..."));
        QCOMPARE(m_core->ui.selection, selection);
        QCOMPARE(PortConfiguration.settingsText(), before.settingsText());
        QCOMPARE(PortConfiguration.PortNum, before.PortNum);
        QCOMPARE(PortConfiguration.ReplicatePortNum, before.ReplicatePortNum);
        QCOMPARE(MSComm1->CommPort(), 1);
        QCOMPARE(MSComm2->CommPort(), 2);
        QCOMPARE(MSComm1->Settings(), QStringLiteral("9600,N,8,1"));
        QCOMPARE(MSComm1->Handshaking(), 0);
        QCOMPARE(m_core->ui.statusText, status);
        // The counter catches a status line that was written again with the same text, which
        // comparing the texts would miss.
        QCOMPARE(m_core->ui.statusTextSets, statusSets);
        modCommPortCalls::ClosePorts();
        // The refused selection is still in the dialog and is accepted once the ports are closed,
        // so the open ports were the reason for the refusal.
        QVERIFY(modCommPortCalls::ApplyPortSettings());
    }

    // Status texts that cannot be told anew keep what they said before.
    void statusPiecesKeepTheirTextOnUnknownValues() {
        modCoreCalls::UpdateStatusBar();
        // The pass ports run from 1 to 6, so 7 has no text of its own and "Pass: Off" from the
        // first update has to remain.
        PortConfiguration.ReplicatePortNum = QStringLiteral("7");
        modCoreCalls::UpdateStatusBar();
        QVERIFY(m_core->ui.statusText.endsWith(QStringLiteral("\tPass: Off")));
        QCOMPARE(PassThruText, QStringLiteral("Pass: Off"));
    }

    void statusToolTipNamesTheDevices() {
        // Only port 2 is mapped here; the path expected for COM1 must already be in place. No port
        // is opened, so neither device needs to exist.
        mapPort(2, QStringLiteral("/dev/quillon-test-pass"));
        m_core->ui.selection = {0, 5, 1, 0, 0, 2, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        QVERIFY2(m_core->ui.statusToolTip.contains(QStringLiteral("/nonexistent/quillon-com1")),
                 qPrintable(m_core->ui.statusToolTip));
        QVERIFY(m_core->ui.statusToolTip.contains(QStringLiteral("/dev/quillon-test-pass")));
    }

private:
    // Null outside the span from init to cleanup. Qt Test calls the _data functions before init,
    // so they must not use it.
    std::unique_ptr<CoreFixture> m_core;
};

QTEST_GUILESS_MAIN(tst_PortConfiguration)
#include "tst_portconfiguration.moc"
