#include "support/CoreFixture.h"
#include "support/PtyPair.h"

#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

using namespace modGlobalVars;

namespace {

// The flashes repaint a thousand times a tick; a bulk transfer only needs them counted.
class QuietFrontend : public FakeFrontend {
public:
    int flashes = 0;
    void setLedColor(Led, quint32) override {}
    void refreshLed(Led) override { ++flashes; }
};

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (int v = 0; v < 256; ++v)
        bytes[v] = static_cast<char>(v);
    return bytes;
}

// The hex log's text as a reader would write it by hand: "41,0D," for 41 0D.
QByteArray expectedHex(const QByteArray& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray hex;
    hex.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex.append(digits[b >> 4]).append(digits[b & 15]).append(',');
    }
    return hex;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A far end: writes its bytes at full speed while reading what arrives, in its own thread.
class FarEnd {
public:
    FarEnd(PtyPair& pty, QByteArray toSend, qsizetype toReceive)
        : m_pty(pty), m_toSend(std::move(toSend)), m_toReceive(toReceive) {
        m_thread = std::thread([this] { run(); });
    }
    ~FarEnd() { join(); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    [[nodiscard]] QByteArray received() const { return m_received; }
    [[nodiscard]] bool done() const { return m_done; }

private:
    void run() {
        qsizetype sent = 0;
        char buffer[65536];
        QElapsedTimer clock;
        clock.start();
        while ((sent < m_toSend.size() || m_received.size() < m_toReceive) &&
               clock.elapsed() < 30000) {
            pollfd p{m_pty.master(), POLLIN, 0};
            if (sent < m_toSend.size())
                p.events |= POLLOUT;
            ::poll(&p, 1, 10);
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
                if (n > 0)
                    m_received.append(buffer, n);
            }
            if (p.revents & POLLOUT) {
                const ssize_t n = ::write(m_pty.master(), m_toSend.constData() + sent,
                                          std::min<qsizetype>(4096, m_toSend.size() - sent));
                if (n > 0)
                    sent += n;
            }
        }
        m_done = true;
    }

    PtyPair& m_pty;
    QByteArray m_toSend;
    qsizetype m_toReceive;
    QByteArray m_received;
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

} // namespace

class tst_Poll : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_core = std::make_unique<LinkFixture>();
        QVERIFY(m_core->mainDevice.isValid() && m_core->passDevice.isValid());
    }
    void cleanup() { m_core.reset(); }

    void relaysBothWaysExactly() {
        QuietFrontend ui;
        Ui = &ui;
        openWith(ui, 2);
        const qsizetype size = 16 << 20;
        const QByteArray fromMain = randomBytes(size, 1);
        const QByteArray fromPass = randomBytes(size, 2);
        {
            FarEnd mainDevice(m_core->mainDevice, fromMain, size);
            FarEnd passDevice(m_core->passDevice, fromPass, size);
            QElapsedTimer clock;
            clock.start();
            while (!(mainDevice.done() && passDevice.done()) && clock.elapsed() < 30000)
                modTimerCalls::PollIncomingData();
            mainDevice.join();
            passDevice.join();
            QVERIFY(ui.messages.empty());
            QVERIFY(mainDevice.received() == fromPass);
            QVERIFY(passDevice.received() == fromMain);
        }
        QVERIFY(MainPortLog().text() == fromMain);
        QVERIFY(PassPortLog().text() == fromPass);
        QVERIFY(MainPortLog().hexText() == expectedHex(fromMain));
        QVERIFY(PassPortLog().hexText() == expectedHex(fromPass));
    }

    void tenByteChunkFlashesOncePerChunk() {
        openWith(m_core->ui, 2);
        const QByteArray chunk("\x00\x0A\x7F\xFF"
                               "ABCDEF",
                               10);
        QVERIFY(m_core->mainDevice.writeAll(chunk));
        waitForInput(10);

        QCOMPARE(MainPortLog().size(), 10);
        QCOMPARE(MainPortLog().hexText(), QByteArray("00,0A,7F,FF,41,42,43,44,45,46,"));
        QCOMPARE(m_core->passDevice.readExactly(10, 2000), chunk);
        QCOMPARE(flashSequence(), (QList<Led>{Led::MainRx, Led::PassTx}));
        QCOMPARE(brightRefreshes(Led::MainRx, 0x0000FFFF), 250);
        QCOMPARE(brightRefreshes(Led::PassTx, 0x0000FF00), 251);
        QCOMPARE(m_core->ui.led(Led::MainRx).shownColour, 0x00008080u);
        QCOMPARE(m_core->ui.led(Led::PassTx).shownColour, 0x00008000u);
    }

    void idleTickFlashesNothing() {
        openWith(m_core->ui, 2);
        for (int i = 0; i < 20; ++i)
            modTimerCalls::PollIncomingData();
        QCOMPARE(MainPortLog().size(), 0);
        QVERIFY(m_core->ui.ledRefreshes.empty());
        QCOMPARE(m_core->passDevice.readAvailable(20), QByteArray());
    }

    void mainPortBeforePassPortInOneTick() {
        openWith(m_core->ui, 2);
        QVERIFY(m_core->mainDevice.writeAll("to pass"));
        QVERIFY(m_core->passDevice.writeAll("to main"));
        QTest::qWait(100);
        modTimerCalls::PollIncomingData();
        QCOMPARE(flashSequence(), (QList<Led>{Led::MainRx, Led::PassTx, Led::PassRx, Led::MainTx}));
        QCOMPARE(m_core->passDevice.readExactly(7, 2000), QByteArray("to pass"));
        QCOMPARE(m_core->mainDevice.readExactly(7, 2000), QByteArray("to main"));
    }

    void clearWhileOpenLosesNothingFromTheRelay() {
        openWith(m_core->ui, 2);
        QVERIFY(m_core->mainDevice.writeAll("first"));
        waitForInput(5);
        modCommPortCalls::ClearReceiveBuffer();
        QCOMPARE(MainPortLog().size(), 0);
        QCOMPARE(MainPortLog().hexText(), QByteArray());
        QVERIFY(m_core->mainDevice.writeAll("second"));
        waitForInput(6);
        QCOMPARE(MainPortLog().text(), QByteArray("second"));
        QCOMPARE(m_core->passDevice.readExactly(11, 2000), QByteArray("firstsecond"));
    }

    void passPortRelaysAfterReplicationSwitchedOff() {
        openWith(m_core->ui, 2);
        m_core->ui.selection.replicatePortNum = 0;
        modCommPortCalls::ApplyPortSettings();
        QVERIFY(MSComm2->PortOpen());

        QVERIFY(m_core->passDevice.writeAll("x"));
        QVERIFY(m_core->mainDevice.writeAll("y"));
        QElapsedTimer clock;
        clock.start();
        while ((PassPortLog().size() < 1 || MainPortLog().size() < 1) && clock.elapsed() < 2000)
            modTimerCalls::PollIncomingData();
        QCOMPARE(m_core->mainDevice.readExactly(1, 2000), QByteArray("x"));
        QCOMPARE(m_core->passDevice.readAvailable(100), QByteArray());
    }

    // A pass-through port chosen while the main port is open stays closed: the relay to it is
    // skipped and the bytes are still logged.
    void relayToClosedPassPortIsSkipped() {
        openWith(m_core->ui, 0);
        m_core->ui.selection.replicatePortNum = 2;
        modCommPortCalls::ApplyPortSettings();
        QVERIFY(m_core->mainDevice.writeAll("kept"));
        waitForInput(4);
        QCOMPARE(MainPortLog().text(), QByteArray("kept"));
        QVERIFY(m_core->ui.messages.empty());
        QVERIFY(MSComm1->PortOpen());
    }

    void disconnectMidTransferIsReportedOnce() {
        openWith(m_core->ui, 2);
        QVERIFY(m_core->mainDevice.writeAll(QByteArray(2000, 'a')));
        waitForInput(2000);
        m_core->mainDevice.closeMaster();
        for (int i = 0; i < 200; ++i) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        QCOMPARE(m_core->ui.messages.size(), 1u);
        const FakeFrontend::Message& box = m_core->ui.messages.front();
        QCOMPARE(box.title, QStringLiteral("Comm Error"));
        QVERIFY2(box.informative.contains(QStringLiteral("device disconnected")),
                 qPrintable(box.informative));
        QVERIFY(box.informative.contains(m_core->mainDevice.slavePath()));
        QVERIFY(!MSComm1->PortOpen());
        QVERIFY(!MSComm2->PortOpen());
        QVERIFY(m_core->ui.statusText.contains(QStringLiteral("\tPort Closed\t")));
        QCOMPARE(MainPortLog().size(), 2000);

        const double before = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        QVERIFY2(processCpuSeconds() - before < 0.1, "the dead port costs no CPU");

        PtyPair back;
        CoreFixture::mapPort(1, back.slavePath());
        modCommPortCalls::OpenPorts();
        QVERIFY(MSComm1->PortOpen());
        QVERIFY(back.writeAll("again"));
        waitForInput(2005);
        QCOMPARE(MainPortLog().text().right(5), QByteArray("again"));
    }

private:
    void openWith(FakeFrontend& ui, int replicate) {
        ui.selection = {0, 5, 1, 0, 0, replicate, 0, 0};
        modCommPortCalls::ApplyPortSettings();
        modCommPortCalls::OpenPorts();
        QVERIFY(ui.messages.empty());
        QVERIFY(MSComm1->PortOpen());
    }

    void waitForInput(qsizetype mainLogSize) {
        QElapsedTimer clock;
        clock.start();
        while (MainPortLog().size() < mainLogSize && clock.elapsed() < 3000) {
            modTimerCalls::PollIncomingData();
            QTest::qWait(1);
        }
        QCOMPARE(MainPortLog().size(), mainLogSize);
    }

    // The LEDs in the order their flashes ended (one dim refresh per flash).
    QList<Led> flashSequence() {
        QList<Led> order;
        for (const auto& [led, colour] : m_core->ui.ledRefreshes)
            if (colour == 0x00008000 || colour == 0x00008080)
                order << led;
        return order;
    }

    int brightRefreshes(Led which, quint32 bright) {
        int count = 0;
        for (const auto& [led, colour] : m_core->ui.ledRefreshes)
            count += led == which && colour == bright;
        return count;
    }

    std::unique_ptr<LinkFixture> m_core;
};

QTEST_GUILESS_MAIN(tst_Poll)
#include "tst_poll.moc"
