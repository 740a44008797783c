#include "serial/DeadlineTimer.h"

#include <QElapsedTimer>
#include <QTest>

#include <vector>

// The timer behind the repeats: it fires once for each start, never before the moment asked,
// and not at all once stopped.
class tst_DeadlineTimer : public QObject {
    Q_OBJECT
private slots:
    void firesOnceNotBeforeItsMoment_data();
    void firesOnceNotBeforeItsMoment();
    void aMomentGoneFiresOnTheNextPass();
    void stoppedNeverFires();
    void aNewStartReplacesTheLast();
};

void tst_DeadlineTimer::firesOnceNotBeforeItsMoment_data() {
    QTest::addColumn<qint64>("delayUs");
    // Below, at and above a millisecond, where a millisecond timer rounds.
    for (const qint64 delay : {300, 1000, 1499, 1500, 2700, 20000})
        QTest::newRow(qPrintable(QStringLiteral("%1 us").arg(delay))) << delay;
}

void tst_DeadlineTimer::firesOnceNotBeforeItsMoment() {
    QFETCH(qint64, delayUs);
    std::vector<qint64> fired;
    DeadlineTimer timer([&fired] { fired.push_back(DeadlineTimer::nowUs()); }, nullptr);
    // A timer that rounds to the nearest millisecond fires up to half of one early at these.
    for (int round = 0; round < 5; ++round) {
        fired.clear();
        const qint64 due = DeadlineTimer::nowUs() + delayUs;
        timer.startAt(due);
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), std::size_t(1), 2000);
        QVERIFY2(fired.front() >= due,
                 qPrintable(QStringLiteral("%1 us early").arg(due - fired.front())));
        QTest::qWait(0);
        QCOMPARE(fired.size(), std::size_t(1));
    }
}

void tst_DeadlineTimer::aMomentGoneFiresOnTheNextPass() {
    int fired = 0;
    DeadlineTimer timer([&fired] { ++fired; }, nullptr);
    timer.startAt(DeadlineTimer::nowUs() - 5000);
    QCOMPARE(fired, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 1000);
    timer.startAt(0);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 2, 1000);
}

void tst_DeadlineTimer::stoppedNeverFires() {
    int fired = 0;
    DeadlineTimer timer([&fired] { ++fired; }, nullptr);
    timer.startIn(2000);
    timer.stop();
    QTest::qWait(50);
    QCOMPARE(fired, 0);
    // Also once it has expired without the event loop seeing it.
    timer.startIn(1000);
    QTest::qSleep(10);
    timer.stop();
    QTest::qWait(50);
    QCOMPARE(fired, 0);
}

void tst_DeadlineTimer::aNewStartReplacesTheLast() {
    std::vector<qint64> fired;
    DeadlineTimer timer([&fired] { fired.push_back(DeadlineTimer::nowUs()); }, nullptr);
    const qint64 later = DeadlineTimer::nowUs() + 40000;
    timer.startIn(1000);
    timer.startAt(later);
    QTest::qWait(100);
    QCOMPARE(fired.size(), std::size_t(1));
    QVERIFY(fired.front() >= later);
}

QTEST_GUILESS_MAIN(tst_DeadlineTimer)
#include "tst_deadlinetimer.moc"
