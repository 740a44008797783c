/*
 * Drives RemoteLink, and MSComm on top of it, against Telnet Com Port servers on localhost. The
 * loop server is a Python process whose inputs follow its outputs; ScriptedServer lives in this
 * process, records each request and can send notifications or a differing answer. A test starts
 * its server first, takes the port from url(), opens the link, then waits with a timeout for
 * lines, events or recorded requests. Those requests come in on the server's thread, so what the
 * test reads of them passes through a mutex.
 */
#include "serial/MSComm.h"
#include "serial/RemoteLink.h"
#include "serial/TelnetCodec.h"
#include "support/LinkThread.h"
#include "support/PortMapping.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

namespace {

using Command = TelnetCodec::ComPortCommand;
using RemoteThread = LinkThread<RemoteLink>;

// An RFC 2217 server for what a loop cannot do: DCD and RI, line-state notifications, a
// refused rate. It answers every request with its value (or the one the test sets), and records
// each request with the time it came. It runs in a thread of its own, so that a control that
// waits for its answers does not wait for the test.
class ScriptedServer : public QObject {
public:
    // ms counts from the start of the server's clock, so only differences between requests mean
    // anything. command is the client's code without the server's offset, and value has its
    // escapes already removed.
    struct Request {
        qint64 ms;
        int command;
        QByteArray value;
    };

    // The object moves to the thread before the sockets are made, so that they belong to the
    // thread whose event loop serves them. The call blocks, so m_port is set by the time the
    // constructor returns and url() can be used at once. Port 0 lets the system pick a free one.
    ScriptedServer() {
        moveToThread(&m_thread);
        m_thread.start();
        call([this] {
            m_server = new QTcpServer(this);
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                m_client = m_server->nextPendingConnection();
                connect(m_client, &QTcpSocket::readyRead, this, &ScriptedServer::serve);
                // Sent as soon as a client connects: DO 44 (0x2C, the com port option), then WILL
                // and DO for binary (0) and for suppress go-ahead (3).
                m_client->write(QByteArray::fromHex("fffd2cfffb00fffd00fffb03fffd03"));
            });
            m_clock.start();
        });
    }
    // The sockets have to go in their own thread while its event loop still runs, so the delete
    // comes before quit. The client socket is a child of the QTcpServer and goes with it, which is
    // why m_client is only set to null.
    ~ScriptedServer() override {
        call([this] {
            delete m_server;
            m_server = nullptr;
            m_client = nullptr;
        });
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] QString url() const {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
    }
    // The value replaces the echo for every later request of this command, so it has to be set
    // before the link opens if the open is to see it.
    void answerWith(Command command, const QByteArray& value) {
        QMutexLocker lock(&m_mutex);
        m_overrides[int(command)] = value;
    }
    // A notification of the server's own: NOTIFY-MODEMSTATE or NOTIFY-LINESTATE.
    void notify(Command command, quint8 value) {
        // The socket may only be written from its own thread. The offset turns the client's code
        // into the server's, so 7 goes out as 107. A client must be connected, because m_client is
        // null until then.
        call([=, this] {
            m_client->write(TelnetCodec::comPort(
                Command(quint8(command) + TelnetCodec::serverOffset), QByteArray(1, char(value))));
        });
    }
    // Returns a copy made under the lock, so the caller can go through it while the server thread
    // appends more.
    [[nodiscard]] QList<Request> requests(Command command) {
        QMutexLocker lock(&m_mutex);
        QList<Request> found;
        for (const Request& r : std::as_const(m_requests))
            if (r.command == int(command))
                found << r;
        return found;
    }
    // The SET-CONTROL values after the flow control's, in order.
    [[nodiscard]] QList<int> controls() {
        QList<int> values;
        // Values 0 to 3 concern flow control. From 4 on they are BREAK, DTR and RTS: 1 (no flow
        // control) is left out, 8 (DTR on) is kept.
        for (const Request& r : requests(Command::SetControl))
            if (quint8(r.value.at(0)) >= 4)
                values << quint8(r.value.at(0));
        return values;
    }

private:
    // Runs the function in the server's thread and waits for it to end. Called from that thread
    // itself it would deadlock.
    template <typename Function> void call(Function function) {
        QMetaObject::invokeMethod(this, function, Qt::BlockingQueuedConnection);
    }
    // A read may end in the middle of a command, so one codec lives as long as the server and
    // carries the unfinished part over to the next read. Only the Com Port requests are acted on;
    // a negotiation reply the codec forms is not sent.
    void serve() {
        const TelnetCodec::Decoded decoded = m_codec.decode(m_client->readAll());
        for (const TelnetCodec::ComPortAnswer& request : decoded.answers) {
            QByteArray value;
            {
                // Covers the record and the lookup only, and is released before the socket write.
                // Without an override the request's own value is the answer, which means it was
                // accepted.
                QMutexLocker lock(&m_mutex);
                m_requests.append({m_clock.elapsed(), request.code, request.value});
                value = m_overrides.value(request.code, request.value);
            }
            // A signature request is recorded but gets no answer.
            if (request.code == quint8(Command::Signature))
                continue;
            // A request 1 (SET-BAUDRATE) for 250000 goes back as 101 with the same four bytes, or
            // with the four that answerWith set.
            m_client->write(
                TelnetCodec::comPort(Command(request.code + TelnetCodec::serverOffset), value));
        }
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    // The latest connection, owned by m_server; used in the server's thread only.
    QTcpSocket* m_client = nullptr;
    // Written once inside the constructor's blocking call and only read afterwards, so it needs no
    // lock.
    quint16 m_port = 0;
    TelnetCodec m_codec;
    QElapsedTimer m_clock;
    // Guards m_overrides and m_requests, which both the test and the server thread use.
    QMutex m_mutex;
    QHash<int, QByteArray> m_overrides;
    QList<Request> m_requests;
};

// pyserial's port manager over its loop:// port, started and stopped by the test.
class LoopServer {
public:
    // The script's first line of output is its port number. If Python does not start, stays silent
    // for 10 seconds or prints something else, m_port stays 0 and isValid() is false.
    LoopServer() {
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QUILLON_LOOP_SERVER)});
        if (m_process.waitForReadyRead(10000))
            m_port = m_process.readLine().trimmed().toUShort();
    }
    ~LoopServer() {
        // The process is killed rather than asked to end, and then waited for, so that the
        // QProcess is not destroyed while its child still runs.
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    [[nodiscard]] bool isValid() const { return m_port != 0; }
    [[nodiscard]] QString url() const {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
    }
    // Waits until the server printed line.
    bool printed(const QByteArray& line) {
        return QTest::qWaitFor(
            [&] {
                // Output gathers over all calls, so a line that came before the call is found too.
                // Whole lines are compared: "break 1" does not match "break 10".
                m_output += m_process.readAllStandardOutput();
                return m_output.split('\n').contains(line);
            },
            5000);
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_output;
};

// The order is CTS, DSR, DCD, RI, and the rows below rely on it. The other members keep their
// defaults.
ModemLines inputs(bool cts, bool dsr, bool dcd, bool ri) {
    ModemLines lines;
    lines.cts = cts;
    lines.dsr = dsr;
    lines.dcd = dcd;
    lines.ri = ri;
    return lines;
}

// Leaves out the outputs such as dtr, which this side sets and a modem-state notification does not
// carry.
bool sameInputs(const ModemLines& a, const ModemLines& b) {
    return a.cts == b.cts && a.dsr == b.dsr && a.dcd == b.dcd && a.ri == b.ri;
}

} // namespace

// QTest keeps column values as QVariant, which needs these types known to Qt's meta-type system.
// The macro belongs outside any namespace.
Q_DECLARE_METATYPE(LineAtOpen)
Q_DECLARE_METATYPE(ModemLines)

// The control lines, BREAK, line errors and any rate over Telnet Com Port Control.
class TestRfc2217Lines : public QObject {
    Q_OBJECT

private slots:
    // The loop reflects RTS into CTS and DTR into DSR: what the port sets comes back.
    void loopServerFollowsDtrAndRts() {
        LoopServer server;
        QVERIFY(server.isValid());
        RemoteThread link(server.url());
        QCOMPARE(link.made(), QString());
        LineSettings line;
        line.baud = 250000;
        QCOMPARE(link.open(line), QString());
        // Both lines are raised at open by default, so both inputs come up. This is the starting
        // point from which the steps below change one line at a time, checking that the other
        // stays put.
        QVERIFY(link.linesBecome([](const ModemLines& l) { return l.dsr && l.cts; }));
        QCOMPARE(link.query([](RemoteLink& l) { return l.setDtr(false); }), QString());
        QVERIFY(link.linesBecome([](const ModemLines& l) { return !l.dsr && l.cts && !l.dtr; }));
        QCOMPARE(link.query([](RemoteLink& l) { return l.setRts(false); }), QString());
        QVERIFY(link.linesBecome([](const ModemLines& l) { return !l.dsr && !l.cts; }));
        QCOMPARE(link.query([](RemoteLink& l) { return l.setDtr(true); }), QString());
        QVERIFY(link.linesBecome([](const ModemLines& l) { return l.dsr && !l.cts; }));
        QCOMPARE(link.query([](RemoteLink& l) { return l.setBreak(true); }), QString());
        // BREAK has no input that reflects it, so what the server printed is the evidence.
        QVERIFY(server.printed("break 1"));
        QCOMPARE(link.query([](RemoteLink& l) { return l.setBreak(false); }), QString());
        QVERIFY(server.printed("break 0"));
        // The bytes still cross, at the rate the server took.
        link.write("looped");
        QCOMPARE(link.receivedUntil(6, 5000), QByteArray("looped"));
    }

    // DTR and RTS lowered at open on the loop: DSR and CTS are low before any byte moves.
    void loopServerLinesLoweredAtOpen() {
        LoopServer server;
        QVERIFY(server.isValid());
        RemoteThread link(server.url());
        // The choice is applied while the port opens, so it has to be made before open().
        link.query([](RemoteLink& l) {
            l.setLinesAtOpen({LineAtOpen::Lower, LineAtOpen::Lower});
            return 0;
        });
        QCOMPARE(link.open(), QString());
        QVERIFY(link.linesBecome([](const ModemLines& l) { return !l.dsr && !l.cts; }));
    }

    void linesAtOpen_data() {
        QTest::addColumn<LineAtOpen>("dtr");
        QTest::addColumn<LineAtOpen>("rts");
        QTest::addColumn<QList<int>>("controls");
        // SET-CONTROL values: 8 and 9 turn DTR on and off, 11 and 12 do the same for RTS. DTR is
        // expected first, and Keep sends nothing for its line.
        QTest::newRow("raise both") << LineAtOpen::Raise << LineAtOpen::Raise << QList<int>{8, 11};
        QTest::newRow("lower both") << LineAtOpen::Lower << LineAtOpen::Lower << QList<int>{9, 12};
        QTest::newRow("keep both") << LineAtOpen::Keep << LineAtOpen::Keep << QList<int>{};
        QTest::newRow("lower DTR, raise RTS")
            << LineAtOpen::Lower << LineAtOpen::Raise << QList<int>{9, 11};
    }
    // The masks ask for every modem and line change; DTR and RTS go as chosen.
    void linesAtOpen() {
        QFETCH(LineAtOpen, dtr);
        QFETCH(LineAtOpen, rts);
        QFETCH(QList<int>, controls);
        ScriptedServer server;
        RemoteThread link(server.url());
        link.query([=](RemoteLink& l) {
            l.setLinesAtOpen({dtr, rts});
            return 0;
        });
        QCOMPARE(link.open(), QString());
        QVERIFY(QTest::qWaitFor([&] { return server.controls().size() == controls.size(); }, 3000));
        // Gives a surplus request time to arrive. For "keep both" the wait above ends at once, as
        // 0 equals 0, so only this pause could reveal an unwanted control.
        QTest::qWait(50);
        QCOMPARE(server.controls(), controls);
        const auto modemMask = server.requests(Command::SetModemStateMask);
        const auto lineMask = server.requests(Command::SetLineStateMask);
        QCOMPARE(modemMask.size(), 1);
        QCOMPARE(modemMask[0].value, QByteArray(1, char(0xFF)));
        QCOMPARE(lineMask.size(), 1);
        // 0x1E is 0x10 + 0x08 + 0x04 + 0x02: BREAK, framing, parity and overrun. Data ready (0x01)
        // and the transmitter's bits are not asked for.
        QCOMPARE(lineMask[0].value, QByteArray(1, char(0x1E)));
        // Asked for before the line settings, so before the first byte moves.
        QVERIFY(modemMask[0].ms <= server.requests(Command::SetBaudRate)[0].ms);
    }

    void modemState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<ModemLines>>("reported");
        // The high four bits are the state (0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD) and the low
        // four tell what changed. 0x11 therefore says that CTS changed and is now on.
        QTest::newRow("CTS") << 0x11 << QList<ModemLines>{inputs(true, false, false, false)};
        QTest::newRow("DSR") << 0x22 << QList<ModemLines>{inputs(false, true, false, false)};
        QTest::newRow("DCD") << 0x88 << QList<ModemLines>{inputs(false, false, true, false)};
        QTest::newRow("RI") << 0x40 << QList<ModemLines>{inputs(false, false, false, true)};
        // 0x04 reports the end of a ring while the RI state bit is already off. The ring is still
        // shown, as two reports: RI on, then off.
        QTest::newRow("a ring that ended") << 0x04
                                           << QList<ModemLines>{inputs(false, false, false, true),
                                                                inputs(false, false, false, false)};
        QTest::newRow("all four") << 0xF0 << QList<ModemLines>{inputs(true, true, true, true)};
    }
    void modemState() {
        QFETCH(int, state);
        QFETCH(QList<ModemLines>, reported);
        ScriptedServer server;
        RemoteThread link(server.url());
        QCOMPARE(link.open(), QString());
        // Once the controls of the open have reached the server, the lines reported so far are
        // thrown away, so that got holds what the notification caused.
        QVERIFY(QTest::qWaitFor([&] { return !server.controls().isEmpty(); }, 3000));
        (void)link.takeLines();
        server.notify(Command::NotifyModemState, quint8(state));
        std::vector<ModemLines> got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The two reports of an ended ring may fall into different polls, so each batch is
                // added to got.
                for (const ModemLines& l : link.takeLines())
                    got.push_back(l);
                return got.size() >= std::size_t(reported.size());
            },
            3000));
        // The wait accepts more reports than expected; this exact count then fails on a surplus
        // one.
        QCOMPARE(got.size(), std::size_t(reported.size()));
        for (qsizetype i = 0; i < reported.size(); ++i)
            QVERIFY(sameInputs(got[std::size_t(i)], reported[i]));
    }

    void lineState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QList<int>>("kinds");
        QTest::newRow("BREAK") << 0x10 << QList<int>{int(LineEventKind::Break)};
        QTest::newRow("framing") << 0x08 << QList<int>{int(LineEventKind::Framing)};
        QTest::newRow("parity") << 0x04 << QList<int>{int(LineEventKind::Parity)};
        QTest::newRow("overrun") << 0x02 << QList<int>{int(LineEventKind::Overrun)};
        // 0x1F sets five bits but gives four events, in the order from BREAK down to overrun; data
        // ready gives none.
        QTest::newRow("all at once, data ready too")
            << 0x1F
            << QList<int>{int(LineEventKind::Break), int(LineEventKind::Framing),
                          int(LineEventKind::Parity), int(LineEventKind::Overrun)};
        QTest::newRow("only the transmitter's bits") << 0x60 << QList<int>{};
    }
    void lineState() {
        QFETCH(int, state);
        QFETCH(QList<int>, kinds);
        ScriptedServer server;
        RemoteThread link(server.url());
        QCOMPARE(link.open(), QString());
        server.notify(Command::NotifyLineState, quint8(state));
        // A marker after it: once the marker's lines came, the notification was taken.
        server.notify(Command::NotifyModemState, 0x11);
        QVERIFY(link.linesBecome([](const ModemLines& l) { return l.cts; }));
        QList<int> got;
        for (const LineEvent& e : link.takeLineEvents())
            got << int(e.kind);
        QCOMPARE(got, kinds);
    }

    void anyRate_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("250000 taken") << 250000 << QByteArray() << QString();
        QTest::newRow("1500000 taken") << 1500000 << QByteArray() << QString();
        // An empty answer lets the server echo the rate. Here it answers 0x00002580, which is
        // 9600, and an answer other than the rate asked for counts as a refusal.
        QTest::newRow("250000 refused")
            << 250000 << QByteArray::fromHex("00002580")
            << QStringLiteral("refused 250000 baud: the server answered 9600 baud");
    }
    void anyRate() {
        QFETCH(int, baud);
        QFETCH(QByteArray, answer);
        QFETCH(QString, refusal);
        ScriptedServer server;
        if (!answer.isEmpty())
            server.answerWith(Command::SetBaudRate, answer);
        RemoteThread link(server.url());
        LineSettings line;
        line.baud = baud;
        QCOMPARE(link.open(line), refusal);
        const auto asked = server.requests(Command::SetBaudRate);
        // The rate is asked for once, also when it is refused.
        QCOMPARE(asked.size(), 1);
        // The built command is IAC, SB, 44, 1 and then the rate, so four bytes from offset 4 are
        // the rate. This holds while no rate byte is 255, which would be doubled: 250000 is 00 03
        // D0 90.
        QCOMPARE(asked[0].value, TelnetCodec::setBaudRate(quint32(baud)).mid(4, 4));
    }

    void pulseAndBreakTimes_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QList<int>>("controls");
        // The lines are up after the open, so a pulse lowers its line and raises it again: 9 then
        // 8 for DTR. BREAK goes on with 5 and off with 6.
        QTest::newRow("DTR pulse 100 ms") << QStringLiteral("dtr") << 100 << QList<int>{9, 8};
        QTest::newRow("RTS pulse 100 ms") << QStringLiteral("rts") << 100 << QList<int>{12, 11};
        QTest::newRow("BREAK 250 ms") << QStringLiteral("break") << 250 << QList<int>{5, 6};
    }
    // Through the control: each SET-CONTROL as the server saw it, and the time between them.
    void pulseAndBreakTimes() {
        QFETCH(QString, action);
        QFETCH(int, ms);
        QFETCH(QList<int>, controls);
        ScriptedServer server;
        mapPort(1, server.url());
        MSComm comm;
        comm.setPortOpen(true);
        // DTR and RTS raised at open make the first two controls. They must be in before the
        // action starts, because mid(2) below skips exactly two.
        QVERIFY(QTest::qWaitFor([&] { return server.controls().size() == 2; }, 3000));
        if (action == u"dtr")
            comm.pulseDtr(ms);
        else if (action == u"rts")
            comm.pulseRts(ms);
        else
            comm.sendBreak(ms);
        QVERIFY(QTest::qWaitFor([&] { return server.controls().size() == 4; }, 3000));
        QCOMPARE(server.controls().mid(2), controls);
        const auto all = server.requests(Command::SetControl);
        const qint64 held = all[all.size() - 1].ms - all[all.size() - 2].ms;
        // Measured on the server's clock, so delivery jitter counts in. 5 ms short or up to 150 ms
        // over is allowed: a 100 ms pulse passes from 95 to 249 ms.
        QVERIFY2(held >= ms - 5 && held < ms + 150, qPrintable(QString::number(held)));
    }
};

QTEST_GUILESS_MAIN(TestRfc2217Lines)
#include "tst_rfc2217lines.moc"
