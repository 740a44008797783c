/*
 * Checks how MonitorLog groups timed chunks into records, seals them, lays them out in rows and
 * stores them. Chunks are appended with artificial stamps, so the timing rules are tested without
 * waiting. A chunk joins the last record while port, kind and origin match, the pause is within
 * the gap and no end byte has closed it. The row test also reads the log back through MonitorText.
 */
#include "serial/MonitorLog.h"
#include "serial/MonitorText.h"

#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

using Kind = MonitorLog::Kind;
using Origin = MonitorLog::Origin;

// One chunk handed to the monitor: on which port, which way, when (in ms) and what.
struct Chunk {
    int port;
    Kind kind;
    Origin origin;
    int atMs;
    QByteArray bytes;
};

// Both parts of the stamp are in microseconds and advance together: the second starts at zero, the
// first at a fixed base. Widening before the multiplication keeps large values of ms from
// overflowing int.
Stamp at(int ms) {
    return {1700000000000000 + qint64(ms) * 1000, qint64(ms) * 1000};
}

// The record still open is included, so tests can compare the last length without sealing it
// first.
QList<qint64> lengths(const MonitorLog& log) {
    QList<qint64> out;
    for (qsizetype i = 0; i < log.recordCount(); ++i)
        out << log.record(i).length;
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Chunk>)
Q_DECLARE_METATYPE(MonitorLog::Gap)
Q_DECLARE_METATYPE(std::optional<quint8>)

class tst_MonitorLog : public QObject {
    Q_OBJECT

private slots:
    void splitting_data() {
        QTest::addColumn<std::vector<Chunk>>("chunks");
        QTest::addColumn<MonitorLog::Gap>("gap");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<std::optional<quint8>>("endByte");
        QTest::addColumn<QList<qint64>>("records");

        // A default Gap is expected to mean 100 ms, and the rows named after that time depend on
        // it.
        const MonitorLog::Gap ms100{};
        const auto in1 = [](int ms, QByteArray b) {
            return Chunk{1, Kind::Received, Origin::None, ms, b};
        };
        QTest::newRow("50 ms apart merge at 100 ms")
            << std::vector{in1(0, "ab"), in1(50, "cd"), in1(100, "ef")} << ms100 << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{6};
        QTest::newRow("150 ms apart split at 100 ms")
            << std::vector{in1(0, "ab"), in1(150, "cd"), in1(300, "ef")} << ms100 << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{2, 2, 2};
        // The limit is inclusive: a pause must exceed the gap to split.
        QTest::newRow("exactly the gap still joins")
            << std::vector{in1(0, "ab"), in1(100, "cd")} << ms100 << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{4};
        QTest::newRow("direction change splits")
            << std::vector{in1(0, "ab"), Chunk{1, Kind::Sent, Origin::Relay, 1, "cd"}, in1(2, "ef")}
            << ms100 << "9600,N,8,1" << std::optional<quint8>() << QList<qint64>{2, 2, 2};
        QTest::newRow("port change splits")
            << std::vector{in1(0, "ab"), Chunk{2, Kind::Received, Origin::None, 1, "cd"}} << ms100
            << "9600,N,8,1" << std::optional<quint8>() << QList<qint64>{2, 2};
        // Port and kind are equal and the pause is 1 ms, so the differing origin alone causes the
        // split.
        QTest::newRow("send and relay out of one port are two records")
            << std::vector{Chunk{1, Kind::Sent, Origin::Send, 0, "ab"},
                           Chunk{1, Kind::Sent, Origin::Relay, 1, "cd"}}
            << ms100 << "9600,N,8,1" << std::optional<quint8>() << QList<qint64>{2, 2};
        // The end byte belongs to the record it ends, hence 3 and 3. After the trailing one no
        // empty record appears; the next chunk starts a new one although just 1 ms has passed.
        QTest::newRow("end byte ends a record inside a chunk")
            << std::vector{in1(0, "ab\ncd\n"), in1(1, "ef")} << ms100 << "9600,N,8,1"
            << std::optional<quint8>('\n') << QList<qint64>{3, 3, 2};
        // 3.5 characters of 10 bits at 9600 baud are 3.6 ms.
        QTest::newRow("3.5 character times at 9600 baud: 3 ms joins")
            << std::vector{in1(0, "ab"), in1(3, "cd")}
            << MonitorLog::Gap{MonitorLog::Gap::Unit::Characters, 3.5} << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{4};
        QTest::newRow("3.5 character times at 9600 baud: 4 ms splits")
            << std::vector{in1(0, "ab"), in1(4, "cd")}
            << MonitorLog::Gap{MonitorLog::Gap::Unit::Characters, 3.5} << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{2, 2};
        // Start bit, 8 data bits, parity and 2 stop bits make 12, and 3.5 * 12 / 1200 is 35 ms, so
        // 30 ms joins. Counting 10 bits would give about 29 ms and split, so this row shows that
        // the settings' parity and stop bits are used.
        QTest::newRow("3.5 character times of 12 bits at 1200 baud: 30 ms joins")
            << std::vector{in1(0, "ab"), in1(30, "cd")}
            << MonitorLog::Gap{MonitorLog::Gap::Unit::Characters, 3.5} << "1200,E,8,2"
            << std::optional<quint8>() << QList<qint64>{4};
        // The 10 µs gap is raised to 1 ms, and a pause of exactly that still joins.
        QTest::newRow("a gap below 1 ms counts as 1 ms")
            << std::vector{in1(0, "ab"), in1(1, "cd")}
            << MonitorLog::Gap{MonitorLog::Gap::Unit::Microseconds, 10} << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{4};
        // The gap of 60 s is lowered to 10 s, which the pause of 10001 ms exceeds by 1 ms.
        QTest::newRow("a gap above 10 s counts as 10 s")
            << std::vector{in1(0, "ab"), in1(10001, "cd")}
            << MonitorLog::Gap{MonitorLog::Gap::Unit::Microseconds, 60e6} << "9600,N,8,1"
            << std::optional<quint8>() << QList<qint64>{2, 2};
    }
    void splitting() {
        QFETCH(std::vector<Chunk>, chunks);
        QFETCH(MonitorLog::Gap, gap);
        QFETCH(QString, settings);
        QFETCH(std::optional<quint8>, endByte);
        QFETCH(QList<qint64>, records);
        MonitorLog log;
        log.setGap(gap);
        log.setEndByte(endByte);
        // A gap given in characters has a length in time only through the line settings, so both
        // ports that the rows use get them before the first chunk.
        log.setLineSettings(1, settings);
        log.setLineSettings(2, settings);
        QByteArray all;
        for (const Chunk& c : chunks) {
            log.append(c.port, c.kind, c.origin, c.bytes, at(c.atMs));
            all += c.bytes;
        }
        QCOMPARE(lengths(log), records);
        // Splitting may move the record borders but must not lose, repeat or reorder bytes, so the
        // records joined in order give back the input.
        QByteArray kept;
        for (qsizetype i = 0; i < log.recordCount(); ++i)
            kept += log.bytes(log.record(i));
        QCOMPARE(kept, all);
    }

    void idleRecordIsSealedOnlyAfterItsGap() {
        MonitorLog log;
        QSignalSpy sealed(&log, &MonitorLog::sealed);
        log.append(1, Kind::Received, Origin::None, "ab", at(0));
        // At exactly 100 ms another chunk could still join, so sealing must wait until 101 ms.
        // Sealing earlier would close a record that may still grow.
        log.sealIfIdle(at(100));
        QCOMPARE(sealed.size(), 0);
        log.sealIfIdle(at(101));
        QCOMPARE(sealed.size(), 1);
        QCOMPARE(log.sealedCount(), 1);
    }

    void rowsCountSixteenBytesAndOneEventEach() {
        MonitorLog log;
        log.addEvent(1, Kind::Opened, QStringLiteral("opened /dev/x at 9600,N,8,1"), at(0));
        log.append(1, Kind::Received, Origin::None, QByteArray(33, 'x'), at(1));
        log.append(2, Kind::Sent, Origin::Relay, QByteArray(16, 'y'), at(2));
        // The event takes one row, 33 bytes take three (16, 16 and 1), and 16 bytes fill exactly
        // one with no empty row after it.
        QCOMPARE(log.rowCount(), 1 + 3 + 1);
        // A place is the record's index and the row within that record: row 3 is the third row of
        // record 1, and row 4 the first of record 2.
        QCOMPARE(log.rowPlace(0), (std::pair<qsizetype, qint64>(0, 0)));
        QCOMPARE(log.rowPlace(3), (std::pair<qsizetype, qint64>(1, 2)));
        QCOMPARE(log.rowPlace(4), (std::pair<qsizetype, qint64>(2, 0)));
        // Row 1 is the first of the received record, 1 ms after the event before it. The text is a
        // stamp column, two blanks and a direction column, which is why the slices start at
        // stampWidth + 2.
        const QString row = MonitorText::row(log, 1, MonitorText::StampForm::SincePrevious);
        QCOMPARE(row.left(MonitorText::stampWidth).trimmed(), QStringLiteral("+0.001000"));
        QCOMPARE(row.mid(MonitorText::stampWidth + 2, MonitorText::directionWidth).trimmed(),
                 QStringLiteral("COM1 in"));
        QCOMPARE(MonitorText::row(log, 4, MonitorText::StampForm::SinceStart)
                     .left(MonitorText::stampWidth + 2 + MonitorText::directionWidth)
                     .simplified(),
                 QStringLiteral("0.002000 COM2 out relay"));
    }

    // Appending costs the chunk, not the log: a long record keeps one block per MiB.
    void memoryStaysNearOneBytePerByte() {
        MonitorLog log;
        const QByteArray chunk(4096, 'z');
        // Alternating ports makes each chunk a record of its own: 4096 records of 4096 bytes, 16
        // MiB in all. The limit thus covers the cost of records too, leaving about 400 bytes of
        // overhead for each.
        for (int i = 0; i < 4096; ++i)
            log.append(1 + i % 2, Kind::Received, Origin::None, chunk, at(i));
        QCOMPARE(log.byteCount(), qint64(16) << 20);
        QVERIFY(log.memoryUsed() < log.byteCount() * 11 / 10);
    }
};

QTEST_GUILESS_MAIN(tst_MonitorLog)
#include "tst_monitorlog.moc"
