/*
 * Runs a serial control on one end of a pty, with a played UART answering for the modem lines and
 * error counters that a pty lacks. Data bytes and the speed go through the real pty, while DTR,
 * RTS and break reach the played UART, which records them with their times. The tests then compare
 * that record, and the news and counts polled from the control, with what they drove. The played
 * UART has to be in place before the port opens, because opening already sets the output lines.
 */
#include "serial/MSComm.h"
#include "serial/TtyLink.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <sys/ioctl.h>

namespace {

// The kernel's termios2, as <asm/termbits.h> lays it out; that header cannot stand beside
// <termios.h>, so the test reads the speed through its own copy of the layout.
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
// The size of the struct is encoded in the request number, so a copy whose size differs from the
// kernel's layout makes a request the kernel does not know.
const unsigned long getTermios2 = _IOR('T', 0x2A, KernelTermios2);

// A UART's modem lines and counters for a pty, which has neither: the test drives the inputs
// and reads back every call with its time.
class PlayedUart : public ModemControl {
public:
    // The clock starts here and is never restarted, so recorded times count from construction and
    // only their differences matter to the tests.
    explicit PlayedUart(int bits = 0) : m_bits(bits) { m_clock.start(); }

    std::optional<int> lines(int) override {
        QMutexLocker lock(&m_mutex);
        return m_bits;
    }
    int setLine(int, int bit, bool on) override {
        QMutexLocker lock(&m_mutex);
        m_bits = on ? m_bits | bit : m_bits & ~bit;
        // Every bit other than DTR is recorded as "rts". The entry is added even when the line
        // already had that level, so the record shows calls, not changes.
        m_calls.append(
            {m_clock.elapsed(),
             QStringLiteral("%1 %2").arg(bit == TIOCM_DTR ? "dtr" : "rts").arg(int(on))});
        return 0;
    }
    int setBreak(int, bool on) override {
        QMutexLocker lock(&m_mutex);
        m_calls.append({m_clock.elapsed(), QStringLiteral("break %1").arg(int(on))});
        return 0;
    }
    std::optional<LineCounters> counters(int) override {
        QMutexLocker lock(&m_mutex);
        return m_counters;
    }
    // The tty under the played UART marks what it reads as it would on a line.
    bool receivesLineErrors(bool) override { return true; }

    void drive(int inputs) {
        QMutexLocker lock(&m_mutex);
        // Replaces all inputs at once but keeps the outputs the port has set: with DTR and RTS up,
        // driving CTS gives all three, and driving 0 then leaves DTR and RTS.
        m_bits = (m_bits & (TIOCM_DTR | TIOCM_RTS)) | inputs;
    }
    void count(const LineCounters& counters) {
        QMutexLocker lock(&m_mutex);
        // These are running totals that replace the earlier ones; nothing is added up here.
        m_counters = counters;
    }
    struct Call {
        qint64 ms;
        QString what;
    };
    QList<Call> calls() {
        QMutexLocker lock(&m_mutex);
        // The copy is made under the lock, so a caller can walk through it while further calls are
        // being recorded.
        return m_calls;
    }
    QStringList callNames() {
        QStringList names;
        // The lock is taken inside calls(). Taking it here as well would deadlock, since a QMutex
        // is not recursive.
        for (const Call& call : calls())
            names << call.what;
        return names;
    }
    int bits() {
        QMutexLocker lock(&m_mutex);
        return m_bits;
    }

private:
    QMutex m_mutex;
    QElapsedTimer m_clock;
    int m_bits;
    LineCounters m_counters;
    QList<Call> m_calls;
};

// On a timeout this returns the shorter input, so the caller's comparison fails and shows what did
// arrive. The wait between reads keeps the event loop running, which a plain sleep would not.
QByteArray inputUntil(MSComm& comm, qsizetype count, int timeoutMs = 5000) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        got += comm.Input();
        QTest::qWait(2);
    }
    return got;
}

// The match is the last element returned, and news after it in the same batch is not passed on.
// After a timeout the list holds only news that did not match, so a non-empty result proves
// nothing until the caller also checks back().
std::vector<LineNews> newsUntil(MSComm& comm, const std::function<bool(const LineNews&)>& test) {
    std::vector<LineNews> all;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        for (const LineNews& news : comm.takeLineNews()) {
            all.push_back(news);
            if (test(news))
                return all;
        }
        QTest::qWait(5);
    }
    return all;
}

} // namespace

// Lets the enum travel through the test data table as a column type. The macro has to stand at
// global scope, hence after the anonymous namespace.
Q_DECLARE_METATYPE(LineAtOpen)

// A local device's control lines, errors and speeds, on a pty with its driver's lines played.
class TestTtyLines : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and again for each data row, so no line state, record or
    // count carries over.
    void init() {
        m_pty = std::make_unique<PtyPair>();
        mapPort(1, m_pty->slavePath());
        m_uart = std::make_shared<PlayedUart>();
        m_comm = std::make_unique<MSComm>();
        m_comm->setModemControl(m_uart);
    }
    void cleanup() {
        // The control goes first, so that it never outlives the pty its port is open on.
        m_comm.reset();
        m_pty.reset();
    }

    void linesAtOpen_data() {
        QTest::addColumn<LineAtOpen>("dtr");
        QTest::addColumn<LineAtOpen>("rts");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("handshaking");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("after");
        const int both = TIOCM_DTR | TIOCM_RTS;
        QTest::newRow("raise both (the default)") << LineAtOpen::Raise << LineAtOpen::Raise << 0
                                                  << 0 << QStringList{"dtr 1", "rts 1"} << both;
        QTest::newRow("lower both") << LineAtOpen::Lower << LineAtOpen::Lower << both << 0
                                    << QStringList{"dtr 0", "rts 0"} << 0;
        // Starting with RTS alone up shows that keeping makes no call at all and preserves a level
        // that differs between the two lines.
        QTest::newRow("keep both")
            << LineAtOpen::Keep << LineAtOpen::Keep << TIOCM_RTS << 0 << QStringList{} << TIOCM_RTS;
        QTest::newRow("lower DTR, keep RTS") << LineAtOpen::Lower << LineAtOpen::Keep << both << 0
                                             << QStringList{"dtr 0"} << TIOCM_RTS;
        // RTS is asked to go low here, yet no "rts 0" may appear: handshaking 2 leaves that line
        // alone, and only DTR is raised.
        QTest::newRow("RTS/CTS: the driver has RTS") << LineAtOpen::Raise << LineAtOpen::Lower << 0
                                                     << 2 << QStringList{"dtr 1"} << TIOCM_DTR;
    }
    // Set before the open returns, so before the first byte can move.
    void linesAtOpen() {
        QFETCH(LineAtOpen, dtr);
        QFETCH(LineAtOpen, rts);
        QFETCH(int, before);
        QFETCH(int, handshaking);
        QFETCH(QStringList, calls);
        QFETCH(int, after);
        // Replaces the UART from init(), because each row needs its own starting levels before the
        // open.
        m_uart = std::make_shared<PlayedUart>(before);
        m_comm->setModemControl(m_uart);
        m_comm->setLinesAtOpen({dtr, rts});
        m_comm->setHandshaking(handshaking);
        m_comm->setPortOpen(true);
        QCOMPARE(m_uart->callNames(), calls);
        QCOMPARE(m_uart->bits(), after);
        const ModemLines lines = m_comm->modemLines();
        QCOMPARE(lines.dtr, (after & TIOCM_DTR) != 0);
        QCOMPARE(lines.rts, (after & TIOCM_RTS) != 0);
    }

    void inputsFollowed_data() {
        QTest::addColumn<int>("inputs");
        QTest::addColumn<ModemLines>("expected");
        ModemLines cts;
        cts.cts = true;
        ModemLines dsr;
        dsr.dsr = true;
        ModemLines dcd;
        dcd.dcd = true;
        ModemLines ri;
        ri.ri = true;
        QTest::newRow("CTS") << TIOCM_CTS << cts;
        QTest::newRow("DSR") << TIOCM_DSR << dsr;
        QTest::newRow("DCD") << TIOCM_CD << dcd;
        QTest::newRow("RI") << TIOCM_RI << ri;
    }
    // Each input change is reported, up and down again, with the outputs as the port set them.
    void inputsFollowed() {
        QFETCH(int, inputs);
        QFETCH(ModemLines, expected);
        // With both outputs low, the expected value can be compared whole: one input set and every
        // other field false.
        m_comm->setLinesAtOpen({LineAtOpen::Lower, LineAtOpen::Lower});
        m_comm->setPortOpen(true);
        (void)m_comm->takeLineNews();
        m_uart->drive(inputs);
        auto news = newsUntil(*m_comm, [&](const LineNews& n) { return n.lines == expected; });
        QVERIFY(!news.empty());
        QCOMPARE(*news.back().lines, expected);
        QCOMPARE(m_comm->modemLines(), expected);
        m_uart->drive(0);
        // News that carries no line state does not match here, because an empty optional differs
        // from a ModemLines with all fields false.
        news = newsUntil(*m_comm, [](const LineNews& n) { return n.lines == ModemLines(); });
        QVERIFY(!news.empty());
        QCOMPARE(*news.back().lines, ModemLines());
    }

    // A ring that comes and goes between two looks shows in the driver's ring counter.
    void shortRingSeen() {
        m_comm->setPortOpen(true);
        (void)m_comm->takeLineNews();
        LineCounters counters;
        // The RI input itself stays low throughout, so the counter is the only possible source of
        // the reported ring.
        counters.ring = 1;
        m_uart->count(counters);
        const auto news =
            newsUntil(*m_comm, [](const LineNews& n) { return n.lines && n.lines->ri; });
        QVERIFY(!news.empty());
        QVERIFY(news.back().lines->ri);
    }

    // The driver's counters become events and counts: none is dropped without a word.
    void errorsCounted() {
        m_comm->setSettings(QStringLiteral("9600,E,8,1"));
        m_comm->setPortOpen(true);
        LineCounters counters;
        counters.parity = 2;
        counters.frame = 1;
        counters.overrun = 1;
        m_uart->count(counters);
        std::vector<LineNews> news;
        // News is gathered on every pass, since the events may arrive spread over several polls.
        // The wait ends on the overrun count alone; the comparisons below then check the rest.
        QVERIFY(QTest::qWaitFor([&] {
            for (const LineNews& n : m_comm->takeLineNews())
                news.push_back(n);
            return m_comm->lineCounts().overrun == 1;
        }));
        QCOMPARE(m_comm->lineCounts(), (LineCounts{0, 1, 2, 1, 0}));
        QStringList texts;
        for (const LineNews& n : news)
            if (n.event)
                texts << describeLineEvent(*n.event);
        // Two parity errors found together make one event with its count in brackets, while a
        // single error is described without a number.
        QCOMPARE(texts, (QStringList{"framing error", "parity error (2)", "overrun error"}));
    }

    // With parity on, every value crosses both ways exactly: a received 0xFF, which the tty
    // doubles under its marking, is one byte again.
    void allByteValuesWithParity() {
        m_comm->setSettings(QStringLiteral("9600,E,8,1"));
        m_comm->setPortOpen(true);
        // Four rounds give 1024 bytes and put 0xFF directly before 0x00 at each seam. That pair
        // also begins the tty's mark for a bad byte, so a wrong decoding would lose data or count
        // an error.
        QByteArray all;
        for (int round = 0; round < 4; ++round)
            for (int value = 0; value < 256; ++value)
                all += char(value);
        QVERIFY(m_pty->writeAll(all));
        QCOMPARE(inputUntil(*m_comm, all.size()), all);
        m_comm->setOutput(all);
        QCOMPARE(m_pty->readExactly(all.size()), all);
        QCOMPARE(m_comm->lineCounts(), LineCounts());
    }

    void pulseLastsItsTime_data() {
        QTest::addColumn<bool>("dtr");
        QTest::addColumn<int>("ms");
        QTest::newRow("DTR 100 ms") << true << 100;
        QTest::newRow("RTS 100 ms") << false << 100;
        QTest::newRow("DTR 300 ms") << true << 300;
    }
    void pulseLastsItsTime() {
        QFETCH(bool, dtr);
        QFETCH(int, ms);
        m_comm->setPortOpen(true);
        // Opening has already recorded its own calls for DTR and RTS, so the pulse is looked for
        // after them.
        const qsizetype before = m_uart->calls().size();
        dtr ? m_comm->pulseDtr(ms) : m_comm->pulseRts(ms);
        QVERIFY(QTest::qWaitFor([&] { return m_uart->calls().size() == before + 2; }, 3000));
        const QList<PlayedUart::Call> calls = m_uart->calls().mid(before);
        const QString line = dtr ? QStringLiteral("dtr") : QStringLiteral("rts");
        QCOMPARE(calls[0].what, line + QStringLiteral(" 0"));
        QCOMPARE(calls[1].what, line + QStringLiteral(" 1"));
        const qint64 held = calls[1].ms - calls[0].ms;
        // A pulse may never be short, but gets 150 ms of slack for late timers: a 100 ms pulse
        // passes from 100 to 249 ms.
        QVERIFY2(held >= ms && held < ms + 150, qPrintable(QString::number(held)));
    }

    void breakLastsItsTime() {
        m_comm->setPortOpen(true);
        m_comm->sendBreak(250);
        QVERIFY(m_comm->sendingBreak());
        // Four calls are the two made by the open, then break on and break off.
        QVERIFY(QTest::qWaitFor([&] { return m_uart->calls().size() == 4; }, 3000));
        const QList<PlayedUart::Call> calls = m_uart->calls();
        QCOMPARE(calls[2].what, QStringLiteral("break 1"));
        QCOMPARE(calls[3].what, QStringLiteral("break 0"));
        const qint64 held = calls[3].ms - calls[2].ms;
        QVERIFY2(held >= 250 && held < 400, qPrintable(QString::number(held)));
        QVERIFY(!m_comm->sendingBreak());
    }

    // Held until released, and released by a close too.
    void breakHeldUntilReleased() {
        m_comm->setPortOpen(true);
        m_comm->sendBreak(0);
        // Long enough for an unwanted timed release to show up as a second break entry.
        QTest::qWait(400);
        QCOMPARE(m_uart->callNames().mid(2), QStringList{"break 1"});
        m_comm->endBreak();
        // Compared without waiting, so the release has to be recorded by the time endBreak()
        // returns.
        QCOMPARE(m_uart->callNames().mid(2), (QStringList{"break 1", "break 0"}));
        m_comm->sendBreak(0);
        QCOMPARE(m_comm->close(), 0);
        QCOMPARE(m_uart->callNames().mid(2),
                 (QStringList{"break 1", "break 0", "break 1", "break 0"}));
    }

    void rtsRefusedUnderHardwareFlowControl() {
        m_comm->setHandshaking(2);
        m_comm->setPortOpen(true);
        QVERIFY_THROWS_EXCEPTION(CommError, m_comm->setRts(false));
        m_comm->setDtr(false);
        // The open raised DTR by default, so a cleared bit shows that DTR can still be set by hand
        // in this mode.
        QCOMPARE(m_uart->bits() & TIOCM_DTR, 0);
    }

    void anyBaudKeptByThePty_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("baud");
        QTest::newRow("250000") << QStringLiteral("250000,N,8,1") << 250000;
        QTest::newRow("31250 (MIDI)") << QStringLiteral("31250,N,8,1") << 31250;
        QTest::newRow("back to a standard rate") << QStringLiteral("115200,N,8,1") << 115200;
    }
    // The speed, read from the master side, is the one asked for, also after a change on the
    // open port.
    void anyBaudKeptByThePty() {
        QFETCH(QString, settings);
        QFETCH(int, baud);
        m_comm->setSettings(QStringLiteral("250000,N,8,1"));
        m_comm->setPortOpen(true);
        // The port is already open at 250000, so the other rows change the speed of a running
        // port; the first row sets the same speed again.
        m_comm->setSettings(settings);
        KernelTermios2 tio{};
        QCOMPARE(::ioctl(m_pty->master(), getTermios2, &tio), 0);
        QCOMPARE(int(tio.c_ospeed), baud);
        QCOMPARE(int(tio.c_ispeed), baud);
        // Two bytes show that the port still receives after the change of speed.
        QVERIFY(m_pty->writeAll("ok"));
        QCOMPARE(inputUntil(*m_comm, 2), QByteArray("ok"));
    }

private:
    std::unique_ptr<PtyPair> m_pty;
    std::shared_ptr<PlayedUart> m_uart;
    // Declared last and so destroyed first, the same order that cleanup() follows.
    std::unique_ptr<MSComm> m_comm;
};

// Supplies an application object without a GUI, which the waits need for their event loop.
QTEST_GUILESS_MAIN(TestTtyLines)
#include "tst_ttylines.moc"
