/*
 * Drives the serial control and the polling procedures against a real ser2net server whose device
 * is a pty, so what leaves a COM port can be read back at the far end and the other way round. A
 * test maps a COM number to a URL, opens the port, then moves bytes between the control and the
 * pty, or between two ports by calling PollIncomingData itself. Ports, log and the Ui pointer are
 * global state, so a fixture is rebuilt around each test row, and a test that installs its own
 * front end puts the fixture's back at its end.
 */
#include "serial/MSComm.h"
#include "serial/PortDevices.h"
#include "serial/RemoteLink.h"
#include "serial/modCommPortCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"
#include "support/CoreFixture.h"
#include "support/FarEnd.h"
#include "support/PtyPair.h"
#include "support/Ser2net.h"
#include "support/TestBytes.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <ctime>
#include <memory>

#include <termios.h>

using namespace modGlobalVars;

namespace {

// 4194304 bytes each way in the bulk transfers. The back-pressure test has its own, larger amount,
// since it also has to fill the buffers between the two ends.
constexpr qsizetype bulkBytes = 4 * 1024 * 1024;
// A direction that moves nothing for this long has stalled; generous for a loaded machine.
constexpr int stallMs = 60000;

// The flashes repaint a thousand times a tick; a bulk relay only needs them counted.
class QuietFrontend : public FakeFrontend {
public:
    void setLedColor(Led, quint32) override {}
    void refreshLed(Led) override {}
};

// Reads the control's Input until count bytes came or nothing came for stallMs.
QByteArray inputUntil(MSComm& comm, qsizetype count) {
    // The result can be shorter than count after a stall, or longer when the last read brings more
    // than was missing. Callers therefore compare the whole result with what they expect, which
    // catches both lost and surplus bytes.
    QByteArray got;
    QElapsedTimer quiet;
    quiet.start();
    // The clock measures silence, not the whole transfer: each non-empty read restarts it, so a
    // slow but moving transfer is never cut off.
    while (got.size() < count && quiet.elapsed() < stallMs) {
        const QByteArray bytes = comm.Input();
        if (bytes.isEmpty()) {
            // Keeps the wait from spinning. No event loop runs during this sleep, so bytes have to
            // come in within Input() or outside this thread.
            QThread::msleep(1);
            continue;
        }
        got += bytes;
        quiet.restart();
    }
    return got;
}

// COM 1 on the pty, COM 2 on the server's RFC 2217 port relaying to it, both opened through
// the real procedures with no message.
void openLocalAndRemote(PtyPair& mainDevice, Ser2net& server, QuietFrontend& ui) {
    // A failed QVERIFY returns from this helper only, not from the test that called it. Callers
    // check QTest::currentTestFailed() afterwards and return themselves.
    QVERIFY(mainDevice.isValid());
    mapPort(1, mainDevice.slavePath());
    mapPort(2, server.url(RemoteProtocol::Rfc2217));
    // The global now points at the caller's local object, so the caller has to set Ui back to the
    // fixture's front end before that object goes out of scope.
    Ui = &ui;
    modCommPortCalls::SetDefaultPortConfiguration();
    // The selection is filled in before ApplyPortSettings, and both come before OpenPorts, so the
    // ports open with these settings rather than being changed afterwards.
    ui.selection = {0, 5, 1, 0, 0, 2, 0, 0};
    modCommPortCalls::ApplyPortSettings();
    modCommPortCalls::OpenPorts();
    QVERIFY(ui.messages.empty());
    QVERIFY(MSComm1->PortOpen() && MSComm2->PortOpen());
}

// A TCP server that echoes every byte and knows no Telnet, in a thread of its own, since the
// control's open holds the test's thread.
class EchoServer {
public:
    EchoServer() {
        // Port 0 lets the system choose a free one. Listening starts in the constructor, so port()
        // has its answer and a client can connect as soon as the object exists.
        m_server.listen(QHostAddress::LocalHost, 0);
        // The server is the context object of this connection, so after the move below the lambda
        // runs in m_thread. The sockets it takes are created there too, and each echoes from that
        // thread.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* client = m_server.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, client,
                             [client] { client->write(client->readAll()); });
        });
        // The move is done from the thread that still owns the server and before the new one
        // starts, as Qt requires an object to be pushed by its own thread.
        m_server.moveToThread(&m_thread);
        m_thread.start();
    }
    // The event loop is ended and waited for before the members go. m_server is destroyed first,
    // being declared last, and by then no thread is using it; destroying a QThread that still runs
    // would abort the program.
    ~EchoServer() {
        m_thread.quit();
        m_thread.wait();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    QThread m_thread;
    QTcpServer m_server;
};

// Builds a loopback URL from a scheme and a port, for example "socket" and 5000 give a socket URL
// that ends in :5000.
QString urlOf(const QString& scheme, quint16 port) {
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
}

} // namespace

class TestRemotePorts : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row, not just each function, so no open port
    // or logged message carries over from one row to the next.
    void init() { m_core = std::make_unique<CoreFixture>(); }
    void cleanup() { m_core.reset(); }

    void protocols_data();
    // Qt Test finds a test's data by the name with _data added, so tests sharing the protocol rows
    // need a forwarding slot of their own.
    void allByteValues_data() { protocols_data(); }
    void allByteValues();
    void bulkEachWay_data() { protocols_data(); }
    void bulkEachWay();
    void settingsArrive_data();
    void settingsArrive();
    void refusalReadsLikeALocalOne();
    void relayLocalToRemote();
    void backPressure_data();
    void backPressure();
    void serverStoppedMidTransfer_data() { protocols_data(); }
    void serverStoppedMidTransfer();
    void openErrors_data();
    void openErrors();
    void oneRemotePortOnce();
    void tooltipShowsUrlAndSignature();

private:
    // Opens COM 1 of the fixture on the URL.
    void openOn(const QString& url) {
        // The number has to be mapped before the open, because the control is given only COM 1 and
        // finds the URL through the mapping. The last check shows that devicePath() then reports
        // the URL itself.
        mapPort(1, url);
        m_core->comm1.setCommPort(1);
        m_core->comm1.setPortOpen(true);
        QVERIFY(m_core->comm1.PortOpen());
        QCOMPARE(m_core->comm1.devicePath(), url);
    }

    std::unique_ptr<CoreFixture> m_core;
};

// The enum travels through the table as an int; the tests cast it back with
// RemoteProtocol(protocol).
void TestRemotePorts::protocols_data() {
    QTest::addColumn<int>("protocol");
    QTest::newRow("rfc2217") << int(RemoteProtocol::Rfc2217);
    QTest::newRow("raw") << int(RemoteProtocol::RawTcp);
}

void TestRemotePorts::allByteValues() {
    QFETCH(int, protocol);
    REQUIRE_SER2NET(server);
    openOn(server->url(RemoteProtocol(protocol)));
    MSComm& comm = m_core->comm1;

    // Every value twice and IAC in a run, so the escaping meets every neighbour.
    const QByteArray data = ::allByteValues() + ::allByteValues() + QByteArray(5, char(255));
    // The leading :: above picks the helper function, since this class has a slot of the same name
    // that would hide it. The data is 2 * 256 + 5 = 517 bytes. In Telnet a data byte 255 is sent
    // doubled, while raw TCP sends it as it is; in both cases exactly 517 bytes have to come out.
    comm.setOutput(data);
    QCOMPARE(server->pty().readExactly(data.size(), stallMs), data);
    QVERIFY(server->pty().writeAll(data));
    QCOMPARE(inputUntil(comm, data.size()), data);
    QCOMPARE(comm.close(), 0);
}

void TestRemotePorts::bulkEachWay() {
    QFETCH(int, protocol);
    REQUIRE_SER2NET(server);
    openOn(server->url(RemoteProtocol(protocol)));
    MSComm& comm = m_core->comm1;

    // Fixed, different seeds make a run repeatable and keep the two directions apart, so bytes
    // that came back to their own sender would not pass for the other stream.
    const QByteArray out = randomBytes(bulkBytes, 7);
    const QByteArray in = randomBytes(bulkBytes, 11);
    // The far end writes and reads at the same time and is set up before the control sends.
    // Without a reader the pty would fill up, and the outgoing half could not finish.
    FarEnd device(server->pty(), in, out.size());
    comm.setOutput(out);
    const QByteArray got = inputUntil(comm, in.size());
    QVERIFY(device.waitDone(stallMs));
    // Sizes are compared first because a short transfer then reports two numbers. The contents go
    // through QVERIFY, which only says that they differ instead of printing megabytes.
    QCOMPARE(got.size(), in.size());
    QVERIFY(got == in);
    QCOMPARE(device.received().size(), out.size());
    QVERIFY(device.received() == out);
    // The device has received everything by now, so nothing may still be counted as queued; a
    // remainder here would mean that the accounting drifted.
    QCOMPARE(comm.queuedBytes(), 0);
    QCOMPARE(comm.close(), 0);
}

void TestRemotePorts::settingsArrive_data() {
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStop");
    QTest::addColumn<bool>("xonXoff");
    QTest::addColumn<bool>("rtsCts");
    // Four settings times two moments give eight rows. The expected termios values stand beside
    // the control's own text and handshaking number, so a row reads as input followed by result.
    for (const bool whileOpen : {false, true}) {
        const char* when = whileOpen ? "changed while open" : "on open";
        QTest::addRow("115200 %s", when)
            << whileOpen << "115200,N,8,1" << 0 << speed_t(B115200) << false << false << false;
        QTest::addRow("2400 two stop bits %s", when)
            << whileOpen << "2400,N,8,2" << 0 << speed_t(B2400) << true << false << false;
        QTest::addRow("xon/xoff %s", when)
            << whileOpen << "19200,N,8,1" << 1 << speed_t(B19200) << false << true << false;
        QTest::addRow("rts/cts %s", when)
            << whileOpen << "57600,N,8,1" << 2 << speed_t(B57600) << false << false << true;
    }
}

void TestRemotePorts::settingsArrive() {
    QFETCH(bool, whileOpen);
    QFETCH(QString, settings);
    QFETCH(int, handshaking);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStop);
    QFETCH(bool, xonXoff);
    QFETCH(bool, rtsCts);
    REQUIRE_SER2NET(server);
    MSComm& comm = m_core->comm1;
    if (whileOpen) {
        // Opening at 1200 first, a speed no row asks for, and checking that it arrived proves that
        // the later value comes from the change made while open and not from the open itself.
        comm.setSettings(QStringLiteral("1200,N,8,1"));
        openOn(server->url(RemoteProtocol::Rfc2217));
        const termios before = server->pty().attributes();
        QCOMPARE(cfgetospeed(&before), speed_t(B1200));
        comm.setSettings(settings);
        comm.setHandshaking(handshaking);
    } else {
        comm.setSettings(settings);
        comm.setHandshaking(handshaking);
        openOn(server->url(RemoteProtocol::Rfc2217));
    }
    // The test adds no wait of its own, so the settings have to be in force at the device by the
    // time the open or the setter returns.
    const termios held = server->pty().attributes();
    QCOMPARE(cfgetospeed(&held), speed);
    QCOMPARE(bool(held.c_cflag & CSTOPB), twoStop);
    // Software flow control is expected in both directions, so IXON and IXOFF have to agree: both
    // set in the xon/xoff rows, both clear in the others.
    QCOMPARE(bool(held.c_iflag & IXON), xonXoff);
    QCOMPARE(bool(held.c_iflag & IXOFF), xonXoff);
    QCOMPARE(bool(held.c_cflag & CRTSCTS), rtsCts);
    QCOMPARE(held.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(comm.Settings(), settings);

    // Bytes still have to pass after the settings were negotiated, so a connection left unusable
    // by the change does not go unnoticed.
    comm.setOutput("after");
    QCOMPARE(server->pty().readExactly(5, stallMs), QByteArray("after"));
}

// A value the server cannot take is refused as a local driver's refusal is: the message
// names the port and its URL, the open port keeps what it had, and it still carries bytes.
void TestRemotePorts::refusalReadsLikeALocalOne() {
    REQUIRE_SER2NET(server);
    const QString url = server->url(RemoteProtocol::Rfc2217);
    MSComm& comm = m_core->comm1;
    mapPort(1, url);
    // On a closed port the setter accepts the value and the refusal comes from the open. On an
    // open port, further down, the setter itself throws.
    comm.setHandshaking(3);
    try {
        comm.setPortOpen(true);
        QFAIL("both flow controls at once were taken");
    } catch (const CommError& error) {
        QCOMPARE(error.reason(),
                 QStringLiteral("COM 1 (%1) cannot use RTS/CTS and XON/XOFF flow control "
                                "together: an RFC 2217 server takes one kind of flow control "
                                "at a time.")
                     .arg(url));
    }
    QVERIFY(!comm.PortOpen());

    comm.setHandshaking(1);
    openOn(url);
    QVERIFY_THROWS_EXCEPTION(CommError, comm.setHandshaking(3));
    // The refused 3 must not stick in the control either: it still reports 1, and the device still
    // has XON/XOFF without RTS/CTS.
    QCOMPARE(comm.Handshaking(), 1);
    const termios held = server->pty().attributes();
    QVERIFY(held.c_iflag & IXON);
    QVERIFY(!(held.c_cflag & CRTSCTS));
    comm.setOutput("still");
    QCOMPARE(server->pty().readExactly(5, stallMs), QByteArray("still"));
}

// COM 1 on a local pty, COM 2 on ser2net: the poll relays each way through the real
// procedures, every byte in order.
void TestRemotePorts::relayLocalToRemote() {
    REQUIRE_SER2NET(server);
    PtyPair mainDevice;
    QuietFrontend ui;
    openLocalAndRemote(mainDevice, *server, ui);
    // A failure inside the helper does not end this test, and going on would poll ports that may
    // not be open.
    if (QTest::currentTestFailed())
        return;

    const QByteArray fromMain = randomBytes(bulkBytes, 1);
    const QByteArray fromPass = randomBytes(bulkBytes, 2);
    {
        // Each far end writes its own stream and expects as many bytes as the other one sends, so
        // both directions are loaded at once.
        FarEnd local(mainDevice, fromMain, fromPass.size());
        FarEnd remote(server->pty(), fromPass, fromMain.size());
        QElapsedTimer quiet;
        quiet.start();
        qsizetype moved = 0;
        while (!(local.done() && remote.done()) && quiet.elapsed() < stallMs) {
            // No timer runs the poll here; this loop is the only thing that moves the relay. The
            // stall clock restarts whenever the two received totals together have grown.
            modTimerCalls::PollIncomingData();
            const qsizetype now = local.received().size() + remote.received().size();
            if (now != moved) {
                moved = now;
                quiet.restart();
            }
        }
        // Both far ends are stopped before the checks, so the sizes and contents compared are
        // final even when the loop ended by stalling.
        local.stop();
        remote.stop();
        QVERIFY(ui.messages.empty());
        QCOMPARE(local.received().size(), fromPass.size());
        QCOMPARE(remote.received().size(), fromMain.size());
        QVERIFY(local.received() == fromPass);
        QVERIFY(remote.received() == fromMain);
    }
    // Arrival at the far ends does not yet mean that the log is complete, so polling goes on until
    // it holds both amounts. The main log has to equal what the local device sent, the pass log
    // what the remote one sent.
    pollUntilLogged(fromMain.size(), fromPass.size());
    QVERIFY(MainPortLog().text() == fromMain);
    QVERIFY(PassPortLog().text() == fromPass);
    (void)MSComm1->close();
    (void)MSComm2->close();
    // The local front end is about to go out of scope, so the global pointer must not keep its
    // address.
    Ui = &m_core->ui;
}

void TestRemotePorts::backPressure_data() {
    QTest::addColumn<bool>("toRemote");
    QTest::newRow("remote port cannot send") << true;
    QTest::newRow("local port cannot send") << false;
}

// A far end that does not read holds its port; the bytes on their way to that port stay
// within the bound, whether the port is remote (its queue is the link's) or fed by a remote
// port (which is then left unread, so TCP holds the server back); the sender is held, and
// once the far end reads, every byte arrives in order.
void TestRemotePorts::backPressure() {
    QFETCH(bool, toRemote);
    REQUIRE_SER2NET(server);
    PtyPair mainDevice;
    QuietFrontend ui;
    openLocalAndRemote(mainDevice, *server, ui);
    if (QTest::currentTestFailed())
        return;

    // The held port is the one facing the device that does not read: bytes going to the remote
    // device queue in COM 2, bytes going to the local one in COM 1.
    PtyPair& fromDevice = toRemote ? mainDevice : server->pty();
    PtyPair& toDevice = toRemote ? server->pty() : mainDevice;
    MSComm& held = toRemote ? *MSComm2 : *MSComm1;
    // More than the kernel's socket buffers on the way can take, so that the bound is reached.
    const QByteArray data = randomBytes(16 * 1024 * 1024, 9);
    // Beyond the bound: Qt's read buffer of the port that feeds it, one tick's chunk.
    constexpr qint64 slack = 256 * 1024;
    // The highest queue length seen at any tick. It is kept through both the blocked and the
    // draining phase, because the bound has to hold in each.
    qint64 mostQueued = 0;
    {
        FarEnd sender(fromDevice, data);
        QElapsedTimer clock;
        clock.start();
        // First phase: nobody reads at toDevice, so polling has to bring the queue up to the
        // bound. If it never got there, the later checks on the limit would prove nothing.
        while (held.queuedBytes() < MSComm::queueBound && clock.elapsed() < stallMs)
            modTimerCalls::PollIncomingData();
        QVERIFY(held.queuedBytes() >= MSComm::queueBound);
        // The buffers on the way (the kernel's socket buffers, the server's) fill, then the
        // sender stands still.
        qsizetype sent = sender.sent();
        // Counts ticks in a row in which the sender wrote nothing. A single further byte sets it
        // back to 0, so 300 means an unbroken standstill of about 300 ms or more and not a sum of
        // short pauses.
        int still = 0;
        clock.restart();
        while (still < 300 && clock.elapsed() < stallMs) {
            modTimerCalls::PollIncomingData();
            mostQueued = std::max(mostQueued, held.queuedBytes());
            QTest::qWait(1);
            still = sender.sent() == sent ? still + 1 : 0;
            sent = sender.sent();
        }
        QVERIFY2(still >= 300, "the sender is held back");
        QVERIFY2(mostQueued <= MSComm::queueBound + slack, qPrintable(QString::number(mostQueued)));
        // A sender that had finished would stand still as well. Having sent less than the full
        // 16777216 bytes shows that it was held back.
        QVERIFY(sender.sent() < data.size());
        qInfo("held: %lld bytes queued at most, the sender stopped at %lld of %lld bytes",
              qint64(mostQueued), qint64(sender.sent()), qint64(data.size()));

        // Second phase: the far end starts to read, and continued polling has to drain the queue
        // and set the sender going again without losing or reordering what was held.
        FarEnd receiver(toDevice, {}, data.size());
        QElapsedTimer quiet;
        quiet.start();
        qsizetype moved = 0;
        while (!receiver.done() && quiet.elapsed() < stallMs) {
            modTimerCalls::PollIncomingData();
            mostQueued = std::max(mostQueued, held.queuedBytes());
            if (const qsizetype now = receiver.received().size(); now != moved) {
                moved = now;
                quiet.restart();
            }
        }
        QVERIFY(receiver.waitDone(10000));
        QCOMPARE(receiver.received().size(), data.size());
        QVERIFY(receiver.received() == data);
    }
    // Checked again because the queue could have passed the limit while draining, after the first
    // check.
    QVERIFY2(mostQueued <= MSComm::queueBound + slack, qPrintable(QString::number(mostQueued)));
    QVERIFY(ui.messages.empty());
    // Messages are checked on both sides of the close, so an error shown by closing is told apart
    // from one shown during the relay.
    modCommPortCalls::ClosePorts();
    QVERIFY(ui.messages.empty());
    Ui = &m_core->ui;
}

// The server goes away in the middle of a transfer: the poll shows one message, as for an
// unplugged adapter, the dead port costs no CPU, and the port opens again once the server
// is back.
void TestRemotePorts::serverStoppedMidTransfer() {
    QFETCH(int, protocol);
    REQUIRE_SER2NET(server);
    const QString url = server->url(RemoteProtocol(protocol));
    mapPort(1, url);
    modCommPortCalls::SetDefaultPortConfiguration();
    modCommPortCalls::OpenPorts();
    QVERIFY(m_core->ui.messages.empty());
    QVERIFY(MSComm1->PortOpen());

    MSComm1->setOutput(randomBytes(bulkBytes, 5));
    // At least 65536 of the 4194304 bytes have come through before the server stops, so the
    // connection is cut during a transfer and not before it began.
    QVERIFY(server->pty().readExactly(64 * 1024, stallMs).size() >= 64 * 1024);
    server->stop();
    QElapsedTimer clock;
    clock.start();
    while (m_core->ui.messages.empty() && clock.elapsed() < stallMs) {
        modTimerCalls::PollIncomingData();
        QTest::qWait(1);
    }
    // 200 more ticks after the first message give a repeated report time to appear; the count
    // below has to stay at one.
    for (int i = 0; i < 200; ++i) {
        modTimerCalls::PollIncomingData();
        QTest::qWait(1);
    }
    QCOMPARE(m_core->ui.messages.size(), 1u);
    const FakeFrontend::Message& box = m_core->ui.messages.front();
    QCOMPARE(box.title, QStringLiteral("Comm Error"));
    QVERIFY2(box.informative.contains(QStringLiteral("COM 1 (%1)").arg(url)) &&
                 box.informative.contains(QStringLiteral("device disconnected")),
             qPrintable(box.informative));
    QVERIFY(!MSComm1->PortOpen());
    QVERIFY(m_core->ui.statusText.contains(QStringLiteral("\tPort Closed\t")));

    // The same idle ticks are measured for one second. The limit of 0.1 s of processor time is a
    // tenth of one core, which a poll that kept retrying or spinning on the dead port would
    // exceed.
    const double before = processCpuSeconds();
    clock.restart();
    while (clock.elapsed() < 1000) {
        modTimerCalls::PollIncomingData();
        QTest::qWait(1);
    }
    const double spent = processCpuSeconds() - before;
    qInfo("CPU over one second of ticks after the server went: %.4f s", spent);
    QVERIFY2(spent < 0.1, "the dead port costs no CPU");
    QCOMPARE(m_core->ui.messages.size(), 1u);

    // Empties the pty of bytes left from the broken transfer. Otherwise they would come ahead of
    // the 256 bytes expected after the port is opened again.
    while (!server->pty().readAvailable(100).isEmpty()) {
    }
    server->start();
    QVERIFY2(server->problem().isEmpty(), qPrintable(server->problem()));
    // The mapping is unchanged, so the reopen uses the same URL and the restarted server has to
    // listen on the same port. The message count staying at 1 shows that the open added no error.
    modCommPortCalls::OpenPorts();
    QCOMPARE(m_core->ui.messages.size(), 1u);
    QVERIFY(MSComm1->PortOpen());
    MSComm1->setOutput(::allByteValues());
    QCOMPARE(server->pty().readExactly(256, stallMs), ::allByteValues());
    QVERIFY(server->pty().writeAll("again"));
    QCOMPARE(inputUntil(*MSComm1, 5), QByteArray("again"));
}

void TestRemotePorts::openErrors_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("reason");
    // %1 takes the whole URL and %2 the port number. With port 5000 both the URL in brackets and
    // the address after the colon end in :5000.
    const QString refused = QStringLiteral("COM 1 (%1) could not be reached: 127.0.0.1:%2 "
                                           "refused the connection (nothing listens on that "
                                           "port).");
    QTest::newRow("nothing listens, rfc2217") << "closed port"
                                              << "rfc2217" << refused;
    QTest::newRow("nothing listens, raw") << "closed port"
                                          << "socket" << refused;
    QTest::newRow("plain echo server") << "echo"
                                       << "rfc2217"
                                       << "COM 1 (%1) is not an RFC 2217 serial port: "
                                          "127.0.0.1:%2 refused the COM-PORT-OPTION.";
    // The .invalid ending is reserved never to exist, so the lookup fails on any network. This
    // text and the next hold no placeholders, as their URLs are fixed.
    QTest::newRow("name not resolved")
        << "unknown host"
        << "socket"
        << "COM 1 (socket://no-such-host.invalid:4001) could not be reached: the host name "
           "\"no-such-host.invalid\" was not found.";
    QTest::newRow("no port number") << "malformed"
                                    << "rfc2217"
                                    << "\"rfc2217://127.0.0.1\" is not a valid remote port: the "
                                       "port number is missing. A remote port reads "
                                       "rfc2217://HOST:PORT or socket://HOST:PORT, for example "
                                       "rfc2217://192.168.1.20:4001.";
}

void TestRemotePorts::openErrors() {
    QFETCH(QString, kind);
    QFETCH(QString, scheme);
    QFETCH(QString, reason);
    std::unique_ptr<EchoServer> echo;
    // For the closed-port rows this number is used as it is, with nothing listening on it. The
    // echo row replaces it, and the last two kinds replace the whole URL.
    quint16 port = loopback::freePort();
    if (kind == u"echo") {
        echo = std::make_unique<EchoServer>();
        port = echo->port();
    }
    QString url = urlOf(scheme, port);
    if (kind == u"malformed")
        url = QStringLiteral("rfc2217://127.0.0.1");
    if (kind == u"unknown host")
        url = QStringLiteral("socket://no-such-host.invalid:4001");
    mapPort(1, url);
    MSComm& comm = m_core->comm1;
    try {
        comm.setPortOpen(true);
        QFAIL("the open succeeded");
    } catch (const CommError& error) {
        // Only texts with a %1 are filled in: the first arg() puts in the URL, the second the
        // port. The others are compared word for word, since arg() on a string without a
        // placeholder only gives a warning.
        QCOMPARE(error.reason(), reason.contains(u"%1") ? reason.arg(url).arg(port) : reason);
    }
    QVERIFY(!comm.PortOpen());
}

// The main and the pass-through port never hold one remote port twice, as with a device.
void TestRemotePorts::oneRemotePortOnce() {
    REQUIRE_SER2NET(server);
    const QString url = server->url(RemoteProtocol::RawTcp);
    openOn(url);
    // Two COM numbers may be mapped to one URL; it is the second open that is refused, with a
    // message naming the port that already holds it.
    mapPort(2, url);
    m_core->comm2.setCommPort(2);
    try {
        m_core->comm2.setPortOpen(true);
        QFAIL("a second open of the same remote port succeeded");
    } catch (const CommError& error) {
        QCOMPARE(error.reason(), QStringLiteral("COM 2 (%1) is in use: it is the same device as "
                                                "COM 1, which is already open.")
                                     .arg(url));
    }
    QVERIFY(!m_core->comm2.PortOpen());
}

void TestRemotePorts::tooltipShowsUrlAndSignature() {
    REQUIRE_SER2NET(server);
    const QString url = server->url(RemoteProtocol::Rfc2217);
    mapPort(3, url);
    // Described before any connection was made, so the text can hold the URL and protocol but no
    // server signature yet.
    const QString before = PortDevices::describe(3);
    QVERIFY2(before.startsWith(QStringLiteral("COM 3: ") + url), qPrintable(before));
    QVERIFY2(before.contains(u"RFC 2217"), qPrintable(before));
    QVERIFY2(!before.contains(u"Server:"), qPrintable(before));

    MSComm& comm = m_core->comm1;
    comm.setCommPort(3);
    comm.setPortOpen(true);
    // The port is closed before it is described again, so the signature learned during the
    // connection has to outlast it.
    QCOMPARE(comm.close(), 0);
    const QString after = PortDevices::describe(3);
    QVERIFY2(after.contains(QStringLiteral("Server: ") + QLatin1String(Ser2net::signatureText)),
             qPrintable(after));

    // A URL that cannot be used still gets a description, which says so and gives the reason, here
    // the missing port number.
    mapPort(4, QStringLiteral("socket://nowhere"));
    const QString invalid = PortDevices::describe(4);
    QVERIFY2(invalid.contains(u"not usable") && invalid.contains(u"port number is missing"),
             qPrintable(invalid));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRemotePorts)
#include "tst_remoteports.moc"
