/*
 * Drives opening, closing and shutdown of a main serial port and an optional pass-through port
 * against pseudo-terminal devices, and checks what the user would see: port state, LEDs, status
 * line and message boxes. Each test gets a fresh core with a fake front end, applies a selection,
 * then opens or closes the ports. The selection has to be applied first, because applying is
 * refused while the main port is open. Some tests stall the main port with XOFF so that bytes stay
 * queued, and one closes the ports in the middle of a flood and compares logs and relayed bytes
 * with what was sent.
 */
#include "support/CoreFixture.h"
#include "support/FarEnd.h"
#include "support/PtyPair.h"

#include "serial/modCommPortCalls.h"
#include "serial/modCoreCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace modGlobalVars;

namespace {

// The status line has three fields separated by tabs: the settings, the port's state and the
// pass-through port. Both constants end with the second tab, so that a row can append the third
// field, as in Opened + "Pass: COM2".
const QString Opened = QStringLiteral("COM1:9600,N,8,1    No Flow Control\tPort Opened\t");
const QString Closed = QStringLiteral("COM1:9600,N,8,1    No Flow Control\tPort Closed\t");

// The flashes repaint a thousand times a tick; a flood only needs them counted.
class QuietFrontend : public FakeFrontend {
public:
    // Both overrides swallow the call before FakeFrontend sees it. Messages are not overridden, so
    // the flood test can still look for error boxes in ui.messages.
    void setLedColor(Led, quint32) override {}
    void refreshLed(Led) override {}
};

} // namespace

class tst_OpenClose : public QObject {
    Q_OBJECT

private slots:
    // If a check fails here, Qt Test skips the test function, so the tests can rely on both
    // devices. A test that selects nothing itself runs with COM1 and no pass-through.
    void init() {
        m_core = std::make_unique<LinkFixture>();
        QVERIFY(m_core->mainDevice.isValid() && m_core->passDevice.isValid());
        select(0);
    }
    void cleanup() { m_core.reset(); }

    // Each row: the pass-through option, whether a first Open Port(s) ran before, and what
    // the link shows after Open Port(s).
    void openPorts_data() {
        // The two port columns count differently: mainPort 3 is COM4, because that option starts
        // at 0 for COM1, while replicate 3 is COM3 and replicate 0 means off.
        QTest::addColumn<int>("mainPort");
        QTest::addColumn<int>("replicate");
        QTest::addColumn<bool>("alreadyOpen");
        QTest::addColumn<bool>("mainOpen");
        QTest::addColumn<bool>("passOpen");
        QTest::addColumn<QString>("leds");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("errorShown");

        QTest::newRow("closed, no pass-through")
            << 0 << 0 << false << true << false << "TR--" << Opened + "Pass: Off" << false;
        QTest::newRow("closed, pass-through opens")
            << 0 << 2 << false << true << true << "TRTR" << Opened + "Pass: COM2" << false;
        QTest::newRow("closed, main port missing")
            << 3 << 0 << false << false << false << "----"
            << "COM4:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off" << true;
        // Both ports end up closed, yet the main port's LEDs are expected to stay visible: the
        // failed open does not hide them, only a later ClosePorts does.
        QTest::newRow("closed, pass-through missing")
            << 0 << 3 << false << false << false << "TR--" << Closed + "Pass: COM3" << true;
        QTest::newRow("closed, pass-through is the main port")
            << 0 << 1 << false << false << false << "TR--" << Closed + "Pass: COM1" << true;
        // Opening ports that are already open is no error: state, LEDs and status stay as the
        // first call left them, and no box appears.
        QTest::newRow("main open, opened again")
            << 0 << 0 << true << true << false << "TR--" << Opened + "Pass: Off" << false;
        QTest::newRow("both open, opened again")
            << 0 << 2 << true << true << true << "TRTR" << Opened + "Pass: COM2" << false;
    }
    void openPorts() {
        QFETCH(int, mainPort);
        QFETCH(int, replicate);
        QFETCH(bool, alreadyOpen);
        QFETCH(bool, mainOpen);
        QFETCH(bool, passOpen);
        QFETCH(QString, leds);
        QFETCH(QString, status);
        QFETCH(bool, errorShown);

        select(replicate, mainPort);
        // The first call has to succeed without a box, or the box count below would mix the
        // results of two calls.
        if (alreadyOpen) {
            modCommPortCalls::OpenPorts();
            QVERIFY(m_core->ui.messages.empty());
        }
        modCommPortCalls::OpenPorts();

        QCOMPARE(MSComm1->PortOpen(), mainOpen);
        QCOMPARE(MSComm2->PortOpen(), passOpen);
        QCOMPARE(ledPattern(), leds);
        QCOMPARE(m_core->ui.statusText, status);
        QCOMPARE(m_core->ui.messages.size(), errorShown ? 1u : 0u);
        if (errorShown) {
            const FakeFrontend::Message& box = m_core->ui.messages.front();
            QCOMPARE(box.text, QStringLiteral("Error Opening the Port!"));
            QCOMPARE(box.title, QStringLiteral("Comm Error"));
            QVERIFY2(!box.informative.isEmpty(), "the box says why");
        }
    }

    // The box comes only after both ports are closed again, and the status follows it.
    void openErrorClosesBeforeTheBox() {
        // Pass-through on COM1 collides with the main port, which makes the open fail although
        // both devices are present.
        select(1);
        // Starts as true so that the test also fails when no box is shown and the hook never runs.
        bool openWhileShown = true;
        m_core->ui.onMessage = [&](const FakeFrontend::Message&) {
            // The ports are sampled while the box is up. Checking them after OpenPorts returns
            // would not show whether they were closed before or after it.
            openWhileShown = MSComm1->PortOpen() || MSComm2->PortOpen();
        };
        modCommPortCalls::OpenPorts();
        QVERIFY(!openWhileShown);
        QVERIFY2(m_core->ui.messages.front().informative.contains(QStringLiteral("COM 1")),
                 qPrintable(m_core->ui.messages.front().informative));
        const qsizetype box = m_core->ui.calls.indexOf(QStringLiteral("messageBox Comm Error"));
        // The status may be set more than once, so the last update is the one compared: the text
        // that remains must have been written after the box.
        QVERIFY(m_core->ui.calls.lastIndexOf(
                    QRegularExpression(QStringLiteral("setStatusText .*"))) > box);
    }

    void closePortsFromAnyState_data() {
        QTest::addColumn<int>("replicate");
        QTest::addColumn<bool>("openFirst");
        QTest::newRow("both closed") << 0 << false;
        QTest::newRow("main open") << 0 << true;
        QTest::newRow("both open") << 2 << true;
        // Here the ports are already closed but the main LEDs are still visible, so ClosePorts has
        // to clear the LEDs even when it finds no open port.
        QTest::newRow("after a failed pass-through open") << 3 << true;
    }
    void closePortsFromAnyState() {
        QFETCH(int, replicate);
        QFETCH(bool, openFirst);
        select(replicate);
        if (openFirst)
            modCommPortCalls::OpenPorts();
        // Counted after the open, because the row with replicate 3 has shown its error box by
        // then. The close must not add another.
        const std::size_t boxes = m_core->ui.messages.size();

        modCommPortCalls::ClosePorts();

        QVERIFY(!MSComm1->PortOpen());
        QVERIFY(!MSComm2->PortOpen());
        QCOMPARE(ledPattern(), QStringLiteral("----"));
        QVERIFY(m_core->ui.statusText.contains(QStringLiteral("\tPort Closed\t")));
        QCOMPARE(m_core->ui.messages.size(), boxes);
        // Earlier steps may have switched LEDs too, so only the last four calls are compared. All
        // four LEDs are hidden in a fixed order, whichever of them were visible.
        QStringList hides = m_core->ui.calls.filter(QStringLiteral("setLedVisible"));
        QCOMPARE(hides.mid(hides.size() - 4),
                 (QStringList{"setLedVisible MainRx 0", "setLedVisible MainTx 0",
                              "setLedVisible PassRx 0", "setLedVisible PassTx 0"}));
    }

    // Bytes still queued when the close begins reach the device, which starts reading only
    // then.
    void closeSendsWhatWasQueued() {
        modCommPortCalls::OpenPorts();
        const QByteArray queued = numberedRecords(25600);
        MSComm1->setOutput(queued);
        // Nobody reads the device yet, so the line fills up and a part stays queued. Without this
        // check the close might have nothing left to send and the test would prove nothing.
        QVERIFY(MSComm1->queuedBytes() > 0);
        // The reader has to exist before ClosePorts runs: bytes that a close cannot send are
        // reported in a box, and this test allows none.
        FarEnd device(m_core->mainDevice, {}, queued.size());
        modCommPortCalls::ClosePorts();
        QVERIFY(device.waitDone(10000));
        QVERIFY(device.received() == queued);
        QVERIFY(m_core->ui.messages.empty());
    }

    // Unsent bytes on the main port are reported, but both ports close all the same.
    void closeWithUnsentBytesClosesBoth() {
        selectWithXonXoff(2);
        modCommPortCalls::OpenPorts();
        QVERIFY(holdMainPortByXoff());
        // Output is already held, so all 100 bytes stay queued and the box can be checked for that
        // exact number.
        MSComm1->setOutput(QByteArray(100, 'u'));

        modCommPortCalls::ClosePorts();

        QVERIFY(!MSComm1->PortOpen());
        QVERIFY(!MSComm2->PortOpen());
        QCOMPARE(ledPattern(), QStringLiteral("----"));
        QVERIFY(m_core->ui.statusText.contains(QStringLiteral("\tPort Closed\t")));
        QCOMPARE(m_core->ui.messages.size(), 1u);
        const FakeFrontend::Message& box = m_core->ui.messages.front();
        QCOMPARE(box.text, QStringLiteral("Error Closing the Port!"));
        QCOMPARE(box.title, QStringLiteral("Comm Error"));
        QVERIFY2(box.informative.contains(QStringLiteral("COM 1")) &&
                     box.informative.contains(QStringLiteral("100 queued bytes")),
                 qPrintable(box.informative));
    }

    // The error path of Open Port(s) closes a main port that had bytes queued: the box says so.
    void openErrorNamesUnsentBytes() {
        selectWithXonXoff(0);
        modCommPortCalls::OpenPorts();
        QVERIFY(holdMainPortByXoff());
        MSComm1->setOutput(QByteArray(100, 'u'));
        // Apply refuses a pass-through port while the main port is open, so the record is
        // set here directly: the error path must still count what the close could not send.
        QVERIFY(!modCommPortCalls::ApplyPortSettings());
        // A box from the refused Apply must not be counted as the one that the failing open shows.
        m_core->ui.messages.clear();
        // Port object and record move to COM3 together. That port cannot be opened, so the error
        // path runs while the main port still holds its 100 bytes.
        MSComm2->setCommPort(3);
        PortConfiguration.ReplicatePortNum = QStringLiteral("3");

        modCommPortCalls::OpenPorts();

        QVERIFY(!MSComm1->PortOpen());
        QCOMPARE(m_core->ui.messages.size(), 1u);
        const FakeFrontend::Message& box = m_core->ui.messages.front();
        QCOMPARE(box.text, QStringLiteral("Error Opening the Port!"));
        // One box has to carry both facts: which port failed to open and what the main port lost
        // when it was closed.
        QVERIFY2(box.informative.contains(QStringLiteral("COM 3")), qPrintable(box.informative));
        QVERIFY2(box.informative.contains(QStringLiteral("100 queued bytes")),
                 qPrintable(box.informative));
    }

    // Close Port(s) while both far ends flood numbered records: every record written before
    // the close is in the logs and was relayed; Open Port(s) works again afterwards.
    void closeDuringTwoWayFlood() {
        QuietFrontend ui;
        // The core talks to the front end through this pointer. The selection therefore goes into
        // ui itself; select would write it to the fixture's front end.
        Ui = &ui;
        ui.selection = {0, 5, 1, 0, 0, 2, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(ui.messages.empty());
        const QByteArray fromMain = numberedRecords(400000, 'M');
        const QByteArray fromPass = numberedRecords(400000, 'P');
        {
            // The far ends send and receive on their own while this thread polls. The block ends
            // them before the devices are used directly again below.
            FarEnd mainDevice(m_core->mainDevice, fromMain);
            FarEnd passDevice(m_core->passDevice, fromPass);
            QElapsedTimer clock;
            clock.start();
            // The close should meet traffic in both directions, so it waits until each log holds
            // 200000 bytes, or for 30 seconds at most.
            while ((MainPortLog().size() < 200000 || PassPortLog().size() < 200000) &&
                   clock.elapsed() < 30000)
                modTimerCalls::PollIncomingData();
            // Writing stops before the close, which fixes the expected result: exactly the first
            // mainSent and passSent bytes must be logged and relayed.
            const qsizetype mainSent = mainDevice.holdWriting();
            const qsizetype passSent = passDevice.holdWriting();
            // What the far ends wrote last has not reached a tick yet.
            modCommPortCalls::ClosePorts();

            // The message argument can be evaluated even when the check passes, so front() must
            // not be reached on an empty list.
            QVERIFY2(ui.messages.empty(),
                     qPrintable(ui.messages.empty() ? QString() : ui.messages.front().informative));
            QVERIFY2(
                MainPortLog().text() == fromMain.left(mainSent),
                qPrintable(QStringLiteral("%1 of %2").arg(MainPortLog().size()).arg(mainSent)));
            QVERIFY2(
                PassPortLog().text() == fromPass.left(passSent),
                qPrintable(QStringLiteral("%1 of %2").arg(PassPortLog().size()).arg(passSent)));
            clock.restart();
            // No tick runs in this loop, so the bytes that still arrive got through without
            // another PollIncomingData after the close.
            while ((passDevice.received().size() < mainSent ||
                    mainDevice.received().size() < passSent) &&
                   clock.elapsed() < 10000)
                QThread::msleep(5);
            QVERIFY(passDevice.received() == fromMain.left(mainSent));
            QVERIFY(mainDevice.received() == fromPass.left(passSent));
        }

        modCommPortCalls::OpenPorts();
        QVERIFY(ui.messages.empty());
        QVERIFY(MSComm1->PortOpen() && MSComm2->PortOpen());
        QVERIFY(m_core->mainDevice.writeAll("again"));
        QElapsedTimer clock;
        clock.start();
        // Looking only at the end of the log works whether or not the flood's text is still in it.
        while (!MainPortLog().text().endsWith("again") && clock.elapsed() < 5000)
            modTimerCalls::PollIncomingData();
        QCOMPARE(m_core->passDevice.readExactly(5), QByteArray("again"));
        // The core is torn down in cleanup, after the local ui is gone, so it gets the fixture's
        // front end back.
        Ui = &m_core->ui;
    }

    void shutDownClosesHidesAndEnds() {
        select(2);
        modCommPortCalls::OpenPorts();
        modCoreCalls::ShutDownProgram();
        QVERIFY(!MSComm1->PortOpen());
        QVERIFY(!MSComm2->PortOpen());
        // Comparing the whole vector checks the order in which the forms are hidden as well as
        // which ones.
        QCOMPARE(m_core->ui.hiddenForms, (std::vector<Form>{Form::Options, Form::HexQuickKeys,
                                                            Form::PassThruRx, Form::HexRx}));
        QCOMPARE(m_core->ui.endProgramCalls, 1);
    }

private:
    // Both ports with XON/XOFF; replicate as in select.
    void selectWithXonXoff(int replicate) {
        // The last value switches XON/XOFF on; select leaves it at 0.
        m_core->ui.selection = {0, 5, 1, 0, 0, replicate, 0, 1};
        modCommPortCalls::ApplyPortSettings();
    }

    // The main port's far end sends XOFF and then a marker; once the marker is logged, output
    // to it is held.
    bool holdMainPortByXoff() {
        // 0x13 is XOFF. The line consumes it, so only the marker reaches the log, and as bytes
        // arrive in order, a logged marker means XOFF was seen before it. The log must be empty
        // beforehand, since its whole text is compared.
        if (!m_core->mainDevice.writeAll(QByteArray("\x13!", 2)))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (MainPortLog().text() != "!" && clock.elapsed() < 5000)
            modTimerCalls::PollIncomingData();
        return MainPortLog().text() == "!";
    }

    // Applies a selection of the main port's option (COM1 is option 0) and pass-through option.
    void select(int replicate, int mainPort = 0) {
        // Call this while the ports are closed. ApplyPortSettings refuses otherwise, and the
        // previous configuration stays in force.
        m_core->ui.selection = {mainPort, 5, 1, 0, 0, replicate, 0, 0};
        modCommPortCalls::ApplyPortSettings();
    }

    // T/R per LED (main Tx, main Rx, pass Tx, pass Rx) when visible, '-' when hidden.
    QString ledPattern() {
        // For example "TR--" means that both main LEDs are visible and both pass-through LEDs are
        // hidden.
        QString pattern;
        for (Led led : {Led::MainTx, Led::MainRx, Led::PassTx, Led::PassRx})
            pattern += m_core->ui.led(led).visible
                           ? (led == Led::MainTx || led == Led::PassTx ? u'T' : u'R')
                           : u'-';
        return pattern;
    }

    std::unique_ptr<LinkFixture> m_core;
};

QTEST_GUILESS_MAIN(tst_OpenClose)
#include "tst_openclose.moc"
