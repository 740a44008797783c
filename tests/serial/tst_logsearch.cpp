/*
 * Checks searching a ReceiveLog for byte patterns in both directions. Each test fills a log,
 * builds a pattern with LogSearch::exactly, and compares the offsets that forward and backward
 * return, with -1 for no match. Forward accepts a match that starts at the given position or
 * later; backward wants one that starts before it.
 */
#include "serial/LogSearch.h"
#include "serial/ReceiveLog.h"

#include <QTest>

namespace {

// 1 MiB. The table places needles relative to multiples of it, and the log is a little longer than
// two of them.
constexpr qsizetype kBlock = qsizetype(1) << 20;

// A log of filler with "needle" at the offsets given.
void fill(ReceiveLog& log, qsizetype size, const QList<qsizetype>& needles) {
    QByteArray bytes(size, '.');
    for (qsizetype at : needles)
        bytes.replace(at, 6, "needle");
    // The last piece is shorter, 97252 bytes for a log of 2097252, and sliced must not be asked
    // for more than remains.
    for (qsizetype done = 0; done < size; done += 100000)
        log.append(QByteArrayView(bytes).sliced(done, std::min<qsizetype>(100000, size - done)));
}

} // namespace

class tst_LogSearch : public QObject {
    Q_OBJECT

private slots:
    void findsBothWays_data() {
        QTest::addColumn<QList<qsizetype>>("needles");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("next");
        QTest::addColumn<qsizetype>("previous");
        QTest::newRow("at the start")
            << QList<qsizetype>{0} << qsizetype(0) << qsizetype(0) << qsizetype(-1);
        // Only the start of a match counts: the one at 10 runs to 15, past position 11, yet
        // backward still finds it.
        QTest::newRow("from inside a match finds the next one")
            << QList<qsizetype>{10, 500} << qsizetype(11) << qsizetype(500) << qsizetype(10);
        // Three bytes of the needle lie before the 1 MiB mark and three after it.
        QTest::newRow("across a storage block")
            << QList<qsizetype>{kBlock - 3} << qsizetype(5) << kBlock - 3 << qsizetype(-1);
        // The needle takes the last six of the 2 * kBlock + 100 bytes, so a search that stops one
        // start too early misses it.
        QTest::newRow("at the very end") << QList<qsizetype>{2 * kBlock + 94} << qsizetype(0)
                                         << 2 * kBlock + 94 << qsizetype(-1);
        QTest::newRow("none after, one before")
            << QList<qsizetype>{100} << qsizetype(200) << qsizetype(-1) << qsizetype(100);
    }
    void findsBothWays() {
        QFETCH(QList<qsizetype>, needles);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, next);
        QFETCH(qsizetype, previous);
        ReceiveLog log;
        fill(log, 2 * kBlock + 100, needles);
        const LogSearch::Pattern needle = LogSearch::exactly("needle");
        QCOMPARE(LogSearch::forward(log, needle, from), next);
        QCOMPARE(LogSearch::backward(log, needle, from), previous);
    }

    // A position may allow several values: here a blank for both NUL and space.
    void positionsWithSeveralValues() {
        ReceiveLog log;
        // The length is given because the text holds a NUL. Matches start at 0, over the NUL, and
        // at 4, over the space.
        log.append(QByteArray("a\0b a b", 7));
        LogSearch::Pattern pattern = LogSearch::exactly("a b");
        // Adds NUL to the values allowed in the middle; the space set by exactly stays allowed.
        pattern[1].set(0);
        QCOMPARE(LogSearch::forward(log, pattern, 0), 0);
        QCOMPARE(LogSearch::forward(log, pattern, 1), 4);
        QCOMPARE(LogSearch::backward(log, pattern, 7), 4);
        QCOMPARE(LogSearch::backward(log, pattern, 4), 0);
    }

    // An empty log, an empty pattern and a pattern longer than the log all give -1. The last case
    // searches for a byte that is negative where char is signed.
    void nothingToFind() {
        ReceiveLog log;
        QCOMPARE(LogSearch::forward(log, LogSearch::exactly("x"), 0), -1);
        log.append("abc");
        QCOMPARE(LogSearch::forward(log, LogSearch::exactly({}), 0), -1);
        QCOMPARE(LogSearch::forward(log, LogSearch::exactly("abcd"), 0), -1);
        QCOMPARE(LogSearch::backward(log, LogSearch::exactly("abcd"), 3), -1);
        QCOMPARE(LogSearch::forward(log, LogSearch::exactly("\xFF"), 0), -1);
    }
};

QTEST_GUILESS_MAIN(tst_LogSearch)
#include "tst_logsearch.moc"
