/*
 * Checks that starting from the command line leaves the program in the same state as a user
 * reaching it by hand. Each test parses arguments into a Start, applies it to a new main window,
 * copies the visible and global state into a State, and tears the window down. It then builds a
 * second window, drives it through the options dialog or the menu, and compares the two copies.
 * The modGlobalVars controls and the message list outlive a single window, so closeMain() has to
 * come between the two halves.
 */
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include "windows/CommandLine.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LedShape.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"
#include "windows/toolkit/StatusPane.h"

#include "serial/modGlobalVars.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace {

// Everything the settings reach: the record, both controls, the status line, the dialog.
struct State {
    QString status;
    QString portNum, replicatePortNum, settingsText;
    int commPort1 = 0, commPort2 = 0, handshaking1 = -1, handshaking2 = -1;
    QString settings1, settings2;
    bool viewPassthruEnabled = false;
    bool open1 = false, open2 = false;
    DialogSelection selection;
    QStringList boxes;

    // Compares member by member, so a new field joins both tests at once. It must also be filled
    // in state(), or both sides keep the same default and the field checks nothing.
    bool operator==(const State&) const = default;
};

// What a user does in Serial Port Settings... for the same start: one click per choice.
struct Clicks {
    // -1 leaves a control untouched. Otherwise the first five are option button indexes, and the
    // flow control values are 1 for ticked and 0 for cleared. The rows fill these by position, so
    // the order of the fields matters.
    int baudRate = -1, parity = -1, dataBits = -1, stopBits = -1, replicate = -1;
    int hardware = -1, software = -1;
};

} // namespace

// Lets a test data column carry Clicks. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Clicks)

class tst_StartState : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QApplication::setApplicationName(QStringLiteral("Quillon"));
        // Boxes are recorded as "title: text" instead of being shown, since a modal box would
        // stall the test.
        MessageBox::setHandler([this](const QString& text, const QString& title, const QString&) {
            m_boxes << title + QStringLiteral(": ") + text;
        });
        Program::setHandler([] {});
    }
    void init() {
        // Qt Test calls this before every data row, not once per test function.
        mapDevices(m_device, m_passDevice);
        m_boxes.clear();
    }
    void cleanup() {
        // The window goes first because closeMain() closes the ports, which should happen while
        // the pseudo-terminals still exist. A failed check returns early from the test, so this
        // call may be the one that removes the window.
        closeMain();
        m_device.reset();
        m_passDevice.reset();
    }

    void sameAsTheDialog_data();
    void sameAsTheDialog();
    void openAsTheMenuOpens_data();
    void openAsTheMenuOpens();

private:
    frmMain& openMain() {
        // Keeps the second window's messages apart from the first's; otherwise the comparison of
        // boxes would count the first run's messages twice.
        m_boxes.clear();
        frmMain& main = Forms::instance<frmMain>();
        main.show();
        return main;
    }
    void closeMain() {
        // Does nothing when no main window exists, so cleanup() can call it after a test that has
        // already closed its own.
        if (frmMain* main = Forms::existing<frmMain>()) {
            main->menuItem(QStringLiteral("menComm_Close"))->trigger();
            for (QWidget* window : QApplication::topLevelWidgets())
                window->hide();
            // The dialog holds a selection of its own, which must not carry over into the second
            // half of a test.
            Forms::unload<frmOptions>();
            delete main;
            // Deferred deletions normally wait for the event loop; sending them here finishes them
            // before the next window is built.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Copies plain values, so the result can still be compared after closeMain() has deleted the
    // window they came from.
    State state(frmMain& main) const {
        using namespace modGlobalVars;
        State s;
        s.status = main.statusPane()->text();
        s.portNum = PortConfiguration.PortNum;
        s.replicatePortNum = PortConfiguration.ReplicatePortNum;
        s.settingsText = PortConfiguration.settingsText();
        s.commPort1 = MSComm1->CommPort();
        s.commPort2 = MSComm2->CommPort();
        s.handshaking1 = MSComm1->Handshaking();
        s.handshaking2 = MSComm2->Handshaking();
        s.settings1 = MSComm1->Settings();
        s.settings2 = MSComm2->Settings();
        s.viewPassthruEnabled = main.chkViewPassthruData()->isEnabled();
        s.open1 = MSComm1->PortOpen();
        s.open2 = MSComm2->PortOpen();
        // The command line half never shows the dialog; asking for the instance here is enough to
        // read what it would select.
        s.selection = Forms::instance<frmOptions>().selection();
        s.boxes = m_boxes;
        return s;
    }

    std::unique_ptr<PtyPair> m_device;
    std::unique_ptr<PtyPair> m_passDevice;
    QStringList m_boxes;
};

void tst_StartState::sameAsTheDialog_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Clicks>("clicks");
    // The literal status text is a check independent of the dialog: two starts that are wrong in
    // the same way would still equal each other.
    QTest::addColumn<QString>("status");

    QTest::newRow("nothing asked") << QStringList{} << Clicks{}
                                   << "COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off";
    QTest::newRow("settings") << QStringList{"--settings", "19200,E,7,2"}
                              << Clicks{6, 2, 0, 1, -1, -1, -1}
                              << "COM1:19200,E,7,2    No Flow Control\tPort Closed\tPass: Off";
    QTest::newRow("slowest, odd") << QStringList{"--settings", "300,O,8,1"}
                                  << Clicks{0, 1, 1, 0, -1, -1, -1}
                                  << "COM1:300,O,8,1    No Flow Control\tPort Closed\tPass: Off";
    // The replicate index is the COM number itself: 2 gives "Pass: COM2", and 0 in the next row
    // gives "Pass: Off".
    QTest::newRow("pass-through") << QStringList{"--pass", "2"} << Clicks{-1, -1, -1, -1, 2, -1, -1}
                                  << "COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: COM2";
    QTest::newRow("no pass-through")
        << QStringList{"--pass", "0"} << Clicks{-1, -1, -1, -1, 0, -1, -1}
        << "COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off";
    QTest::newRow("xonxoff") << QStringList{"--handshake", "xonxoff"}
                             << Clicks{-1, -1, -1, -1, -1, 0, 1}
                             << "COM1:9600,N,8,1    XON/XOFF\tPort Closed\tPass: Off";
    QTest::newRow("rtscts") << QStringList{"--handshake", "rtscts"}
                            << Clicks{-1, -1, -1, -1, -1, 1, 0}
                            << "COM1:9600,N,8,1    RTS/CTS\tPort Closed\tPass: Off";
    QTest::newRow("both") << QStringList{"--handshake", "both"} << Clicks{-1, -1, -1, -1, -1, 1, 1}
                          << "COM1:9600,N,8,1    RTS/CTS & XON/XOFF\tPort Closed\tPass: Off";
    QTest::newRow("none") << QStringList{"--handshake", "none"} << Clicks{-1, -1, -1, -1, -1, 0, 0}
                          << "COM1:9600,N,8,1    No Flow Control\tPort Closed\tPass: Off";
    // Traced through: index 9 is 115200, 0 is N, 1 is 8 data bits, 1 is 2 stop bits, 6 is COM6,
    // and hardware 1 with software 0 is RTS/CTS.
    QTest::newRow("all three") << QStringList{"--settings", "115200,N,8,2", "--pass",
                                              "6",          "--handshake",  "rtscts"}
                               << Clicks{9, 0, 1, 1, 6, 1, 0}
                               << "COM1:115200,N,8,2    RTS/CTS\tPort Closed\tPass: COM6";
}

// The command line's start equals a user's choices in the dialog followed by Apply, in every
// place the settings reach.
void tst_StartState::sameAsTheDialog() {
    QFETCH(QStringList, arguments);
    QFETCH(Clicks, clicks);
    QFETCH(QString, status);

    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine::Start start;
    QCOMPARE(CommandLine::run(QStringList{"quillon"} + arguments, out, err, start), std::nullopt);
    frmMain& main = openMain();
    CommandLine::apply(start, main);
    // Lets work queued by apply() run before the snapshot is taken.
    QCoreApplication::processEvents();
    const State fromCommandLine = state(main);
    QCOMPARE(fromCommandLine.status, status);
    closeMain();

    frmMain& again = openMain();
    frmOptions& dialog = Forms::instance<frmOptions>();
    dialog.show();
    if (clicks.baudRate >= 0)
        dialog.optSelectBaudRate(clicks.baudRate)->click();
    if (clicks.parity >= 0)
        dialog.optSelectParity(clicks.parity)->click();
    if (clicks.dataBits >= 0)
        dialog.optSelectDataBits(clicks.dataBits)->click();
    if (clicks.stopBits >= 0)
        dialog.optSelectStopBits(clicks.stopBits)->click();
    if (clicks.replicate >= 0)
        dialog.optSelectReplicatePortNum(clicks.replicate)->click();
    // setChecked() gives a fixed result, whereas click() would toggle whatever state the box
    // starts in.
    if (clicks.hardware >= 0)
        dialog.chkHardwareFlowControl()->setChecked(clicks.hardware == 1);
    if (clicks.software >= 0)
        dialog.chkSoftwareFlowControl()->setChecked(clicks.software == 1);
    dialog.cmdApply()->click();
    dialog.hide();
    const State fromDialog = state(again);
    // Selection and status are compared on their own first, so a failure names the part that
    // differs; the last check only reports that something does.
    QCOMPARE(fromCommandLine.selection, fromDialog.selection);
    QCOMPARE(fromCommandLine.status, fromDialog.status);
    QVERIFY(fromCommandLine == fromDialog);
}

void tst_StartState::openAsTheMenuOpens_data() {
    QTest::addColumn<QStringList>("arguments");
    // False expects a message box and a closed main port, even in the row where just the
    // pass-through port is absent.
    QTest::addColumn<bool>("opens");
    QTest::newRow("main port") << QStringList{"--open"} << true;
    QTest::newRow("with the pass-through port") << QStringList{"--open", "--pass", "2"} << true;
    QTest::newRow("pass-through port absent") << QStringList{"--open", "--pass", "3"} << false;
    QTest::newRow("main port absent")
        << QStringList{"--open", "--com", "1=/nonexistent/quillon"} << false;
}

// --open runs Open Port(s) once the window is up: the same ports open, the same LEDs, the same
// message when a port cannot open.
void tst_StartState::openAsTheMenuOpens() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, opens);

    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine::Start start;
    QCOMPARE(CommandLine::run(QStringList{"quillon"} + arguments, out, err, start), std::nullopt);
    QVERIFY(start.openPorts);
    frmMain& main = openMain();
    CommandLine::apply(start, main);
    // Nothing opens before the window's own events have run.
    QVERIFY(!modGlobalVars::MSComm1->PortOpen());
    // Waits for either outcome, because in the failing rows the port never opens and only a box
    // appears.
    QTRY_VERIFY(modGlobalVars::MSComm1->PortOpen() || !m_boxes.isEmpty());
    const State fromCommandLine = state(main);
    QCOMPARE(fromCommandLine.open1, opens);
    QCOMPARE(fromCommandLine.boxes.isEmpty(), opens);
    // The LEDs are not part of State, so they are read before closeMain() deletes them.
    QList<bool> leds;
    for (int i = 0; i < 4; ++i)
        leds << main.led(i)->isVisible();
    closeMain();

    // Reuses the same parsed settings without the automatic opening, leaving the menu command as
    // the only difference.
    start.openPorts = false;
    frmMain& again = openMain();
    CommandLine::apply(start, again);
    again.menuItem(QStringLiteral("menComm_Open"))->trigger();
    // Read with no wait, so the menu command has to finish within trigger().
    const State fromMenu = state(again);
    QCOMPARE(fromCommandLine.boxes, fromMenu.boxes);
    QVERIFY(fromCommandLine == fromMenu);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(again.led(i)->isVisible(), leds[i]);
    if (!opens)
        QVERIFY2(fromMenu.boxes.first() == u"Comm Error: Error Opening the Port!",
                 qPrintable(fromMenu.boxes.join(u'\n')));
}

QTEST_MAIN(tst_StartState)
#include "tst_startstate.moc"
