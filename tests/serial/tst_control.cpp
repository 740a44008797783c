#include "serial/MSComm.h"
#include "support/CommCalls.h"
#include "support/FakeLink.h"
#include "support/TestBytes.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <functional>

// The serial control's own work on a link that is only memory: the hand-over of input and
// output, the relay's bound and its hold, the fault, the close's count and the same-device
// check, whatever the link.

namespace {

constexpr int waitMs = 10000;

// Two controls on memory lines, the first relaying what it receives out of the second, as when
// Quillon sits inline.
struct Relay {
    Relay() {
        to.identity = QStringLiteral("the other device");
        source.setRelayTarget(&target);
    }
    FakeLine from;
    FakeLine to;
    MSComm source;
    MSComm target;
};

} // namespace

class TestControl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void allByteValuesBothWays();
    void outputKeepsItsOrder_data();
    void outputKeepsItsOrder();
    void relayBoundHoldsTheSender_data();
    void relayBoundHoldsTheSender();
    void roomInTheTargetResumesTheSource();
    void heldStartGoesOut_data();
    void heldStartGoesOut();
    void faultAfterWhatCameBefore();
    void closeCountsWhatWasNotSent_data();
    void closeCountsWhatWasNotSent();
    void sameDeviceRefused();
    void refusalsPassWordForWord();

private:
    MSComm& open(MSComm& comm, FakeLine& line, int port = 1) {
        comm.setCommPort(port);
        comm.setLinkMaker(line.maker());
        comm.setPortOpen(true);
        return comm;
    }
    void open(Relay& relay) {
        open(relay.source, relay.from, 1);
        open(relay.target, relay.to, 2);
    }
};

void TestControl::init() {
    qputenv("QUILLON_COM1", "/fake/one");
    qputenv("QUILLON_COM2", "/fake/two");
}

void TestControl::cleanup() {
    qunsetenv("QUILLON_COM1");
    qunsetenv("QUILLON_COM2");
}

void TestControl::allByteValuesBothWays() {
    FakeLine line;
    MSComm comm;
    open(comm, line);
    comm.setOutput(allByteValues());
    QVERIFY(QTest::qWaitFor([&] { return line.written().size() >= 256; }, waitMs));
    QCOMPARE(line.written(), allByteValues());
    line.receive(allByteValues());
    QCOMPARE(inputUntil(comm, 256), allByteValues());
    QThread::msleep(50);
    QCOMPARE(comm.Input(), QByteArray());
    QCOMPARE(comm.close(), 0);
}

void TestControl::outputKeepsItsOrder_data() {
    QTest::addColumn<qint64>("takenAtOnce");
    QTest::addColumn<bool>("sendsAtOnce");
    QTest::newRow("all written at once") << qint64(1 << 20) << true;
    QTest::newRow("a few bytes at once, the rest queued") << qint64(3) << true;
    QTest::newRow("nothing at once") << qint64(0) << true;
    QTest::newRow("queued while the line is held") << qint64(3) << false;
}

// What Output writes straight to the line and what waits in the queues leave in the order
// they were given.
void TestControl::outputKeepsItsOrder() {
    QFETCH(qint64, takenAtOnce);
    QFETCH(bool, sendsAtOnce);
    FakeLine line;
    line.takenAtOnce = takenAtOnce;
    line.sendsAtOnce = sendsAtOnce;
    MSComm comm;
    open(comm, line);
    QByteArray expected;
    for (int i = 0; i < 200; ++i) {
        const QByteArray piece = randomBytes(1 + i % 17, quint32(i));
        comm.setOutput(piece);
        expected += piece;
        if (i % 50 == 49 && !sendsAtOnce)
            line.send(1 << 20);
    }
    if (!sendsAtOnce)
        QVERIFY(QTest::qWaitFor(
            [&] {
                line.send(1 << 20);
                return line.written().size() >= expected.size();
            },
            waitMs));
    QVERIFY(QTest::qWaitFor([&] { return line.written().size() >= expected.size(); }, waitMs));
    QCOMPARE(line.written(), expected);
    QCOMPARE(comm.close(), 0);
}

void TestControl::relayBoundHoldsTheSender_data() {
    QTest::addColumn<bool>("targetSends");
    QTest::addColumn<qint64>("heldAt");
    // The relay's bound: what waits in the target's queue.
    QTest::newRow("target held") << false << MSComm::queueBound;
    // The intake's bound: what the poll has not taken, the target sending all.
    QTest::newRow("poll slow") << true << MSComm::intakeBound;
}

// What the source receives goes out of the target as it is read, whatever the poll does. While
// the bytes queued there reach the relay's bound, or those waiting to be taken here reach the
// intake's, the source is not read; once the target sent and the poll took, it is read again,
// and nothing is lost.
void TestControl::relayBoundHoldsTheSender() {
    QFETCH(bool, targetSends);
    QFETCH(qint64, heldAt);
    Relay relay;
    auto& [from, to, source, target] = relay;
    to.sendsAtOnce = targetSends;
    open(relay);

    const QByteArray chunk = randomBytes(256 * 1024, 5);
    QByteArray fed;
    for (int i = 0; i < 48; ++i) {
        from.receive(chunk);
        fed += chunk;
    }
    // Held at the bound: the rest stays with the source's transport.
    QVERIFY(!from.reading());
    if (targetSends) {
        QCOMPARE(to.written(), fed.left(heldAt));
    } else {
        QCOMPARE(target.queuedBytes(), heldAt);
        QCOMPARE(to.written(), QByteArray());
    }

    QByteArray taken;
    QElapsedTimer clock;
    clock.start();
    while ((taken.size() < fed.size() || to.written().size() < fed.size()) &&
           clock.elapsed() < waitMs) {
        QVERIFY(target.queuedBytes() <= MSComm::queueBound + FakeLine::readSize);
        to.send(1 << 30);
        taken += source.Input();
        QThread::msleep(1);
    }
    QVERIFY(taken == fed);
    QVERIFY(to.written() == fed);
    QVERIFY(QTest::qWaitFor([&] { return source.Input().isEmpty() && from.reading(); }, waitMs));
    QCOMPARE(source.close(), 0);
    QCOMPARE(target.close(), 0);
}

// A source held by a full target reads again as soon as the target sent, not at the poll's next
// take.
void TestControl::roomInTheTargetResumesTheSource() {
    Relay relay;
    auto& [from, to, source, target] = relay;
    to.sendsAtOnce = false;
    open(relay);
    from.receive(randomBytes(MSComm::queueBound, 6));
    QVERIFY(!from.reading());
    to.send(MSComm::queueBound);
    QVERIFY(QTest::qWaitFor([&] { return from.reading(); }, waitMs));
    QCOMPARE(source.Input().size(), MSComm::queueBound);
    QCOMPARE(source.close(), 0);
    QCOMPARE(target.close(), 0);
}

void TestControl::heldStartGoesOut_data() {
    QTest::addColumn<bool>("closeAtOnce");
    QTest::newRow("more comes") << false;
    QTest::newRow("the target closes first") << true;
}

// At a rate where the start of a relayed frame waits a moment, what waits still goes out, in
// order with what follows, and a close sends it rather than dropping it.
void TestControl::heldStartGoesOut() {
    QFETCH(bool, closeAtOnce);
    Relay relay;
    auto& [from, to, source, target] = relay;
    source.setSettings(QStringLiteral("115200,N,8,1"));
    target.setSettings(QStringLiteral("115200,N,8,1"));
    open(relay);
    from.receive("start");
    // Waiting in the target's queue, or gone already on a slow machine.
    QVERIFY(QTest::qWaitFor([&] { return target.queuedBytes() == 5 || to.written() == "start"; },
                            waitMs));
    if (closeAtOnce) {
        QCOMPARE(target.close(), 0);
        QCOMPARE(to.written(), QByteArray("start"));
    } else {
        from.receive(" and the rest");
        QTRY_COMPARE_WITH_TIMEOUT(to.written(), QByteArray("start and the rest"), waitMs);
        QCOMPARE(target.close(), 0);
    }
    QCOMPARE(source.Input(), closeAtOnce ? QByteArray("start") : QByteArray("start and the rest"));
    QCOMPARE(source.close(), 0);
}

// A fault is thrown only once everything received before it was taken, and names the port,
// its device and the cause.
void TestControl::faultAfterWhatCameBefore() {
    FakeLine line;
    MSComm comm;
    open(comm, line);
    line.receive("last words");
    line.fail(QStringLiteral("device disconnected"));
    QCOMPARE(comm.Input(), QByteArray("last words"));
    const QString fault = QStringLiteral("COM 1 (/fake/one) failed: device disconnected.");
    QCOMPARE(reasonOf([&] { (void)comm.Input(); }), fault);
    QCOMPARE(reasonOf([&] { comm.setOutput("x"); }), fault);
    QVERIFY(comm.PortOpen());
    QCOMPARE(reasonOf([&] { comm.setPortOpen(false); }), QString());
    QVERIFY(!comm.PortOpen());
}

void TestControl::closeCountsWhatWasNotSent_data() {
    QTest::addColumn<bool>("failFirst");
    QTest::addColumn<bool>("mayBeMore");
    QTest::addColumn<QString>("message");
    QTest::newRow("held by the line")
        << false << false
        << "COM 1 (/fake/one) closed, but 1000 queued bytes could not be sent within "
           "one second.";
    QTest::newRow("device gone")
        << true << false
        << "COM 1 (/fake/one) closed, but 1000 queued bytes could not be sent: device "
           "disconnected.";
    QTest::newRow("server gone, with bytes it took")
        << true << true
        << "COM 1 (/fake/one) closed, but at least 1000 queued bytes could not be sent: device "
           "disconnected.";
}

// Every byte given to Output and never sent is counted once, whether the line held it or the
// device went with it; Output refuses more once the fault is known.
void TestControl::closeCountsWhatWasNotSent() {
    QFETCH(bool, failFirst);
    QFETCH(bool, mayBeMore);
    QFETCH(QString, message);
    FakeLine line;
    line.sendsAtOnce = false;
    line.unsentMayBeMore = mayBeMore;
    MSComm comm;
    open(comm, line);
    comm.setOutput(QByteArray(1000, 'q'));
    QVERIFY(QTest::qWaitFor([&] { return comm.queuedBytes() == 1000; }, waitMs));
    if (failFirst) {
        line.fail(QStringLiteral("device disconnected"));
        QVERIFY(!reasonOf([&] { comm.setOutput("!"); }).isEmpty());
    }
    QCOMPARE(reasonOf([&] { comm.setPortOpen(false); }), message);
    QCOMPARE(line.written(), QByteArray());
}

void TestControl::sameDeviceRefused() {
    FakeLine first;
    FakeLine second;
    MSComm main;
    MSComm pass;
    open(main, first, 1);
    QCOMPARE(reasonOf([&] { open(pass, second, 2); }),
             QStringLiteral("COM 2 (/fake/two) is in use: it is the same device as COM 1, which "
                            "is already open."));
    QVERIFY(!pass.PortOpen());
    second.identity = QStringLiteral("another");
    open(pass, second, 2);
    QVERIFY(pass.PortOpen());
}

// The link's reasons reach the caller as they are; a refused change leaves the port with
// what it had.
void TestControl::refusalsPassWordForWord() {
    FakeLine line;
    line.openRefusal = QStringLiteral("COM 1 (/fake/one) could not be reached: no.");
    MSComm comm;
    QCOMPARE(reasonOf([&] { open(comm, line); }), line.openRefusal);
    QVERIFY(!comm.PortOpen());

    line.openRefusal.clear();
    open(comm, line);
    line.applyRefusal = QStringLiteral("COM 1 (/fake/one) refused 12345 baud.");
    QCOMPARE(reasonOf([&] { comm.setSettings(QStringLiteral("12345,N,8,1")); }), line.applyRefusal);
    QCOMPARE(comm.Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(line.applied(), (QStringList{QStringLiteral("9600/0"), QStringLiteral("12345/0"),
                                          QStringLiteral("9600/0")}));
    QCOMPARE(comm.close(), 0);
}

QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
