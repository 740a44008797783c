/*
 * Drives the inputs and a BREAK on one fake line and checks which control calls reach the other,
 * with the breakout on and off.
 */
#include "serial/MSComm.h"
#include "support/FakeLink.h"

#include <QTest>

// Two ports as a breakout box: the handshake lines and BREAK cross as on a wire.
class TestBreakout : public QObject {
    Q_OBJECT

private slots:
    void linesAndBreakCross_data() {
        QTest::addColumn<bool>("breakout");
        QTest::newRow("breakout box") << true;
        QTest::newRow("plain relay") << false;
    }
    void linesAndBreakCross() {
        QFETCH(bool, breakout);
        FakeLine lineA;
        FakeLine lineB;
        lineA.identity = QStringLiteral("a");
        lineB.identity = QStringLiteral("b");
        MSComm a;
        MSComm b;
        qputenv("QUILLON_COM1", "/fake/one");
        qputenv("QUILLON_COM2", "/fake/two");
        b.setCommPort(2);
        a.setLinkMaker(lineA.maker());
        b.setLinkMaker(lineB.maker());
        a.setRelayTarget(&b);
        b.setRelayTarget(&a);
        // Set ahead of the open, because the choice takes effect when a port opens.
        a.setBreakout(breakout);
        b.setBreakout(breakout);
        a.setPortOpen(true);
        b.setPortOpen(true);
        // Controls recorded up to here belong to the opening and are skipped in the comparisons.
        const qsizetype before = lineB.controls().size();
        ModemLines inputs;
        inputs.dsr = false;
        inputs.cts = true;
        lineA.driveInputs(inputs);
        lineA.lineEvent({LineEventKind::Break, 1, {}});
        // DSR drives the other side's DTR and CTS its RTS, so DSR off and CTS on arrive as dtr 0
        // and rts 1.
        const QStringList crossed{"dtr 0", "rts 1", "break 1", "break 0"};
        if (breakout) {
            QTRY_COMPARE(lineB.controls().mid(before), crossed);
        } else {
            // That nothing crosses cannot be polled for, so this row waits a fixed time before it
            // looks.
            QTest::qWait(400);
            QCOMPARE(lineB.controls().mid(before), QStringList());
        }
        // The BREAK is counted where it came in.
        (void)a.takeLineNews();
        QCOMPARE(a.lineCounts().breaks, 1);
    }
};

// The waits need an event loop, but no window.
QTEST_GUILESS_MAIN(TestBreakout)
#include "tst_breakout.moc"
