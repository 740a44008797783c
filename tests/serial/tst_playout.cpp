#include "serial/Playout.h"

#include <QTest>

#include <utility>
#include <vector>

// When relayed bytes leave: the start of a frame waits so that the line rides out a stall of the
// reading host, what comes meanwhile goes with it, and nothing else waits.
class tst_Playout : public QObject {
    Q_OBJECT
private slots:
    void holdByLine_data();
    void holdByLine();
    void dueByArrival_data();
    void dueByArrival();
};

namespace {

LineSettings line(qint32 baud, char parity = 'N', int dataBits = 8,
                  StopBits stopBits = StopBits::One) {
    return {baud, parity, dataBits, stopBits};
}

// Arrivals as (bytes, microseconds) and the moment each may leave.
using Arrivals = std::vector<std::pair<qint64, qint64>>;
using Dues = std::vector<qint64>;

} // namespace

void tst_Playout::holdByLine_data() {
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<qint64>("holdUs");
    // A character of 10 bits at 115200 baud is 86.8 us; a receiver allows 1.5 of them.
    QTest::newRow("115200 8N1") << line(115200) << qint64(1500 - 130);
    QTest::newRow("115200 7E2") << line(115200, 'E', 7, StopBits::Two) << qint64(1500 - 143);
    QTest::newRow("19200 8N1") << line(19200) << qint64(1500 - 781);
    QTest::newRow("921600 8N1") << line(921600) << qint64(1500 - 16);
    // 1.5 characters at 9600 outlast the stall budget: nothing waits.
    QTest::newRow("9600 8N1") << line(9600) << qint64(0);
    QTest::newRow("300 8N1") << line(300) << qint64(0);
}

void tst_Playout::holdByLine() {
    QFETCH(LineSettings, settings);
    QFETCH(qint64, holdUs);
    Playout playout;
    playout.setLine(settings);
    QCOMPARE(playout.holdUs(), holdUs);
    // The first bytes after a silence are a frame's start.
    QCOMPARE(playout.arrive(1, 1000000), 1000000 + holdUs);
}

void tst_Playout::dueByArrival_data() {
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<Dues>("dues");
    constexpr qint64 hold = 1500 - 130;
    constexpr qint64 t = 1000000;
    QTest::newRow("a frame's start waits, what comes meanwhile goes with it, then at once")
        << 115200 << Arrivals{{1, t}, {3, t + 300}, {4, t + 1000}, {8, t + 2000}}
        << Dues{t + hold, t + hold, t + hold, t + 2000};
    // 20 bytes 1.8 ms after the last: the line took that long to carry them, so the source was
    // not quiet; the reading host was late.
    QTest::newRow("bytes behind a stall of this host are no new frame")
        << 115200 << Arrivals{{1, t}, {4, t + 1800}, {20, t + 3600}}
        << Dues{t + hold, t + 1800, t + 3600};
    QTest::newRow("the next frame after a silence waits again")
        << 115200 << Arrivals{{8, t}, {8, t + 20000}} << Dues{t + hold, t + 20000 + hold};
    // 64 bytes take 5.6 ms: a frame that comes while they go out finds the line busy.
    QTest::newRow("a line still sending waits for nothing")
        << 115200 << Arrivals{{64, t}, {8, t + 4000}} << Dues{t + hold, t + 4000};
    QTest::newRow("nothing waits at 9600")
        << 9600 << Arrivals{{1, t}, {8, t + 50000}} << Dues{t, t + 50000};
}

void tst_Playout::dueByArrival() {
    QFETCH(qint32, baud);
    QFETCH(Arrivals, arrivals);
    QFETCH(Dues, dues);
    Playout playout;
    playout.setLine(line(baud));
    Dues got;
    for (const auto& [count, atUs] : arrivals)
        got.push_back(playout.arrive(count, atUs));
    QCOMPARE(got, dues);
}

QTEST_APPLESS_MAIN(tst_Playout)
#include "tst_playout.moc"
