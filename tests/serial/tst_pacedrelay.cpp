#include "support/CoreFixture.h"
#include "support/TestBytes.h"
#include "tools/PacedDevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

// The relay on lines that run at the baud rate: Modbus-sized frames sent back to back by the
// devices at both ends leave the relay back to back, as through a bare relay on the same lines.

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

constexpr int frames = 100;
constexpr qsizetype frameSize = 8;
constexpr int pauseMs = 5;

struct Outcome {
    PacedDevice::Silences toB;
    PacedDevice::Silences toA;
    bool exact = false;
};

QByteArray traffic(quint32 seed) {
    return randomBytes(frames * frameSize, seed);
}

// Both devices send their frames at once, a pause after each, while relay runs; then waits
// until every byte arrived or the time is up.
Outcome exchange(PacedDevice& a, PacedDevice& b, const std::function<void()>& relay) {
    const QByteArray fromA = traffic(1);
    const QByteArray fromB = traffic(2);
    std::atomic<bool> sent{false};
    std::thread devices([&] {
        for (int i = 0; i < frames; ++i) {
            a.send(fromA.mid(i * frameSize, frameSize));
            b.send(fromB.mid(i * frameSize, frameSize));
            while (!(a.sendingDone() && b.sendingDone()))
                QThread::usleep(100);
            QThread::msleep(pauseMs);
        }
        sent = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!(sent && a.received().size() >= fromB.size() && b.received().size() >= fromA.size()) &&
           clock.elapsed() < 60000)
        relay();
    devices.join();
    return {b.silences(frameSize), a.silences(frameSize),
            b.received() == fromA && a.received() == fromB};
}

int openRaw(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

// What a wire would do here: a bare poll() loop that writes what it reads at once.
Outcome throughBareRelay(int baud) {
    PacedDevice a(baud);
    PacedDevice b(baud);
    const int ends[2] = {openRaw(a.slavePath()), openRaw(b.slavePath())};
    std::atomic<bool> stop{false};
    std::thread relay([&] {
        char buffer[4096];
        while (!stop) {
            pollfd p[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
            if (::poll(p, 2, 5) <= 0)
                continue;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(ends[side], buffer, sizeof buffer);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(ends[1 - side], buffer + done, n - done);
                    done += std::max<ssize_t>(w, 0);
                }
            }
        }
    });
    const Outcome outcome = exchange(a, b, [] { QThread::msleep(1); });
    stop = true;
    relay.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return outcome;
}

// rateOption is the baud rate's option in the settings dialog: the ports run at the line's rate.
Outcome throughQuillon(int baud, int rateOption) {
    CoreFixture core;
    PacedDevice a(baud);
    PacedDevice b(baud);
    mapPort(1, a.slavePath());
    mapPort(2, b.slavePath());
    modCommPortCalls::SetDefaultPortConfiguration();
    core.ui.selection = {0, rateOption, 1, 0, 0, 2, 0, 0};
    modCommPortCalls::ApplyPortSettings();
    modCommPortCalls::OpenPorts();
    if (!modGlobalVars::MSComm2->PortOpen())
        return {};
    // The window's 1 ms tick goes on meanwhile, with its logs and flashes.
    const Outcome outcome = exchange(a, b, [] {
        modTimerCalls::PollIncomingData();
        QThread::msleep(1);
    });
    modCommPortCalls::ClosePorts();
    return outcome;
}

void print(const char* who, const Outcome& o) {
    qInfo("%-8s A->B %d of %d frames split, %d broken, largest silence %.2f characters; "
          "B->A %d split, %d broken, largest %.2f",
          who, o.toB.split, o.toB.frames, o.toB.broken, o.toB.largest, o.toA.split, o.toA.broken,
          o.toA.largest);
}

} // namespace

class tst_PacedRelay : public QObject {
    Q_OBJECT

private slots:
    void framesLeaveAsTheyArrived_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("rateOption");
        // How many more frames than the bare relay's may break and split.
        QTest::addColumn<int>("brokenMargin");
        QTest::addColumn<int>("splitMargin");
        // At 9600 nothing is held, and a busy machine splits a few more frames than a bare
        // relay's; at 115200 holding a frame's start rides such stalls out.
        QTest::newRow("9600") << 9600 << 5 << 5 << 15;
        QTest::newRow("115200") << 115200 << 9 << 2 << 5;
    }

    // A frame the relay splits, a strict Modbus receiver drops; the machine's own stalls split
    // some for any relay, so Quillon is held to what a bare relay does on the same lines.
    void framesLeaveAsTheyArrived() {
        QFETCH(int, baud);
        QFETCH(int, rateOption);
        QFETCH(int, brokenMargin);
        QFETCH(int, splitMargin);
        const Outcome bare = throughBareRelay(baud);
        const Outcome quillon = throughQuillon(baud, rateOption);
        print("bare", bare);
        print("Quillon", quillon);
        QVERIFY(bare.exact);
        QVERIFY(quillon.exact);
        QCOMPARE(quillon.toB.frames, frames);
        QCOMPARE(quillon.toA.frames, frames);
        // Instrumented code takes longer than a character time at 115200 baud to pass a byte on.
        if (instrumented && baud > 9600)
            QSKIP("a sanitizer build is too slow for this line's timing; every byte was exact");
        for (const auto& [mine, wire] :
             {std::pair{quillon.toB, bare.toB}, {quillon.toA, bare.toA}}) {
            // A relay that waits for the tick splits most frames.
            QVERIFY2(mine.broken <= wire.broken + brokenMargin,
                     qPrintable(QString::number(mine.broken)));
            QVERIFY2(mine.split <= wire.split + splitMargin,
                     qPrintable(QString::number(mine.split)));
        }
    }
};

QTEST_GUILESS_MAIN(tst_PacedRelay)
#include "tst_pacedrelay.moc"
