#include "serial/MSComm.h"
#include "serial/RealtimeIo.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <functional>
#include <optional>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a thread of its own, as the I/O threads ask from theirs.
template <typename Result> Result inThread(const std::function<Result()>& body) {
    Result result{};
    std::thread thread([&] { result = body(); });
    thread.join();
    return result;
}

// Whether this process may run a thread real-time at all; the tests that need it skip where
// the machine grants none (a user without CAP_SYS_NICE or RLIMIT_RTPRIO).
bool permitted() {
    return inThread<bool>([] {
        const bool granted = RealtimeIo::request();
        RealtimeIo::release();
        return granted;
    });
}

int policyOf(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    return policy < 0 ? policy : policy & ~SCHED_RESET_ON_FORK;
}

// Runs body in a forked child and returns what it exits with; the child never returns here.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The thread of this process with that name, if it runs.
std::optional<pid_t> threadNamed(const QString& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            return pid_t(tid.toInt());
    }
    return std::nullopt;
}

} // namespace

class TestRealtimeIo : public QObject {
    Q_OBJECT

private slots:
    void grantedToTheThreadAlone();
    void unprivilegedUserGetsWhatTheLimitAllows_data();
    void unprivilegedUserGetsWhatTheLimitAllows();
    void threadThatKeepsTheProcessorFallsBack();
    void ioThreadOfAnOpenPortRunsRealtime();
};

void TestRealtimeIo::grantedToTheThreadAlone() {
    if (!permitted())
        QSKIP("this user may not run threads real-time");
    struct Seen {
        bool active = false;
        int policy = -1;
        int childPolicy = -1;
        bool activeAfterRelease = true;
    };
    const Seen seen = inThread<Seen>([] {
        Seen s;
        (void)RealtimeIo::request();
        s.active = RealtimeIo::active();
        s.policy = policyOf(0);
        // A program started from here runs as any other.
        s.childPolicy = inChild([] { return policyOf(0); });
        RealtimeIo::release();
        s.activeAfterRelease = RealtimeIo::active();
        return s;
    });
    QVERIFY(seen.active);
    QCOMPARE(seen.policy, SCHED_RR);
    QCOMPARE(seen.childPolicy, SCHED_OTHER);
    QVERIFY(!seen.activeAfterRelease);
    // The thread that did not ask keeps ordinary scheduling.
    QCOMPARE(policyOf(0), SCHED_OTHER);
}

void TestRealtimeIo::unprivilegedUserGetsWhatTheLimitAllows_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("priority");
    QTest::newRow("no limit granted") << 0 << 0;
    QTest::newRow("below the priority asked") << 3 << 3;
    QTest::newRow("above it") << 50 << RealtimeIo::priority;
}

void TestRealtimeIo::unprivilegedUserGetsWhatTheLimitAllows() {
    QFETCH(int, limit);
    QFETCH(int, priority);
    if (geteuid() != 0)
        QSKIP("dropping to another user needs root");
    // The child sets the limit as an administrator would, drops to nobody and asks; it exits
    // with the priority it runs at, 0 for ordinary scheduling, 99 for a limit it could not set.
    const int got = inChild([limit] {
        const rlimit rtprio{rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_RTPRIO, &rtprio) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            return 99;
        const bool granted = RealtimeIo::request();
        sched_param param{};
        sched_getparam(0, &param);
        if (granted != RealtimeIo::active())
            return 98;
        return granted ? param.sched_priority : 0;
    });
    if (got == 99)
        QSKIP("raising RLIMIT_RTPRIO needs CAP_SYS_RESOURCE, which this root lacks");
    QCOMPARE(got, priority);
}

void TestRealtimeIo::threadThatKeepsTheProcessorFallsBack() {
    if (!permitted())
        QSKIP("this user may not run threads real-time");
    struct Seen {
        bool granted = false;
        bool fellBack = false;
        qint64 spunMs = 0;
    };
    // Twice: the second thread must fall back as soon as the first did.
    for (int round = 0; round < 2; ++round) {
        const int fallbacksBefore = RealtimeIo::fallbacks();
        const Seen seen = inThread<Seen>([] {
            Seen s;
            s.granted = RealtimeIo::request();
            QElapsedTimer spinning;
            spinning.start();
            // Never sleeps, as an I/O thread that always finds bytes waiting.
            while (spinning.elapsed() < 3000 && !(s.fellBack = !RealtimeIo::active())) {
            }
            s.spunMs = spinning.elapsed();
            RealtimeIo::release();
            return s;
        });
        QVERIFY(seen.granted);
        QVERIFY2(seen.fellBack, "still real-time after 3 s on the processor");
        const QByteArray spun = QByteArray::number(seen.spunMs) + " ms";
        QVERIFY2(seen.spunMs >= RealtimeIo::budgetUs / 1000 - 10, spun.constData());
        QVERIFY2(seen.spunMs < 1000, spun.constData());
        QCOMPARE(RealtimeIo::fallbacks(), fallbacksBefore + 1);
    }
}

void TestRealtimeIo::ioThreadOfAnOpenPortRunsRealtime() {
    if (!permitted())
        QSKIP("this user may not run threads real-time");
    PtyPair pty;
    QVERIFY(pty.isValid());
    mapPort(1, pty.slavePath());
    MSComm comm;
    comm.setPortOpen(true);
    QVERIFY(comm.PortOpen());
    // The thread asks as it starts, which may come a moment after the open returned.
    std::optional<pid_t> io;
    QTRY_VERIFY((io = threadNamed(QStringLiteral("MSComm COM 1"))) && policyOf(*io) == SCHED_RR);
    comm.setPortOpen(false);
    QTRY_VERIFY(!threadNamed(QStringLiteral("MSComm COM 1")));
}

QTEST_GUILESS_MAIN(TestRealtimeIo)
#include "tst_realtimeio.moc"
