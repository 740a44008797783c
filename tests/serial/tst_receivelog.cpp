/*
 * Holds ReceiveLog to simple models kept in plain byte arrays: its text, its hex rendering, its
 * index of lines and its signals. splitLines is the reference for where lines end, and
 * compareLines checks a log against it, forwards from line to offsets and back from offset to
 * line. The same kind of data goes in whole, byte by byte or in pieces of varying size, because
 * the way the bytes were cut must not show in the result. The generators that choose sizes start
 * from fixed seeds, so a run repeats the same choices. The last test fills a log from the pieces a
 * MonitorLog holds and then destroys the monitor.
 */
#include "serial/MonitorLog.h"
#include "serial/ReceiveLog.h"
#include "support/TestBytes.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The lines of some bytes as a reader would split them by hand, each as [start, end).
struct Line {
    qsizetype start;
    qsizetype end;
};

// CR LF is one line end, while a lone CR and a lone LF are one each. "a\r\r\nb" gives [0, 1), [2,
// 2) and [4, 5): the first CR stands alone, as another CR follows it.
std::vector<Line> splitLines(const QByteArray& bytes) {
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            lines.push_back({start, i});
            start = i + 2;
            // Steps over the LF as well, or the next round would count it as a second line end.
            ++i;
        } else if (bytes[i] == '\r' || bytes[i] == '\n') {
            lines.push_back({start, i});
            start = i + 1;
        }
    }
    // The last line is added even when empty, so no bytes at all still make one line, [0, 0), and
    // bytes that end in a line end have an empty line after it.
    lines.push_back({start, bytes.size()});
    return lines;
}

// A QCOMPARE that fails in here marks the test as failed but returns only from this helper; the
// calling test runs on.
void compareLines(const ReceiveLog& log, const QByteArray& bytes) {
    const std::vector<Line> lines = splitLines(bytes);
    QCOMPARE(log.lineCount(), qsizetype(lines.size()));
    qsizetype longest = 0;
    for (qsizetype line = 0; line < qsizetype(lines.size()); ++line) {
        QCOMPARE(log.lineStart(line), lines[line].start);
        QCOMPARE(log.lineEnd(line), lines[line].end);
        longest = std::max(longest, lines[line].end - lines[line].start);
    }
    QCOMPARE(log.longestLine(), longest);
    for (qsizetype line = 0; line < qsizetype(lines.size()); ++line) {
        // The bytes of a line end belong to the line they close, so a line reaches up to the start
        // of the next. For the last line the extra 1 makes next - 1 equal bytes.size(), the offset
        // just past the last byte, which has to map to that line too.
        const qsizetype next =
            line + 1 < qsizetype(lines.size()) ? lines[line + 1].start : bytes.size() + 1;
        for (qsizetype offset :
             {lines[line].start, (lines[line].start + next) / 2, lines[line].end, next - 1})
            QCOMPARE(log.lineOf(offset), line);
    }
}

} // namespace

class tst_ReceiveLog : public QObject {
    Q_OBJECT
private slots:
    void hexRendering_data();
    void hexRendering();
    void allByteValues();
    void appendAndClear();
    void acrossStorageBoundaries();
    void lines_data();
    void lines();
    void linesOverManyCheckpoints();
    void sharedWithMonitor();
};

void tst_ReceiveLog::hexRendering_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    QTest::newRow("line end and top value")
        << QByteArray("\x41\x0D\x0A\xFF", 4) << QByteArray("41,0D,0A,FF,");
    // The length is passed because the zero byte would end the literal if it were read as a C
    // string.
    QTest::newRow("zero, LF, DEL, 255")
        << QByteArray("\x00\x0A\x7F\xFF", 4) << QByteArray("00,0A,7F,FF,");
    QTest::newRow("below sixteen") << QByteArray("\x01\x0F\x10", 3) << QByteArray("01,0F,10,");
}

void tst_ReceiveLog::hexRendering() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    QCOMPARE(ReceiveLog::hexRendering(bytes), hex);
    ReceiveLog log;
    log.append(bytes);
    QCOMPARE(log.hexText(), hex);
    QCOMPARE(log.hexSize(), hex.size());
}

void tst_ReceiveLog::allByteValues() {
    QByteArray bytes;
    QByteArray hex;
    for (int value = 0; value < 256; ++value) {
        bytes.append(char(value));
        // Each byte takes two capital digits and a comma, the last byte too: 10 becomes "a", then
        // "0a", then "0A,".
        hex.append(QByteArray::number(value, 16).rightJustified(2, '0').toUpper() + ',');
    }
    ReceiveLog log;
    log.append(bytes);
    QCOMPARE(log.size(), 256);
    QCOMPARE(log.text(), bytes);
    QCOMPARE(log.hexText(), hex);
    for (int value = 0; value < 256; ++value)
        QCOMPARE(static_cast<unsigned char>(log.at(value)), value);
}

void tst_ReceiveLog::appendAndClear() {
    ReceiveLog log;
    QSignalSpy appended(&log, &ReceiveLog::appended);
    QSignalSpy cleared(&log, &ReceiveLog::cleared);

    log.append("AT\r");
    // Appending nothing must not emit the signal: three appends lead to two signals below.
    log.append(QByteArrayView());
    log.append(QByteArray("\0OK", 3));
    QCOMPARE(log.text(), QByteArray("AT\r\0OK", 6));
    QCOMPARE(appended.size(), 2);
    // Both arguments are 3: three bytes stood in the log before this append, and three came with
    // it.
    QCOMPARE(appended.at(1).at(0).value<qsizetype>(), 3);
    QCOMPARE(appended.at(1).at(1).value<qsizetype>(), 3);

    log.clear();
    QCOMPARE(cleared.size(), 1);
    QCOMPARE(log.size(), 0);
    QCOMPARE(log.text(), QByteArray());
    QCOMPARE(log.hexText(), QByteArray());
    // A cleared log has one empty line, not none.
    QCOMPARE(log.lineCount(), 1);
    QCOMPARE(log.longestLine(), 0);

    log.append("\nX");
    QCOMPARE(appended.last().at(0).value<qsizetype>(), 0);
    QCOMPARE(log.text(), QByteArray("\nX"));
    QCOMPARE(log.lineCount(), 2);
}

void tst_ReceiveLog::acrossStorageBoundaries() {
    const QByteArray bytes = randomBytes(3 * 1024 * 1024 + 12345, 7);
    ReceiveLog log;
    QRandomGenerator random(11);
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype count = std::min<qsizetype>(random.bounded(1, 70000), bytes.size() - done);
        log.append(QByteArrayView(bytes).sliced(done, count));
        done += count;
    }
    QCOMPARE(log.size(), bytes.size());
    QVERIFY(log.text() == bytes);
    // toHex puts its separator only between bytes, so the comma after the last one is added by
    // hand.
    QVERIFY(log.hexText() == bytes.toHex(',').toUpper() + ',');

    const qsizetype mebibyte = 1024 * 1024;
    // The offsets lie on both sides of whole mebibytes: from mebibyte - 3, ten bytes are three
    // before the boundary and seven after it. From five before the end only five are left to
    // return.
    for (qsizetype from : {qsizetype(0), mebibyte - 3, 2 * mebibyte - 1, bytes.size() - 5}) {
        QCOMPARE(log.mid(from, 10), bytes.mid(from, 10));
        QCOMPARE(log.at(from), bytes.at(from));
    }
    QCOMPARE(log.mid(mebibyte - 100, 2 * mebibyte), bytes.mid(mebibyte - 100, 2 * mebibyte));
    // The part of the range before offset 0 is cut off, not moved: of the eight bytes from -4,
    // only 0 to 3 remain.
    QCOMPARE(log.mid(-4, 8), bytes.mid(0, 4));
    QCOMPARE(log.mid(bytes.size() - 2, 100), bytes.right(2));
    // A segment runs only to the end of its block of storage, here three bytes further on, and is
    // empty at the end of the log.
    QCOMPARE(log.segment(mebibyte - 3).size(), 3);
    QCOMPARE(log.segment(bytes.size()).size(), 0);
}

void tst_ReceiveLog::lines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no line end") << QByteArray("abc");
    QTest::newRow("CR LF") << QByteArray("ab\r\ncd");
    QTest::newRow("lone LF") << QByteArray("ab\ncd");
    QTest::newRow("lone CR") << QByteArray("ab\rcd");
    QTest::newRow("CR then CR LF") << QByteArray("a\r\r\nb");
    QTest::newRow("LF then CR") << QByteArray("\n\r");
    QTest::newRow("ends in CR") << QByteArray("ab\r");
    QTest::newRow("ends in CR LF") << QByteArray("ab\r\n\r\n");
    QTest::newRow("empty lines") << QByteArray("\n\n\nlast");
    // Of these codes only the CR ends a line, which leaves the lines [0, 5) and [6, 7).
    QTest::newRow("other control codes") << QByteArray("\x00\x0B\x0C\x85\xA0\r\x1A", 7);
}

void tst_ReceiveLog::lines() {
    QFETCH(QByteArray, bytes);
    ReceiveLog whole;
    whole.append(bytes);
    compareLines(whole, bytes);

    // A CR at the end of one chunk and its LF at the start of the next make one line end.
    ReceiveLog byteByByte;
    for (char byte : bytes) {
        byteByByte.append(QByteArrayView(&byte, 1));
        // Checked after each byte, since an LF can change a line already found: "ab\r" has its
        // second line at 3, and the LF that follows moves it to 4.
        compareLines(byteByByte, bytes.left(byteByByte.size()));
    }
}

void tst_ReceiveLog::linesOverManyCheckpoints() {
    QByteArray bytes;
    QRandomGenerator random(5);
    const char alphabet[] = {'x', 'y', '\r', '\n'};
    while (bytes.size() < 200000) {
        if (random.bounded(50) == 0)
            bytes.append(QByteArray(random.bounded(30000), 'L'));
        // Half of the picks are from the letters alone and half from all four, so about a quarter
        // of these bytes are CR or LF.
        bytes.append(alphabet[random.bounded(random.bounded(2) ? 2 : 4)]);
    }
    ReceiveLog log;
    for (qsizetype done = 0; done < bytes.size(); done += 997)
        log.append(
            QByteArrayView(bytes).sliced(done, std::min<qsizetype>(997, bytes.size() - done)));
    compareLines(log, bytes);
}

// A port's log keeps the bytes the monitor keeps of the port's chunks: large pieces shared
// rather than copied, small ones copied, lines found across the pieces, and every byte still
// there once the monitor is gone.
void tst_ReceiveLog::sharedWithMonitor() {
    auto monitor = std::make_unique<MonitorLog>();
    ReceiveLog log;
    QByteArray expected;
    QRandomGenerator random(13);
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    // The other port's bytes come between, so that the pieces lie apart and cross the
    // monitor's blocks.
    for (int chunk = 0; chunk < 60 || monitor->byteCount() < 3 * 1024 * 1024; ++chunk) {
        monitor->append(2, MonitorLog::Kind::Received, MonitorLog::Origin::None,
                        randomBytes(random.bounded(1, 150000), chunk), Stamp::now());
        QByteArray bytes;
        const qsizetype size =
            random.bounded(3) == 0 ? random.bounded(1, 100) : random.bounded(4096, 20000);
        while (bytes.size() < size)
            bytes.append(alphabet[random.bounded(random.bounded(8) ? 2 : 4)]);
        monitor->append(1, MonitorLog::Kind::Received, MonitorLog::Origin::None, bytes,
                        Stamp::now());
        // The chunk may come back in several pieces where it crosses the monitor's blocks.
        const std::vector<SharedBytes> kept = monitor->lastBytes(bytes.size());
        log.append(kept);
        // expected still has the size the log had before this append, so the segment starts at the
        // first new byte. Equal addresses prove that the log refers to the monitor's memory.
        const bool shared = log.segment(expected.size()).data() == kept.front().data;
        // The size of the first piece decides, not that of the chunk: a large chunk can begin with
        // a short piece at the end of a block, which is copied.
        QCOMPARE(shared, kept.front().size >= 4096);
        expected.append(bytes);
    }
    QVERIFY(log.text() == expected);
    compareLines(log, expected);
    monitor.reset();
    QVERIFY(log.text() == expected);
    QVERIFY(log.hexText() == expected.toHex(',').toUpper() + ',');
}

QTEST_GUILESS_MAIN(tst_ReceiveLog)
#include "tst_receivelog.moc"
