/*
 * Exercises the periodic tick that logs incoming bytes, flashes the LEDs and relays data between a
 * main and a pass-through port, with pseudo-terminals as the devices. A test opens the ports,
 * writes at a far end, calls PollIncomingData itself until the data has shown up, and then
 * compares logs, relayed bytes, LED refreshes and boxes. Further tests take devices away, send
 * into a fault, or hold one side by XOFF to see that queues stay bounded. Ticks happen only when a
 * test calls for them, so waiting without polling leaves bytes on their way, which several tests
 * use on purpose.
 */
#include "support/CoreFixture.h"
#include "support/FarEnd.h"
#include "support/PtyPair.h"
#include "support/TestBytes.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <ctime>
#include <memory>
#include <utility>

using namespace modGlobalVars;

namespace {

// The flashes repaint a thousand times a tick; a bulk transfer only needs them counted.
class QuietFrontend : public FakeFrontend {
public:
    int flashes = 0;
    void setLedColor(Led, quint32) override {}
    void refreshLed(Led) override { ++flashes; }
};

// Random bytes that begin with every byte value once.
QByteArray everyValueThenRandom(qsizetype size, quint32 seed) {
    // The first 256 random bytes are overwritten rather than pushed back, so the result keeps its
    // size. The size has to be at least 256.
    return randomBytes(size, seed).replace(0, 256, allByteValues());
}

// The hex log's text as a reader would write it by hand: "41,0D," for 41 0D.
QByteArray expectedHex(const QByteArray& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray hex;
    // Each byte takes three characters: two digits and a comma.
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Without the cast a byte such as FF could be a negative char, and the shift would give a
        // negative index. For 0D the high half gives digits[0] and the low half digits[13], hence
        // "0D,".
        const auto b = static_cast<unsigned char>(c);
        hex.append(digits[b >> 4]).append(digits[b & 15]).append(',');
    }
    return hex;
}

// The bytes a fault box says could not be sent to the port of that role.
qint64 unsentNamed(const QString& informative, const QString& role) {
    // The parentheses of "byte(s)" are escaped to match literally. "12 byte(s) queued for the main
    // port" gives 12 for the role "main port".
    const QRegularExpression count(
        QStringLiteral("(\\d+) byte\\(s\\) queued for the %1").arg(role));
    const QRegularExpressionMatch match = count.match(informative);
    // A box that does not name the role gives 0, which the caller reads as "everything was
    // relayed".
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

} // namespace

class tst_Poll : public QObject {
    Q_OBJECT

private slots:
    // Unlike the devices, the ports are not set up here: tests that need them open do so
    // themselves, mostly through openWith.
    void init() {
        m_core = std::make_unique<LinkFixture>();
        QVERIFY(m_core->mainDevice.isValid() && m_core->passDevice.isValid());
    }
    void cleanup() { m_core.reset(); }

    void relaysBothWaysExactly() {
        QuietFrontend ui;
        Ui = &ui;
        openWith(ui, 2);
        // 16 << 20 is 16777216 bytes in each direction, the same size both ways so that one number
        // serves as the amount to send and to expect.
        const qsizetype size = 16 << 20;
        const QByteArray fromMain = everyValueThenRandom(size, 1);
        const QByteArray fromPass = everyValueThenRandom(size, 2);
        {
            // Each far end sends its own data and is done once it has received size bytes from the
            // other side, so both directions are loaded at the same time.
            FarEnd mainDevice(m_core->mainDevice, fromMain, size);
            FarEnd passDevice(m_core->passDevice, fromPass, size);
            QElapsedTimer clock;
            clock.start();
            while (!(mainDevice.done() && passDevice.done()) && clock.elapsed() < 30000)
                modTimerCalls::PollIncomingData();
            mainDevice.stop();
            passDevice.stop();
            QVERIFY(ui.messages.empty());
            QVERIFY(mainDevice.received() == fromPass);
            QVERIFY(passDevice.received() == fromMain);
        }
        // The relay can be ahead of the logs: the far ends may have everything while the last
        // bytes are not logged yet. Further ticks are needed before the logs are compared.
        pollUntilLogged(fromMain.size(), fromPass.size());
        QVERIFY(MainPortLog().text() == fromMain);
        QVERIFY(PassPortLog().text() == fromPass);
        QVERIFY(MainPortLog().hexText() == expectedHex(fromMain));
        QVERIFY(PassPortLog().hexText() == expectedHex(fromPass));
    }

    void tenByteChunkFlashesOncePerChunk() {
        openWith(m_core->ui, 2);
        // The explicit length is needed because the data starts with a zero byte. The literal is
        // split because A to F are hex digits and would otherwise be read as part of the \xFF
        // escape.
        const QByteArray chunk("\x00\x0A\x7F\xFF"
                               "ABCDEF",
                               10);
        QVERIFY(m_core->mainDevice.writeAll(chunk));
        waitForInput(10);

        QCOMPARE(MainPortLog().size(), 10);
        QCOMPARE(MainPortLog().hexText(), QByteArray("00,0A,7F,FF,41,42,43,44,45,46,"));
        QCOMPARE(m_core->passDevice.readExactly(10, 2000), chunk);
        // One entry per LED means one flash for the whole chunk. A flash per byte would give ten
        // of each.
        QCOMPARE(flashSequence(), (QList<Led>{Led::MainRx, Led::PassTx}));
        // One flash repaints the bright main Rx LED 250 times; ten flashes would make 2500. The
        // pass-through Tx LED gets one bright refresh more.
        QCOMPARE(brightRefreshes(Led::MainRx, 0x0000FFFF), 250);
        QCOMPARE(brightRefreshes(Led::PassTx, 0x0000FF00), 251);
        // After the flash each LED must be back at its dim colour: 0x0000FFFF falls to 0x00008080
        // for Rx, 0x0000FF00 to 0x00008000 for Tx.
        QCOMPARE(m_core->ui.led(Led::MainRx).shownColour, 0x00008080u);
        QCOMPARE(m_core->ui.led(Led::PassTx).shownColour, 0x00008000u);
    }

    // Every flash stays bright for one refresh of the screen, so that it is seen, also one that
    // follows another at once.
    void everyFlashLastsOneRefresh() {
        QElapsedTimer clock;
        clock.start();
        QList<qint64> brightAt;
        qint64 dimAt = 0;
        // The hook notes the time of each bright refresh and overwrites dimAt with each dim one,
        // so dimAt ends as the moment the latest flash went dark.
        m_core->ui.onRefresh = [&](Led led) {
            if (led != Led::MainRx)
                return;
            if (m_core->ui.led(led).shownColour == 0x0000FFFF)
                brightAt << clock.nsecsElapsed();
            else
                dimAt = clock.nsecsElapsed();
        };
        // Measured from the first bright refresh to the dim one, in milliseconds: 100000000 ns to
        // 117000000 ns is 17 ms. It needs at least one entry in brightAt, which the size checks
        // ensure before it is called.
        const auto brightSpanMs = [&] { return (dimAt - brightAt.first()) / 1e6; };
        // The pause keeps this flash apart from earlier activity, so that it counts as a lone one.
        QTest::qWait(100);
        modCommPortCalls::FlashMainPortRxLed();
        QCOMPARE(brightAt.size(), 250);
        qInfo("lone flash bright for %.2f ms", brightSpanMs());
        QVERIFY(brightSpanMs() >= m_core->ui.refreshPeriodMs);

        // Without clearing, the span would start at the first flash and pass the check even if the
        // second one were too short.
        brightAt.clear();
        modCommPortCalls::FlashMainPortRxLed();
        QCOMPARE(brightAt.size(), 250);
        qInfo("flash right after it bright for %.2f ms", brightSpanMs());
        QVERIFY(brightSpanMs() >= m_core->ui.refreshPeriodMs);
    }

    void idleTickFlashesNothing() {
        openWith(m_core->ui, 2);
        // Twenty ticks without input must leave no trace: no log entry, no LED refresh and no byte
        // at the pass-through device.
        for (int i = 0; i < 20; ++i)
            modTimerCalls::PollIncomingData();
        QCOMPARE(MainPortLog().size(), 0);
        QVERIFY(m_core->ui.ledRefreshes.empty());
        QCOMPARE(m_core->passDevice.readAvailable(20), QByteArray());
    }

    void mainPortBeforePassPortInOneTick() {
        openWith(m_core->ui, 2);
        QVERIFY(m_core->mainDevice.writeAll("to pass"));
        QVERIFY(m_core->passDevice.writeAll("to main"));
        // Both messages have to be waiting before the single tick below. If one came later, that
        // tick would handle only the other and the order could not be seen.
        QTest::qWait(100);
        modTimerCalls::PollIncomingData();
        // Each direction is completed before the next begins: the main port's bytes are received
        // and passed on before the pass-through port is looked at.
        QCOMPARE(flashSequence(), (QList<Led>{Led::MainRx, Led::PassTx, Led::PassRx, Led::MainTx}));
        QCOMPARE(m_core->passDevice.readExactly(7, 2000), QByteArray("to pass"));
        QCOMPARE(m_core->mainDevice.readExactly(7, 2000), QByteArray("to main"));
    }

    void clearWhileOpenLosesNothingFromTheRelay() {
        openWith(m_core->ui, 2);
        QVERIFY(m_core->mainDevice.writeAll("first"));
        waitForInput(5);
        modCommPortCalls::ClearReceiveBuffer();
        QCOMPARE(MainPortLog().size(), 0);
        QCOMPARE(MainPortLog().hexText(), QByteArray());
        QVERIFY(m_core->mainDevice.writeAll("second"));
        // The log starts again from zero after the clear, so only the 6 bytes of "second" are
        // expected.
        waitForInput(6);
        QCOMPARE(MainPortLog().text(), QByteArray("second"));
        // The clear concerns the logs alone: the far end still gets 5 + 6 = 11 bytes without a
        // gap.
        QCOMPARE(m_core->passDevice.readExactly(11, 2000), QByteArray("firstsecond"));
    }

    // "Do Not Replicate" applied while both ports relay is refused: the relay goes on both
    // ways, nothing of the configuration changes, and the box says why.
    void replicationStaysOnWhileOpen() {
        openWith(m_core->ui, 2);
        // A copy taken before the attempt, so that the comparison shows whether the refused Apply
        // changed the record.
        const PortConfigurationRecord before = PortConfiguration;
        m_core->ui.selection.replicatePortNum = 0;
        QVERIFY(!modCommPortCalls::ApplyPortSettings());
        QVERIFY(MSComm2->PortOpen());
        QCOMPARE(PortConfiguration.ReplicatePortNum, before.ReplicatePortNum);
        QCOMPARE(m_core->ui.messages.size(), std::size_t(1));
        QCOMPARE(m_core->ui.messages.front().title, QStringLiteral("Port Is Currently Opened..."));

        // One byte each way after the refusal shows that the link is not just still open but still
        // relaying in both directions.
        QVERIFY(m_core->passDevice.writeAll("x"));
        QVERIFY(m_core->mainDevice.writeAll("y"));
        QElapsedTimer clock;
        clock.start();
        while ((PassPortLog().size() < 1 || MainPortLog().size() < 1) && clock.elapsed() < 2000)
            modTimerCalls::PollIncomingData();
        QCOMPARE(m_core->mainDevice.readExactly(1, 2000), QByteArray("x"));
        QCOMPARE(m_core->passDevice.readExactly(1, 2000), QByteArray("y"));
    }

    // A pass-through port chosen while the main port is open is refused: the main port goes
    // on logging, and nothing is relayed to a port that was never opened.
    void passPortChosenWhileOpenIsRefused() {
        openWith(m_core->ui, 0);
        m_core->ui.selection.replicatePortNum = 2;
        QVERIFY(!modCommPortCalls::ApplyPortSettings());
        QCOMPARE(PortConfiguration.ReplicatePortNum, QStringLiteral("0"));
        QVERIFY(m_core->mainDevice.writeAll("kept"));
        // waitForInput keeps ticking, so a relay started by mistake would have had the chance to
        // deliver something to the pass-through device, which is read at the end.
        waitForInput(4);
        QCOMPARE(MainPortLog().text(), QByteArray("kept"));
        QCOMPARE(m_core->ui.messages.size(), std::size_t(1));
        QVERIFY(MSComm1->PortOpen());
        QVERIFY(!MSComm2->PortOpen());
        QCOMPARE(m_core->passDevice.readAvailable(100), QByteArray());
    }

    void disconnectMidTransferIsReportedOnce() {
        openWith(m_core->ui, 2);
        QVERIFY(m_core->mainDevice.writeAll(QByteArray(2000, 'a')));
        waitForInput(2000);
        // Closing the master end of the pseudo-terminal is what the port sees as its device going
        // away.
        m_core->mainDevice.closeMaster();
        // The ticks go on well after the fault, because a box repeated on each tick would show up
        // only then.
        for (int i = 0; i < 200; ++i) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        QCOMPARE(m_core->ui.messages.size(), 1u);
        const FakeFrontend::Message& box = m_core->ui.messages.front();
        QCOMPARE(box.title, QStringLiteral("Comm Error"));
        QVERIFY2(box.informative.contains(QStringLiteral("device disconnected")),
                 qPrintable(box.informative));
        QVERIFY(box.informative.contains(m_core->mainDevice.slavePath()));
        QVERIFY(!MSComm1->PortOpen());
        QVERIFY(!MSComm2->PortOpen());
        for (Led led : {Led::MainTx, Led::MainRx, Led::PassTx, Led::PassRx})
            QVERIFY(!m_core->ui.led(led).visible);
        QVERIFY(m_core->ui.statusText.contains(QStringLiteral("\tPort Closed\t")));
        QCOMPARE(MainPortLog().size(), 2000);

        // Measured as CPU time, not elapsed time: a thread spinning on the dead port would use
        // about a full second here, while ticks that mostly wait stay below 0.1.
        const double before = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        QVERIFY2(processCpuSeconds() - before < 0.1, "the dead port costs no CPU");

        // The old pseudo-terminal is gone for good, so COM1 is mapped to a new one before the
        // ports are opened again.
        PtyPair back;
        mapPort(1, back.slavePath());
        modCommPortCalls::OpenPorts();
        QVERIFY(MSComm1->PortOpen());
        QVERIFY(back.writeAll("again"));
        // Reopening keeps the log, so the expected size is the total: 2000 bytes from before plus
        // the 5 of "again".
        waitForInput(2005);
        QCOMPARE(MainPortLog().text().right(5), QByteArray("again"));
    }

    // A device vanishes on the main port, the pass-through port or both, while a flash holds
    // the tick or at an idle moment: one message, nothing the core received is lost, every
    // logged byte was relayed or named as unsent, the dead ports cost no CPU, and the ports
    // open again once the devices are back.
    void deviceVanishes_data() {
        QTest::addColumn<bool>("mainVanishes");
        QTest::addColumn<bool>("passVanishes");
        QTest::addColumn<bool>("duringFlash");
        // Two moments times three choices of device make six rows.
        for (const bool duringFlash : {true, false}) {
            const char* const moment = duringFlash ? "during a flash" : "when idle";
            QTest::addRow("main port, %s", moment) << true << false << duringFlash;
            QTest::addRow("pass-through port, %s", moment) << false << true << duringFlash;
            QTest::addRow("both, %s", moment) << true << true << duringFlash;
        }
    }
    void deviceVanishes() {
        QFETCH(bool, mainVanishes);
        QFETCH(bool, passVanishes);
        QFETCH(bool, duringFlash);
        openWith(m_core->ui, 2);
        const QByteArray fromMain = numberedRecords(300, 'M');
        const QByteArray fromPass = numberedRecords(300, 'P');
        const auto vanish = [&] {
            if (mainVanishes)
                m_core->mainDevice.closeMaster();
            if (passVanishes)
                m_core->passDevice.closeMaster();
        };
        QVERIFY(m_core->mainDevice.writeAll(fromMain));
        QVERIFY(m_core->passDevice.writeAll(fromPass));
        bool gone = false;
        // The hook refers to locals of this function. A failed check returns early, and the guard
        // then removes the hook before those locals are gone.
        const auto unhook = qScopeGuard([&] { m_core->ui.onRefresh = nullptr; });
        if (duringFlash) {
            // The I/O threads read the bytes; the device goes while the tick that takes them
            // flashes.
            QThread::msleep(200);
            // exchange returns the old value and sets the flag, so the device is closed at the
            // first refresh only, although one flash refreshes many times.
            m_core->ui.onRefresh = [&](Led) {
                if (!std::exchange(gone, true))
                    vanish();
            };
        } else {
            QElapsedTimer clock;
            clock.start();
            while ((MainPortLog().size() < fromMain.size() ||
                    PassPortLog().size() < fromPass.size()) &&
                   clock.elapsed() < 5000)
                modTimerCalls::PollIncomingData();
            vanish();
        }
        for (int i = 0; i < 200; ++i) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        m_core->ui.onRefresh = nullptr;

        QCOMPARE(m_core->ui.messages.size(), 1u);
        const FakeFrontend::Message box = m_core->ui.messages.front();
        // The wording is the same in all rows: losing one device closes the other port as well.
        QCOMPARE(box.text, QStringLiteral("Both ports were closed."));
        QVERIFY2(box.informative.contains(QStringLiteral("device disconnected")),
                 qPrintable(box.informative));
        QVERIFY(!MSComm1->PortOpen() && !MSComm2->PortOpen());
        for (Led led : {Led::MainTx, Led::MainRx, Led::PassTx, Led::PassRx})
            QVERIFY(!m_core->ui.led(led).visible);
        // The logs must be complete in both cases, including bytes that had been read but not yet
        // taken by a tick when the device went.
        QVERIFY(MainPortLog().text() == fromMain);
        QVERIFY(PassPortLog().text() == fromPass);
        if (!passVanishes) {
            // If 300 bytes were logged and the box names 40 as unsent, the first 260 must have
            // arrived. Only a device that is still there can be read, hence the condition.
            const qint64 relayed =
                fromMain.size() - unsentNamed(box.informative, QStringLiteral("pass-through port"));
            QVERIFY(m_core->passDevice.readExactly(relayed) == fromMain.left(relayed));
            // Nothing may follow those bytes, so the number in the box has to be exact and not
            // just an upper limit.
            QCOMPARE(m_core->passDevice.readAvailable(100), QByteArray());
        }
        if (!mainVanishes) {
            const qint64 relayed =
                fromPass.size() - unsentNamed(box.informative, QStringLiteral("main port"));
            QVERIFY(m_core->mainDevice.readExactly(relayed) == fromPass.left(relayed));
            QCOMPARE(m_core->mainDevice.readAvailable(100), QByteArray());
        }

        const double before = processCpuSeconds();
        // 200 rounds of 5 ms make about a second of ticking on closed ports.
        for (int i = 0; i < 200; ++i) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(5);
        }
        QVERIFY2(processCpuSeconds() - before < 0.1, "the dead ports cost no CPU");

        // Both ports get new pseudo-terminals, also in the rows where only one device vanished, so
        // the reopening is the same for all.
        PtyPair mainBack;
        PtyPair passBack;
        mapPort(1, mainBack.slavePath());
        mapPort(2, passBack.slavePath());
        modCommPortCalls::OpenPorts();
        QCOMPARE(m_core->ui.messages.size(), 1u);
        QVERIFY(MSComm1->PortOpen() && MSComm2->PortOpen());
        QVERIFY(mainBack.writeAll("again"));
        waitForInput(fromMain.size() + 5);
        // Bytes left over from before the fault would arrive ahead of "again" and fail this
        // comparison, so the old queue must not reach the new device.
        QCOMPARE(passBack.readExactly(5), QByteArray("again"));
        modCommPortCalls::ClosePorts();
    }

    // A Send that meets a fault closes both ports with one box; the ticks after it add none.
    void sendDuringFaultShowsOneBox() {
        openWith(m_core->ui, 2);
        StringToSend = "ping";
        m_core->mainDevice.closeMaster();
        // No tick runs in this loop, so it is SendString that has to notice the fault. The loop
        // ends with the first box and gives up after 500 attempts.
        for (int i = 0; i < 500 && m_core->ui.messages.empty(); ++i) {
            modCommPortCalls::SendString();
            QThread::msleep(2);
        }
        for (int i = 0; i < 50; ++i)
            modTimerCalls::PollIncomingData();
        QCOMPARE(m_core->ui.messages.size(), 1u);
        const FakeFrontend::Message& box = m_core->ui.messages.front();
        QCOMPARE(box.text, QStringLiteral("Both ports were closed."));
        QVERIFY2(box.informative.contains(QStringLiteral("device disconnected")),
                 qPrintable(box.informative));
        QVERIFY(!MSComm1->PortOpen() && !MSComm2->PortOpen());
    }

    // A pass-through device held by XOFF while its sender floods the main port: the queue
    // toward it stays within its bound, the main port's sender is held back through the
    // line, and after XON every record arrives, in order.
    void backPressureHoldsTheSender() {
        QuietFrontend ui;
        Ui = &ui;
        // The last value switches XON/XOFF on, which openWith does not offer.
        ui.selection = {0, 5, 1, 0, 0, 2, 0, 1};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(ui.messages.empty());
        QVERIFY(m_core->passDevice.writeAll(QByteArray("\x13!", 2)));
        QElapsedTimer clock;
        clock.start();
        // The marker behind XOFF shows up in the log only after the port has read past XOFF, so
        // from here on output to the pass-through device is held.
        while (PassPortLog().text() != "!" && clock.elapsed() < 5000)
            modTimerCalls::PollIncomingData();
        QCOMPARE(PassPortLog().text(), QByteArray("!"));

        const QByteArray records = numberedRecords(1200000);
        // Beyond the bound: Qt's read buffer of the port that feeds it, one tick's chunk.
        constexpr qint64 slack = 256 * 1024;
        qint64 mostQueued = 0;
        {
            FarEnd sender(m_core->mainDevice, records);
            clock.restart();
            // The sender floods the main port until the queue toward the held device reaches its
            // bound. The time limit keeps a lost relay from hanging the test.
            while (MSComm2->queuedBytes() < MSComm::queueBound && clock.elapsed() < 60000)
                modTimerCalls::PollIncomingData();
            QVERIFY(MSComm2->queuedBytes() >= MSComm::queueBound);
            // Taken at the moment the queue is full, to measure how far the sender still gets
            // afterwards.
            const qsizetype sentWhenFull = sender.sent();
            for (int i = 0; i < 300; ++i) {
                modTimerCalls::PollIncomingData();
                // The queue is sampled after each tick because the limit must hold throughout, not
                // only at the end.
                mostQueued = std::max(mostQueued, MSComm2->queuedBytes());
                QTest::qWait(1);
            }
            QVERIFY2(mostQueued <= MSComm::queueBound + slack,
                     qPrintable(QString::number(mostQueued)));
            // Held back: the sender got no further than the bound and the buffers on the way.
            QVERIFY(sender.sent() < records.size());
            // A relay that went on reading while the queue was full would let the sender run past
            // this limit. The slack of 262144 bytes covers what the buffers on the way can still
            // take.
            QVERIFY(sender.sent() - sentWhenFull <= slack);

            qInfo("held: %lld bytes queued at most, the sender stopped at %lld of %lld bytes",
                  qint64(mostQueued), qint64(sender.sent()), qint64(records.size()));
            // 0x11 is XON and releases the held output. It is written before the receiver takes
            // over the device for reading.
            QVERIFY(m_core->passDevice.writeAll(QByteArray(1, '\x11')));
            FarEnd receiver(m_core->passDevice, {}, records.size());
            clock.restart();
            // The peak is tracked while the queue drains too, since the sender starts again then
            // and could overfill it.
            while (!(receiver.done() && sender.sent() == records.size()) &&
                   clock.elapsed() < 120000) {
                modTimerCalls::PollIncomingData();
                mostQueued = std::max(mostQueued, MSComm2->queuedBytes());
            }
            QVERIFY(receiver.waitDone(10000));
            QVERIFY(receiver.received() == records);
        }
        QVERIFY2(mostQueued <= MSComm::queueBound + slack, qPrintable(QString::number(mostQueued)));
        // As with the bulk relay, the log may lag behind. Only the main port's log matters here;
        // the pass-through side needs no further bytes.
        pollUntilLogged(records.size(), 0);
        QVERIFY(MainPortLog().text() == records);
        QVERIFY(ui.messages.empty());
        // Everything has been delivered, so this close has no unsent bytes to report and must stay
        // silent.
        modCommPortCalls::ClosePorts();
        QVERIFY(ui.messages.empty());
        Ui = &m_core->ui;
    }

private:
    // The ui passed in has to be the one that Ui points to, because the core takes the selection
    // from there. A failed check returns from this helper only; the test is still marked as
    // failed.
    void openWith(FakeFrontend& ui, int replicate) {
        ui.selection = {0, 5, 1, 0, 0, replicate, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(ui.messages.empty());
        QVERIFY(MSComm1->PortOpen());
    }

    // mainLogSize is the size of the whole log, not the number of new bytes. More bytes than
    // expected fail the final comparison just as fewer do.
    void waitForInput(qsizetype mainLogSize) {
        QElapsedTimer clock;
        clock.start();
        while (MainPortLog().size() < mainLogSize && clock.elapsed() < 3000) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        QCOMPARE(MainPortLog().size(), mainLogSize);
    }

    // The LEDs in the order their flashes ended (one dim refresh per flash).
    QList<Led> flashSequence() {
        // The many bright refreshes are skipped and each dim one adds an entry, so 250 bright
        // refreshes and one dim one of main Rx give a single Led::MainRx.
        QList<Led> order;
        for (const auto& [led, colour] : m_core->ui.ledRefreshes)
            if (colour == 0x00008000 || colour == 0x00008080)
                order << led;
        return order;
    }

    int brightRefreshes(Led which, quint32 bright) {
        int count = 0;
        // The comparison yields true or false, which adds 1 or 0. Both LED and colour must match,
        // so the dim refresh that ends a flash is not counted.
        for (const auto& [led, colour] : m_core->ui.ledRefreshes)
            count += led == which && colour == bright;
        return count;
    }

    // Created in init and destroyed in cleanup, so logs, messages and port state do not carry over
    // from one test or data row to the next.
    std::unique_ptr<LinkFixture> m_core;
};

// No GUI is needed because the front end is a fake, but the application object is: qWait processes
// events while it waits.
QTEST_GUILESS_MAIN(tst_Poll)
#include "tst_poll.moc"
