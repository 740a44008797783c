/*
 * Runs the serial control against pseudo-terminals, with the test playing the device at the far
 * end. A port number is first mapped to the pty's path, then the control is given its rules and
 * opened, and the test writes requests and compares the bytes that come back. The first tests
 * cover automatic answers: split requests, delays, pass-through and the rate guard. The rest cover
 * repeated sends and file sends, whose progress is followed through the job's running flag and
 * done count.
 */
#include "support/CommCalls.h"
#include "support/Modbus.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include "serial/AnswerRules.h"
#include "serial/LinkHost.h"
#include "serial/MSComm.h"
#include "serial/SendJobs.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <poll.h>

namespace {

// Eight bytes, the last two being the CRC. The cut positions in splitRequestAnsweredOnce_data()
// count on this length.
const QByteArray Request = QByteArray::fromHex("010300000002C40B");
const QByteArray Reply = Modbus::withCrc(QByteArray::fromHex("01030400010002"));

// The pattern doubles as the rule's name. passOn decides whether a matched request still reaches
// the other side in pass-through.
AnswerRule rule(const QString& pattern, const QString& answer, bool passOn = true) {
    AnswerRule r;
    r.name = pattern;
    r.pattern = pattern;
    r.answer = answer;
    r.passOn = passOn;
    return r;
}

// A non-empty result from setRules() is taken as a refusal and gives a null pointer. The default
// rate is far above what these tests reach; the test of the rate guard passes a low one.
std::shared_ptr<AnswerRules> rulesOf(const std::vector<AnswerRule>& list, int rate = 1000) {
    auto rules = std::make_shared<AnswerRules>();
    if (!rules->setRules(list).isEmpty())
        return nullptr;
    rules->setRateLimit(rate);
    return rules;
}

// Copies what each pty's far end receives into the other's, as a cable between two devices.
class Cable {
public:
    // The thread starts in the body, when the other members it uses are already initialised. Both
    // ptys are borrowed and must outlive the cable, so declare the cable after them.
    Cable(PtyPair& a, PtyPair& b) : m_a(a), m_b(b) {
        m_thread = std::thread([this] { run(); });
    }
    // The flag has to be set before the join, or run() would never return. An idle thread notices
    // it after the 10 ms poll at the latest.
    ~Cable() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run() {
        char buffer[4096];
        while (!m_stop) {
            pollfd p[2] = {{m_a.master(), POLLIN, 0}, {m_b.master(), POLLIN, 0}};
            // Zero means the 10 ms passed without input, a negative value an error; either way the
            // loop goes back to look at m_stop.
            if (::poll(p, 2, 10) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                // Entry 0 of the poll array is m_a, so its bytes go to m_b, and the other way
                // round.
                if (n > 0)
                    (i == 0 ? m_b : m_a).writeAll(QByteArray(buffer, n));
            }
        }
    }
    PtyPair& m_a;
    PtyPair& m_b;
    // Written by the destructor and read by the cable's thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Listens for the full time even when bytes arrive early, so an empty result shows that nothing
// came in that window. To wait for a known number of bytes, readExactly() ends sooner.
QByteArray readFor(PtyPair& pty, int ms) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        got += pty.readAvailable(10);
    return got;
}

} // namespace

class tst_Emulation : public QObject {
    Q_OBJECT

private slots:
    // Resets the ports before each test, so one that a test does not map itself no longer leads to
    // the pty of the test before.
    void init() {
        for (int n = 1; n <= 6; ++n)
            mapPort(n, QStringLiteral("/nonexistent/quillon-com%1").arg(n));
    }

    // However the request arrives, the configured answer comes back exactly once.
    void splitRequestAnsweredOnce_data() {
        QTest::addColumn<QList<qsizetype>>("cuts");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("one piece") << QList<qsizetype>{} << 0;
        // Seven cuts make eight pieces of one byte each.
        QTest::newRow("eight bytes 30 ms apart") << QList<qsizetype>{1, 2, 3, 4, 5, 6, 7} << 30;
        for (qsizetype cut = 1; cut < 8; ++cut)
            QTest::newRow(qPrintable(QStringLiteral("cut at %1").arg(cut)))
                << QList<qsizetype>{cut} << 5;
    }
    void splitRequestAnsweredOnce() {
        QFETCH(QList<qsizetype>, cuts);
        QFETCH(int, gapMs);
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        const auto rules = rulesOf({rule("hex: 01 03 00 00 00 02 {crc16modbus}",
                                         "hex: 01 03 04 00 01 00 02 {crc16modbus}")});
        QVERIFY(rules);
        comm.setAnswerRules(rules, RuleSide::Main);
        comm.setPortOpen(true);
        qsizetype from = 0;
        // The request's full length is added as the last cut, so the loop also writes the tail.
        // With no cuts it writes 0 to 8 in one go; with a cut at 3 it writes 0 to 3, then 3 to 8.
        for (const qsizetype cut : cuts + QList<qsizetype>{Request.size()}) {
            QVERIFY(device.writeAll(Request.sliced(from, cut - from)));
            from = cut;
            if (from < Request.size())
                QThread::msleep(gapMs);
        }
        QCOMPARE(device.readExactly(Reply.size()), Reply);
        // A second answer, from matching the same request twice, would show up here.
        QCOMPARE(readFor(device, 100), QByteArray());
        QCOMPARE(rules->fireCounts(), std::vector<qint64>{1});
        const std::vector<OwnWrite> written = comm.takeOwnWrites();
        QCOMPARE(written.size(), 1u);
        QVERIFY(written.front().answer);
        QCOMPARE(written.front().bytes, Reply);
        // The request itself is still received, for the logs.
        QCOMPARE(inputUntil(comm, Request.size()), Request);
    }

    void delayedAnswerWaits() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        // A lone question mark is a literal character in the notation, so this rule matches just
        // that byte.
        AnswerRule slow = rule("?", "!");
        slow.delayMs = 150;
        const auto rules = rulesOf({slow});
        comm.setAnswerRules(rules, RuleSide::Main);
        comm.setPortOpen(true);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(device.writeAll("?"));
        QCOMPARE(device.readExactly(1, 2000), QByteArray("!"));
        // The clock starts before the request is written, so the delay lies wholly inside the
        // measured time; 10 ms are allowed for timer tolerance.
        QVERIFY2(clock.elapsed() >= 140, qPrintable(QString::number(clock.elapsed())));
    }

    // In pass-through, the answer goes back to the side the request came from; the request goes
    // on or is held back as the rule says.
    void passThroughAnswersTheAskingSide_data() {
        QTest::addColumn<bool>("passOn");
        QTest::addColumn<int>("side");
        QTest::newRow("main, passed on") << true << int(RuleSide::Main);
        QTest::newRow("main, held back") << false << int(RuleSide::Main);
        QTest::newRow("pass-through, passed on") << true << int(RuleSide::Pass);
        QTest::newRow("pass-through, held back") << false << int(RuleSide::Pass);
    }
    void passThroughAnswersTheAskingSide() {
        QFETCH(bool, passOn);
        QFETCH(int, side);
        std::unique_ptr<PtyPair> mainDevice, passDevice;
        mapDevices(mainDevice, passDevice);
        MSComm comm1, comm2;
        // Each control relays into the other, so what either device sends comes out at its
        // opposite.
        comm1.setRelayTarget(&comm2);
        comm2.setRelayTarget(&comm1);
        // The two wildcards let the address bytes be anything, while the checksum must still fit
        // the actual bytes. The request's 00 00 matches.
        AnswerRule r = rule(QStringLiteral("hex: 01 03 ?? ?? 00 02 {crc16modbus}"),
                            QStringLiteral("hex: 01 03 04 00 01 00 02 {crc16modbus}"), passOn);
        r.side = RuleSide(side);
        const auto rules = rulesOf({r});
        comm1.setAnswerRules(rules, RuleSide::Main);
        comm2.setAnswerRules(rules, RuleSide::Pass);
        comm2.setCommPort(2);
        comm1.setPortOpen(true);
        comm2.setPortOpen(true);
        PtyPair& asking = side == int(RuleSide::Main) ? *mainDevice : *passDevice;
        PtyPair& other = side == int(RuleSide::Main) ? *passDevice : *mainDevice;
        // Bytes around the request go on in any case, in order.
        for (const char c : QByteArray("ab") + Request + "cd") {
            QVERIFY(asking.writeAll(QByteArray(1, c)));
            QThread::msleep(2);
        }
        QCOMPARE(asking.readExactly(Reply.size()), Reply);
        // Holding back removes exactly the request, so "ab" and "cd" close up to "abcd".
        const QByteArray expected = passOn ? QByteArray("ab") + Request + "cd" : "abcd";
        QCOMPARE(other.readExactly(expected.size()), expected);
        QCOMPARE(readFor(other, 100) + readFor(asking, 1), QByteArray());
    }

    // Two emulators whose rules answer each other stop once the rate guard holds one answer.
    void twoEmulatorsAnsweringEachOtherStop() {
        PtyPair deviceA, deviceB;
        mapPort(1, deviceA.slavePath());
        mapPort(2, deviceB.slavePath());
        Cable cable(deviceA, deviceB);
        MSComm a, b;
        const auto rulesA = rulesOf({rule("pong", "ping")}, 10);
        const auto rulesB = rulesOf({rule("ping", "pong")}, 10);
        a.setAnswerRules(rulesA, RuleSide::Main);
        b.setAnswerRules(rulesB, RuleSide::Main);
        a.setCommPort(1);
        b.setCommPort(2);
        a.setPortOpen(true);
        b.setPortOpen(true);
        // A's own send starts it: B answers, A answers that, and so on.
        a.setOutput("ping");
        // One withheld answer ends the exchange, since neither side then receives anything to
        // react to. That is why the sum stops at 1.
        QTRY_VERIFY_WITH_TIMEOUT(rulesA->guarded() + rulesB->guarded() == 1, 3000);
        QThread::msleep(300);
        const std::vector<qint64> firesA = rulesA->fireCounts();
        const std::vector<qint64> firesB = rulesB->fireCounts();
        // Each answered as often as its guard allows in a second, then one match went unanswered.
        QCOMPARE(firesA.front(), 10);
        // A's opening ping is a plain send and not a fire. B's first answer and A's first answer
        // follow, up to ten each; A's tenth brings B an eleventh match, which its guard withholds.
        QCOMPARE(firesB.front(), 10);
        QCOMPARE(rulesA->guarded() + rulesB->guarded(), 1);
        QThread::msleep(300);
        QCOMPARE(rulesA->fireCounts(), firesA);
        QCOMPARE(rulesB->fireCounts(), firesB);
    }

    void repeatContentAndCountExact() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        comm.setPortOpen(true);
        // The length is one start byte, six letters and one end byte.
        const QByteArray frame("\x02STATUS\x03", 8);
        // The arguments are the frame, the period in milliseconds and the number of repeats; the
        // tests below pass 0 to repeat without end.
        const std::shared_ptr<SendJob> job = comm.startRepeat(frame, 5, 25);
        QCOMPARE(device.readExactly(25 * frame.size()), frame.repeated(25));
        QTRY_VERIFY(!job->running);
        QCOMPARE(job->done.load(), 25);
        QCOMPARE(readFor(device, 100), QByteArray());
    }

    void repeatStopsWithinOnePeriodOfClose() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        comm.setPortOpen(true);
        const std::shared_ptr<SendJob> job = comm.startRepeat("tick\n", 100, 0);
        // Three whole frames prove that the repeat is under way before the port is closed.
        QCOMPARE(device.readExactly(15, 2000), QByteArray("tick\n").repeated(3));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(comm.close(), 0);
        // Close must not wait for the next repeat, which is due 100 ms after the last.
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        const qint64 atClose = job->done;
        QVERIFY(!job->running);
        const QByteArray rest = readFor(device, 300);
        // At most one frame of five bytes may still have been on its way when the port closed.
        QVERIFY(rest.size() <= 5);
        QCOMPARE(job->done.load(), atClose);
    }

    void stopEndsTheRepeat() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        comm.setPortOpen(true);
        const std::shared_ptr<SendJob> job = comm.startRepeat("x", 20, 0);
        QVERIFY(device.readExactly(3, 2000).size() == 3);
        comm.stopSend(job);
        // The count is read only after running has dropped, as a repeat may still finish while the
        // stop takes effect.
        QTRY_VERIFY(!job->running);
        const qint64 stopped = job->done;
        QThread::msleep(100);
        QCOMPARE(job->done.load(), stopped);
    }

    // Two repeats held by XOFF lose nothing, keep each frame whole and in order.
    void xoffHoldsRepeats() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        comm.setHandshaking(1);
        comm.setPortOpen(true);
        // The first byte is XOFF. The exclamation mark behind it serves as a marker: once it
        // arrives as input, the XOFF before it has been received too.
        QVERIFY(device.writeAll(QByteArray("\x13!", 2)));
        QCOMPARE(inputUntil(comm, 1, 5000), QByteArray("!"));
        const QByteArray first("AAAAAAAAAAAAAAA\n");
        const QByteArray second("BBBBBBB\n");
        const auto jobA = comm.startRepeat(first, 2, 100);
        const auto jobB = comm.startRepeat(second, 3, 60);
        // Both jobs finish although the line is held, because a repeat counts as done when its
        // frame is queued, not when it has left.
        QTRY_VERIFY_WITH_TIMEOUT(!jobA->running && !jobB->running, 5000);
        // Held: nothing got through the XOFF.
        QCOMPARE(device.readAvailable(50), QByteArray());
        QVERIFY(device.writeAll("\x11"));
        const QByteArray got = device.readExactly(100 * first.size() + 60 * second.size());
        // The two repeats may interleave, so frames are counted instead of comparing one fixed
        // sequence.
        QCOMPARE(got.count(first), 100);
        QCOMPARE(got.count(second), 60);
        // Taking out all whole frames must leave nothing; a frame broken up by the other repeat
        // would leave pieces behind.
        QCOMPARE(QByteArray(got).replace(first, "").replace(second, ""), QByteArray());
    }

    void fileSendExact() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        comm.setPortOpen(true);
        QByteArray file(16 * 1024 * 1024, Qt::Uninitialized);
        // The first term alone repeats after 256 bytes. Adding i / 256 shifts each block by one,
        // so a lost, doubled or swapped block of that size changes the content.
        for (qsizetype i = 0; i < file.size(); ++i)
            file[i] = char((i * 7 + i / 256) & 0xFF);
        const auto job = comm.startFileSend(file, 0, 0);
        const QByteArray got = device.readExactly(file.size(), 60000);
        QCOMPARE(got.size(), file.size());
        QVERIFY(got == file);
        QTRY_VERIFY(!job->running);
        QCOMPARE(job->done.load(), file.size());
    }

    // The gaps between bytes show the pacing: per byte, and more after each line end.
    void fileSendPaced() {
        PtyPair device;
        mapPort(1, device.slavePath());
        MSComm comm;
        comm.setPortOpen(true);
        const QByteArray file("ab\ncd\n");
        // A pause of 20 ms follows each byte, and a line feed adds 60 ms, which makes 80.
        const auto job = comm.startFileSend(file, 20, 60);
        std::vector<qint64> arrivals;
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < file.size() && clock.elapsed() < 5000) {
            const QByteArray piece = device.readAvailable(1);
            // Bytes that come in one read get nearly the same time, so the gaps are measured as
            // the test sees them.
            for (const char c : piece) {
                got.append(c);
                arrivals.push_back(clock.nsecsElapsed() / 1000000);
            }
        }
        QCOMPARE(got, file);
        // a+20 b+20 LF+80 c+20 d+20 LF. The pauses are timed from each write, so they only
        // grow under load; a late read here can shorten one gap by as much as it lengthened
        // the one before, but never the whole.
        const qint64 expected[] = {20, 20, 80, 20, 20};
        // Six bytes have five gaps; the pause after the last line feed has no byte behind it to
        // measure.
        QCOMPARE(arrivals.size(), std::size(expected) + 1);
        // The five gaps add up to 160 ms. The 3 ms allow for a first byte noticed late and for
        // times cut to whole milliseconds.
        QVERIFY2(
            arrivals.back() - arrivals.front() >= 160 - 3,
            qPrintable(QStringLiteral("%1 ms in all").arg(arrivals.back() - arrivals.front())));
        for (std::size_t i = 0; i + 1 < arrivals.size(); ++i) {
            const qint64 gap = arrivals[i + 1] - arrivals[i];
            // Half the pause is enough for a single gap, so the one after the line feed must reach
            // 40 ms, which a plain 20 ms pause would not.
            QVERIFY2(gap >= expected[i] / 2,
                     qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
        }
        QTRY_VERIFY(!job->running);
    }

    void closedPortRefusesSends() {
        MSComm comm;
        // The port was never opened, so both calls must throw with a reason instead of handing
        // back a job that cannot run.
        QVERIFY(!reasonOf([&] { (void)comm.startRepeat("x", 10, 1); }).isEmpty());
        QVERIFY(!reasonOf([&] { (void)comm.startFileSend("x", 0, 0); }).isEmpty());
    }
};

// Provides an application object, and with it an event loop for the QTRY checks, without needing a
// display.
QTEST_GUILESS_MAIN(tst_Emulation)
#include "tst_emulation.moc"
