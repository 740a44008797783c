/*
 * Drives RemoteLink over loopback connections and checks the parsing of the names that lead to it.
 * Against ser2net on a pty the tests see that settings and bytes reach a serial line; FakeServer
 * stands in for servers that refuse values, suspend, flood, stop reading or reset. FakeServer
 * lives in the test's own thread and acts only while that thread's event loop runs, so the tests
 * wait with qWait and qWaitFor instead of sleeping. The state of the link is read through query.
 * The tests of a reset compare the link's own counts with what Qt's buffers and the system's
 * socket queues held just before, so those are read before reset() is called.
 */
#include "serial/MSComm.h"
#include "serial/RemoteLink.h"
#include "support/LinkThread.h"
#include "support/PtyPair.h"
#include "support/Ser2net.h"
#include "support/TestBytes.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <ctime>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// An upper bound only: qWaitFor returns as soon as its condition holds, so it is a failing wait
// that lasts the full two minutes.
constexpr int transferWaitMs = 120000;

using Protocol = RemoteProtocol;
using loopback::freePort;

LineSettings line(qint32 baud, char parity = 'N', int dataBits = 8,
                  StopBits stopBits = StopBits::One) {
    return LineSettings{baud, parity, dataBits, stopBits};
}

using RemoteThread = LinkThread<RemoteLink>;

// A server for the open's failures and for what ser2net on a pty never does (refuse a value,
// hold the data back): silent, echoing every byte, taking every byte, or answering as an
// RFC 2217 server.
class FakeServer : public QObject {
public:
    enum class Mode { Silent, Echo, Sink, ComPort };

    // Port 0 lets the system choose a free port, which address() reads back. m_client stays null
    // until the event loop has taken the connection, and send, sendRaw, setReading and reset all
    // use it unchecked, so a test has to know that the server has its client before it calls them.
    explicit FakeServer(Mode mode) : m_mode(mode) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QTcpSocket::readyRead, this, &FakeServer::serve);
            // The client's half-close ends the session, as a device server ends it.
            connect(m_client, &QTcpSocket::readChannelFinished, this, [this] {
                // What came along with the half-close is still taken and answered first.
                // disconnectFromHost then closes only after the pending answers have been written.
                serve();
                m_client->disconnectFromHost();
            });
            // In this mode the server speaks first and offers its options as soon as the client
            // connects. The other modes send nothing unasked.
            if (m_mode == Mode::ComPort)
                m_client->write(QByteArray::fromHex("fffd2cfffb00fffd00fffb03fffd03"));
        });
    }

    [[nodiscard]] RemoteAddress address(Protocol protocol = Protocol::Rfc2217) const {
        return RemoteAddress{protocol, QStringLiteral("127.0.0.1"), m_server.serverPort()};
    }
    // The server answers this command with value in place of the one asked for.
    void answerWith(TelnetCodec::ComPortCommand command, const QByteArray& value) {
        // The key is the code the client sends, which serve() looks up. The entry holds for every
        // later request of that command, so it can be set before the open or between an open and
        // an apply.
        m_overrides[int(command)] = value;
    }
    // Commands from the server carry the client's code plus serverOffset, so callers name the
    // plain command and the offset is added here.
    void send(TelnetCodec::ComPortCommand command, const QByteArray& value = {}) {
        m_client->write(TelnetCodec::comPort(
            TelnetCodec::ComPortCommand(quint8(command) + TelnetCodec::serverOffset), value));
    }
    // Bytes as they stand, whatever the protocol says.
    void sendRaw(const QByteArray& bytes) { m_client->write(bytes); }
    // While paused the server reads nothing, so that the client's answers pile up on its side.
    void setReading(bool reading) {
        m_paused = !reading;
        // Leaving the data in the socket object would not be enough, as Qt goes on reading into a
        // buffer without limit, which is what 0 means. With 4096 bytes allowed, the system's
        // receive buffer fills next and then TCP stops the sender.
        m_client->setReadBufferSize(reading ? 0 : 4096);
        // Bytes that came during the pause may be followed by no further readyRead, so they are
        // taken up here.
        if (reading)
            serve();
    }
    [[nodiscard]] QByteArray data() const { return m_data; }
    [[nodiscard]] bool connected() const { return m_client != nullptr; }

    // Bytes the client sent that this side holds unread: Qt's buffer and the system's.
    [[nodiscard]] qint64 heldUnread() const {
        // FIONREAD gives the bytes in the system's receive queue, to which Qt's own buffer adds
        // what it has already taken out. The socket must still be open, so this has to come before
        // reset().
        int inSystem = 0;
        ::ioctl(int(m_client->socketDescriptor()), FIONREAD, &inSystem);
        return m_client->bytesAvailable() + inSystem;
    }
    // Bytes written to the client that it has not acknowledged.
    [[nodiscard]] qint64 unacknowledged() const {
        // SIOCOUTQ gives what the system's send queue holds: bytes not yet sent and bytes sent but
        // not acknowledged. bytesToWrite adds those Qt has not handed over yet.
        int inSystem = 0;
        ::ioctl(int(m_client->socketDescriptor()), SIOCOUTQ, &inSystem);
        return m_client->bytesToWrite() + inSystem;
    }
    // Ends the connection with a reset, as a server that is killed with data unread does.
    void reset() {
        // Lingering for zero seconds makes the close drop the send queue and send a reset instead
        // of an orderly end.
        const linger abortive{1, 0};
        ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        // Cut off first, so that no signal from the abort runs serve() or the half-close handler
        // on a socket that is going away.
        m_client->disconnect(this);
        m_client->abort();
        // From here connected() is false, and the members that use the client must not be called
        // again.
        m_client = nullptr;
    }

private:
    void serve() {
        if (m_paused)
            return;
        const QByteArray bytes = m_client->readAll();
        if (m_mode == Mode::Echo) {
            m_client->write(bytes);
            return;
        }
        // Sink keeps the bytes just as they came, which suits a raw connection. In ComPort mode
        // m_data gets only the decoded data, without commands and with doubled IACs made single.
        if (m_mode == Mode::Sink)
            m_data += bytes;
        if (m_mode != Mode::ComPort)
            return;
        // The client's commands have the layout of answers, so the codec takes them apart.
        const TelnetCodec::Decoded decoded = m_codec.decode(bytes);
        m_data += decoded.data;
        for (const TelnetCodec::ComPortAnswer& request : decoded.answers) {
            // The client's signature command gets no answer; the other commands do.
            if (request.code == quint8(TelnetCodec::ComPortCommand::Signature))
                continue;
            // Sending the requested value back means that it was accepted; a value from
            // m_overrides says that the server has set something else.
            const QByteArray value = m_overrides.value(request.code, request.value);
            m_client->write(TelnetCodec::comPort(
                TelnetCodec::ComPortCommand(request.code + TelnetCodec::serverOffset), value));
        }
    }

    Mode m_mode;
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    // One decoder serves the whole connection, since TCP may split a command between two reads.
    TelnetCodec m_codec;
    QHash<int, QByteArray> m_overrides;
    QByteArray m_data;
    bool m_paused = false;
};

// A loopback port whose listener never accepts and whose queue is full: Linux then drops
// every further connection request unanswered, as a host behind a dead route does.
class FullBacklog {
public:
    FullBacklog() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        // The bind asked for port 0, so the chosen port is read back into address, which the
        // connects below use as well.
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Several connects, to be more than a queue of length 0 takes. They are non-blocking
        // because those that do not fit would otherwise hold the constructor up.
        for (int& filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // The connects return before they are complete; the pause lets them fill the queue before
        // a test tries the port.
        QThread::msleep(100);
    }
    ~FullBacklog() {
        for (const int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    // A copy would close the same descriptors a second time.
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    // Kept open as long as the object lives, since these connections are what occupies the queue.
    int m_fillers[3] = {-1, -1, -1};
    quint16 m_port = 0;
};

// Waits until value has stayed the same for a while and returns it.
qint64 settled(const std::function<qint64()>& value) {
    qint64 last = value();
    // Three equal readings in a row after the first are needed, so this takes at least 300 ms, and
    // a change starts the count again. There is no upper limit: a value that keeps moving keeps
    // the caller here. qWait lets a FakeServer in this thread go on working meanwhile.
    for (int still = 0; still < 3;) {
        QTest::qWait(100);
        const qint64 now = value();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

// Every byte value, without CR, whose encoding on a Telnet connection that is not binary
// would differ.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Offset 13 of each 256 gets 0xFF in place of CR, so 0xFF occurs twice there, at 13 and at
    // 255. With each IAC doubled, 256 bytes become 258 on an RFC 2217 connection, which the tests
    // that count bytes rely on to tell data from its encoding.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i % 256 == 13 ? 0xFF : i % 256);
    return bytes;
}

// Reads the pty master until count bytes came, within the transfer bound.
QByteArray readPty(PtyPair& pty, qsizetype count) {
    return pty.readExactly(count, transferWaitMs);
}

} // namespace

class TestRemoteLink : public QObject {
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void invalidAddresses_data();
    void invalidAddresses();

    void settingsArrive_data();
    void settingsArrive();
    void signatureKnown();

    void refusedValue_data();
    void refusedValue();
    void bothFlowControlsRefused();
    void suspendHoldsData();
    void hostileServer_data();
    void hostileServer();
    void unreadAnswersBounded_data();
    void unreadAnswersBounded();
    void suspendThenReset();
    void resetKeepsWhatArrived_data();
    void resetKeepsWhatArrived();
    void resetCountsWhatNeverLeft_data();
    void resetCountsWhatNeverLeft();

    void openErrors_data();
    void openErrors();
};

void TestRemoteLink::addresses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");
    const int rfc = int(Protocol::Rfc2217);
    const int raw = int(Protocol::RawTcp);
    QTest::newRow("rfc2217 name") << "rfc2217://serial-box:4001" << true << rfc << "serial-box"
                                  << 4001 << "rfc2217://serial-box:4001";
    QTest::newRow("socket ipv4") << "socket://192.168.1.20:2000" << true << raw << "192.168.1.20"
                                 << 2000 << "socket://192.168.1.20:2000";
    // The brackets belong to the written form only: host comes without them and url() puts them
    // back.
    QTest::newRow("ipv6 in brackets") << "rfc2217://[fe80::1]:4001" << true << rfc << "fe80::1"
                                      << 4001 << "rfc2217://[fe80::1]:4001";
    QTest::newRow("loopback ipv6")
        << "socket://[::1]:1" << true << raw << "::1" << 1 << "socket://[::1]:1";
    QTest::newRow("highest port") << "rfc2217://h:65535" << true << rfc << "h" << 65535
                                  << "rfc2217://h:65535";
    // The scheme is recognised in any case, and url() writes it in small letters.
    QTest::newRow("scheme in capitals")
        << "RFC2217://h:7" << true << rfc << "h" << 7 << "rfc2217://h:7";
    QTest::newRow("device path") << "/dev/ttyUSB0" << false << 0 << "" << 0 << "";
    QTest::newRow("pty path") << "/dev/pts/3" << false << 0 << "" << 0 << "";
    // An unknown scheme is no error: the name counts as a device name, like the paths.
    QTest::newRow("other scheme") << "telnet://h:23" << false << 0 << "" << 0 << "";
    QTest::newRow("relative path with colon") << "ttyS1:x" << false << 0 << "" << 0 << "";
}

void TestRemoteLink::addresses() {
    QFETCH(QString, name);
    QFETCH(bool, remote);
    QFETCH(int, protocol);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, url);
    // There are three outcomes: an address, no value for a name that is not remote, and a
    // CommError for a remote name that is malformed, which invalidAddresses covers.
    const std::optional<RemoteAddress> address = parseRemoteAddress(name);
    QCOMPARE(address.has_value(), remote);
    if (!remote)
        return;
    QCOMPARE(int(address->protocol), protocol);
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->url(), url);
}

void TestRemoteLink::invalidAddresses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::newRow("no port") << "rfc2217://serial-box"
                             << "the port number is missing";
    QTest::newRow("empty port") << "socket://h:"
                                << "from 1 to 65535";
    QTest::newRow("port 0") << "socket://h:0"
                            << "from 1 to 65535";
    QTest::newRow("port too big") << "rfc2217://h:65536"
                                  << "from 1 to 65535";
    QTest::newRow("port not a number") << "rfc2217://h:telnet"
                                       << "from 1 to 65535";
    QTest::newRow("signed port") << "rfc2217://h:+80"
                                 << "from 1 to 65535";
    QTest::newRow("no host") << "rfc2217://:4001"
                             << "the host is missing";
    // With both parts missing, the reason names the port and not the host.
    QTest::newRow("nothing") << "socket://"
                             << "the port number is missing";
    // Without brackets it cannot be told whether 4001 is the port or the last group of the
    // address, so the name is refused rather than guessed at.
    QTest::newRow("ipv6 without brackets") << "rfc2217://fe80::1:4001"
                                           << "in brackets";
    QTest::newRow("bracket not closed") << "rfc2217://[fe80::1:4001"
                                        << "not closed";
    QTest::newRow("no ipv6 in brackets") << "rfc2217://[serial-box]:4001"
                                         << "no IPv6 address";
    // Everything after the colon is taken as the port number, so a path or options behind it fail
    // as a bad number.
    QTest::newRow("path after port") << "rfc2217://h:4001/x"
                                     << "from 1 to 65535";
    QTest::newRow("options") << "rfc2217://h:4001?logging=debug"
                             << "from 1 to 65535";
    QTest::newRow("user") << "socket://me@h:4001"
                          << "no host name";
}

void TestRemoteLink::invalidAddresses() {
    QFETCH(QString, name);
    QFETCH(QString, why);
    try {
        (void)parseRemoteAddress(name);
        // Reached only if parsing did not throw; an exception other than CommError would escape
        // the handler below.
        QFAIL("the name was taken");
    } catch (const CommError& error) {
        QVERIFY2(error.reason().contains(why), qPrintable(error.reason()));
        // The message has to repeat the name as it was given, besides the cause.
        QVERIFY2(error.reason().contains(name), qPrintable(error.reason()));
    }
}

void TestRemoteLink::settingsArrive_data() {
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stopBits");
    // 0 is no flow control, 1 XON/XOFF and 2 RTS/CTS, as the rows and their expected flags show;
    // 3, both at once, has its own test.
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStop");
    QTest::addColumn<bool>("xonXoff");
    QTest::addColumn<bool>("rtsCts");
    // Every setting is tried twice, once with the open and once with apply on a port that is
    // already open.
    for (const bool whileOpen : {false, true}) {
        const char* when = whileOpen ? "changed while open" : "on open";
        QTest::addRow("115200 %s", when) << whileOpen << 115200 << int(StopBits::One) << 0
                                         << speed_t(B115200) << false << false << false;
        QTest::addRow("2400 two stop bits %s", when) << whileOpen << 2400 << int(StopBits::Two) << 0
                                                     << speed_t(B2400) << true << false << false;
        QTest::addRow("xon/xoff %s", when) << whileOpen << 19200 << int(StopBits::One) << 1
                                           << speed_t(B19200) << false << true << false;
        QTest::addRow("rts/cts %s", when) << whileOpen << 57600 << int(StopBits::One) << 2
                                          << speed_t(B57600) << false << false << true;
    }
}

void TestRemoteLink::settingsArrive() {
    QFETCH(bool, whileOpen);
    QFETCH(int, baud);
    QFETCH(int, stopBits);
    QFETCH(int, handshaking);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStop);
    QFETCH(bool, xonXoff);
    QFETCH(bool, rtsCts);
    REQUIRE_SER2NET(server);
    RemoteThread link(server->address(Protocol::Rfc2217).url());
    const LineSettings wanted = line(baud, 'N', 8, StopBits(stopBits));
    if (whileOpen) {
        // No row asks for 1200 baud, so the speed checked at the end must come from apply and
        // cannot be left over from the open.
        QCOMPARE(link.open(line(1200), 0), QString());
        const termios before = server->pty().attributes();
        QCOMPARE(cfgetospeed(&before), speed_t(B1200));
        QCOMPARE(link.apply(wanted, handshaking), QString());
    } else {
        QCOMPARE(link.open(wanted, handshaking), QString());
    }
    // Read right after open or apply has returned, with no retry here, so both have to return only
    // when the server has already set the line.
    const termios held = server->pty().attributes();
    QCOMPARE(cfgetospeed(&held), speed);
    QCOMPARE(bool(held.c_cflag & CSTOPB), twoStop);
    // XON/XOFF is one setting for the link but two flags on the line, one for each direction.
    QCOMPARE(bool(held.c_iflag & IXON), xonXoff);
    QCOMPARE(bool(held.c_iflag & IXOFF), xonXoff);
    QCOMPARE(bool(held.c_cflag & CRTSCTS), rtsCts);
    QCOMPARE(held.c_cflag & CSIZE, tcflag_t(CS8));

    // The line still carries bytes after the change.
    link.write("after");
    QCOMPARE(readPty(server->pty(), 5), QByteArray("after"));
}

void TestRemoteLink::signatureKnown() {
    REQUIRE_SER2NET(server);
    // By name, so that the host name lookup is on the way.
    RemoteAddress byName = server->address(Protocol::Rfc2217);
    byName.host = QStringLiteral("localhost");
    RemoteThread link(byName.url());
    QCOMPARE(link.open(), QString());
    QCOMPARE(link.query([](RemoteLink& l) { return l.signature(); }),
             QString::fromLatin1(Ser2net::signatureText));

    RemoteThread raw(server->address(Protocol::RawTcp).url());
    // close returns the number of bytes that were not sent; nothing was written, so it is 0. The
    // first connection is ended before the raw one to the same server is opened.
    QCOMPARE(link.close(), 0);
    QCOMPARE(raw.open(), QString());
    // A raw connection has no commands in which a signature could travel, so it stays empty.
    QCOMPARE(raw.query([](RemoteLink& l) { return l.signature(); }), QString());
}

void TestRemoteLink::refusedValue_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<QString>("reason");
    using C = TelnetCodec::ComPortCommand;
    // The answer is the value in the form it has in the command: 0x2580 is the 9600 of the
    // message.
    QTest::newRow("baud") << int(C::SetBaudRate) << QByteArray::fromHex("00002580") << 0
                          << "refused 12345 baud: the server answered 9600 baud";
    QTest::newRow("data bits") << int(C::SetDataSize) << QByteArray::fromHex("08") << 0
                               << "refused 7 data bits: the server answered 8 data bits";
    QTest::newRow("parity") << int(C::SetParity) << QByteArray::fromHex("01") << 0
                            << "refused parity E: the server answered parity N";
    QTest::newRow("stop bits") << int(C::SetStopSize) << QByteArray::fromHex("01") << 0
                               << "refused 2 stop bits: the server answered 1 stop bit";
    QTest::newRow("flow control")
        << int(C::SetControl) << QByteArray::fromHex("01") << 2
        << "refused RTS/CTS flow control: the server answered no flow control";
}

void TestRemoteLink::refusedValue() {
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    QFETCH(int, handshaking);
    QFETCH(QString, reason);
    FakeServer server(FakeServer::Mode::ComPort);
    server.answerWith(TelnetCodec::ComPortCommand(command), answer);
    RemoteThread link(server.address().url());
    // The five values asked for differ from every answer in the table, so each row is a refusal.
    // The server confirms the other values as asked, which is why the message names just the one
    // in the row.
    QCOMPARE(link.open(line(12345, 'E', 7, StopBits::Two), handshaking), reason);
    // A refusal during the open must not leave a half-configured link behind.
    QVERIFY(!link.query([](RemoteLink& l) { return l.isOpen(); }));

    // The same refusal on an open port leaves it open for the caller to put back.
    FakeServer again(FakeServer::Mode::ComPort);
    RemoteThread open(again.address().url());
    QCOMPARE(open.open(), QString());
    // Set after the open, so that the open meets a server that takes every value and only apply is
    // refused.
    again.answerWith(TelnetCodec::ComPortCommand(command), answer);
    QCOMPARE(open.apply(line(12345, 'E', 7, StopBits::Two), handshaking), reason);
    QVERIFY(open.query([](RemoteLink& l) { return l.isOpen(); }));
}

void TestRemoteLink::bothFlowControlsRefused() {
    FakeServer server(FakeServer::Mode::ComPort);
    RemoteThread link(server.address().url());
    // This server confirms whatever it is asked, so the refusal has to come from the link itself.
    const QString reason = link.open(line(9600), 3);
    QVERIFY2(reason.contains(u"RTS/CTS and XON/XOFF"), qPrintable(reason));
    QVERIFY(!link.query([](RemoteLink& l) { return l.isOpen(); }));
}

void TestRemoteLink::suspendHoldsData() {
    FakeServer server(FakeServer::Mode::ComPort);
    RemoteThread link(server.address().url());
    QCOMPARE(link.open(), QString());
    link.write("before");
    QVERIFY(QTest::qWaitFor([&] { return server.data() == "before"; }, transferWaitMs));

    server.send(TelnetCodec::ComPortCommand::FlowControlSuspend);
    // The suspend travels through the socket, so the test waits until the link has taken it in; a
    // write before that could still go out.
    QVERIFY(QTest::qWaitFor(
        [&] { return link.query([](RemoteLink& l) { return l.isSuspended(); }); }, transferWaitMs));
    link.write(QByteArray("held") + char(255));
    // Bytes count as the caller wrote them: the four letters and the 255 are 5, although the 255
    // takes two bytes on the connection.
    QCOMPARE(link.query([](RemoteLink& l) { return l.bytesToWrite(); }), 5);
    QCOMPARE(server.data(), QByteArray("before"));

    server.send(TelnetCodec::ComPortCommand::FlowControlResume);
    // The 6 bytes of "before" and the 5 held ones, counted after decoding.
    QVERIFY(QTest::qWaitFor([&] { return server.data().size() == 11; }, transferWaitMs));
    QCOMPARE(server.data(), QByteArray("beforeheld") + char(255));
    QVERIFY(!link.query([](RemoteLink& l) { return l.isSuspended(); }));
}

void TestRemoteLink::hostileServer_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("signature");
    // A subnegotiation that is opened and never closed, its content four times the bound, so that
    // it is exceeded however the reads divide it.
    const QByteArray endless =
        QByteArray::fromHex("fffa2c64") + QByteArray(TelnetCodec::maxSubnegotiation * 4, 'x');
    QTest::newRow("subnegotiation without end")
        << endless << "protocol error: the server sent a subnegotiation longer than 4096 bytes"
        << "";
    // An empty failure tells the test that the connection must survive. The 1000 characters are
    // cut to 256 and an ellipsis marks the cut.
    QTest::newRow("long signature")
        << TelnetCodec::comPort(
               TelnetCodec::ComPortCommand(quint8(TelnetCodec::ComPortCommand::Signature) +
                                           TelnetCodec::serverOffset),
               QByteArray(1000, 'S'))
        << "" << QString(256, u'S') + u'…';
}

// What a server sends can grow nothing in the link without bound: a subnegotiation past the
// bound ends the connection with the cause named, a long signature is cut.
void TestRemoteLink::hostileServer() {
    QFETCH(QByteArray, sent);
    QFETCH(QString, failure);
    QFETCH(QString, signature);
    FakeServer server(FakeServer::Mode::ComPort);
    RemoteThread link(server.address().url());
    QCOMPARE(link.open(), QString());
    server.sendRaw(sent + "data");
    if (!failure.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return !link.failures().isEmpty(); }, transferWaitMs));
        // The comparison with a list of one also proves that the loss was not reported twice.
        QCOMPARE(link.failures(), QStringList{failure});
        QVERIFY(!link.query([](RemoteLink& l) { return l.isOpen(); }));
        return;
    }
    // The bytes behind the long signature arrive as data, so cutting the text did not lose the end
    // of the command.
    QCOMPARE(link.receivedUntil(4), QByteArray("data"));
    QCOMPARE(link.query([](RemoteLink& l) { return l.signature(); }), signature);
    QVERIFY(link.failures().isEmpty());
}

void TestRemoteLink::unreadAnswersBounded_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("unknown options") << QByteArray::fromHex("fffd63");
    QTest::newRow("signature requests") << QByteArray::fromHex("fffa2c64fff0");
}

// A server that floods requests and never reads the answers is read no more once they pile
// up, and again once it takes them.
void TestRemoteLink::unreadAnswersBounded() {
    QFETCH(QByteArray, request);
    FakeServer server(FakeServer::Mode::ComPort);
    RemoteThread link(server.address().url());
    QCOMPARE(link.open(), QString());
    // Stopped before the flood, so that the answers to it have nowhere to go beyond the socket
    // buffers.
    server.setReading(false);
    const qint64 residentBefore = residentBytes();
    // The request is repeated to fill 3 MiB: 1048576 times for the one of 3 bytes, 524288 times
    // for the one of 6. The "data" at the very end can arrive only after the link has worked
    // through all of them.
    server.sendRaw(request.repeated(3 * 1024 * 1024 / request.size()) + "data");
    QTest::qWait(2000);
    // Taken after a fixed wait, as there is no event to wait for when the link stops reading. The
    // growth of the process is only logged; the check is on the pending answers.
    const qint64 piled = link.query([](RemoteLink& l) { return l.pendingReplies(); });
    qInfo("answers waiting for a server that does not read: %lld bytes; the process grew by "
          "%lld KiB, the 3 MiB of requests included",
          piled, (residentBytes() - residentBefore) / 1024);
    // The link's bound and the answers to one read of the socket's 64 KiB, none of which is
    // more than four times as long as its request.
    QVERIFY2(piled > 0 && piled <= 5 * 64 * 1024, qPrintable(QString::number(piled)));

    server.setReading(true);
    // Proves that the link took up reading again by itself when its answers drained.
    QCOMPARE(link.receivedUntil(4), QByteArray("data"));
    QVERIFY(QTest::qWaitFor(
        [&] { return link.query([](RemoteLink& l) { return l.pendingReplies(); }) == 0; },
        transferWaitMs));
    QVERIFY(link.failures().isEmpty());
}

// What waits for the server's resume when the server goes counts as not sent, exactly.
void TestRemoteLink::suspendThenReset() {
    FakeServer server(FakeServer::Mode::ComPort);
    RemoteThread link(server.address().url());
    QCOMPARE(link.open(), QString());
    server.send(TelnetCodec::ComPortCommand::FlowControlSuspend);
    // Without this wait part of the data could leave before the suspend is seen, and the count
    // below would not be exact.
    QVERIFY(QTest::qWaitFor(
        [&] { return link.query([](RemoteLink& l) { return l.isSuspended(); }); }, transferWaitMs));
    // Seven of these 1000 bytes are 0xFF, at 13, 255, 269, 511, 525, 767 and 781, so they would
    // take 1007 bytes encoded. The link must report 1000, the caller's bytes.
    link.write(pattern(1000));
    server.reset();
    QVERIFY(QTest::qWaitFor([&] { return !link.failures().isEmpty(); }, transferWaitMs));
    QCOMPARE(link.close(), 1000);
    QCOMPARE(link.failures(), QStringList{QStringLiteral("device disconnected")});
}

void TestRemoteLink::resetKeepsWhatArrived_data() {
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("held");
    QTest::newRow("raw, reading") << Protocol::RawTcp << false;
    QTest::newRow("raw, held") << Protocol::RawTcp << true;
    QTest::newRow("rfc2217, reading") << Protocol::Rfc2217 << false;
    QTest::newRow("rfc2217, held") << Protocol::Rfc2217 << true;
}

// A server reset after sending keeps everything that reached this side, also while the port
// is held back, and the loss is reported once, also while nothing reads the socket.
void TestRemoteLink::resetKeepsWhatArrived() {
    QFETCH(Protocol, protocol);
    QFETCH(bool, held);
    // A raw connection needs the Sink, because a ComPort server would send its option commands,
    // which the raw link would take for data.
    FakeServer server(protocol == Protocol::RawTcp ? FakeServer::Mode::Sink
                                                   : FakeServer::Mode::ComPort);
    RemoteThread link(server.address(protocol).url());
    QCOMPARE(link.open(), QString());
    // The system completes a connection before the server's event loop has picked it up, so the
    // open can return while m_client is still null.
    QVERIFY(QTest::qWaitFor([&] { return server.connected(); }, transferWaitMs));
    if (held)
        link.setReading(false);
    const QByteArray sent = pattern(2 * 1024 * 1024);
    // sendRaw bypasses the protocol, so the IACs are doubled here: 8192 runs of 256 bytes hold two
    // each, which adds 16384 bytes to the 2 MiB.
    server.sendRaw(protocol == Protocol::RawTcp ? sent : TelnetCodec().encode(sent));
    // Settled means that the link has read everything or, when held, that the buffers on the way
    // are full. It must be measured now, as the reset throws the unacknowledged bytes away.
    const qint64 unacknowledged = settled([&] { return server.unacknowledged(); });
    server.reset();

    QVERIFY(QTest::qWaitFor([&] { return !link.failures().isEmpty(); }, transferWaitMs));
    const QByteArray received = link.takeReceived();
    qInfo("reset with %lld bytes unacknowledged; %lld bytes received", unacknowledged,
          qint64(received.size()));
    // Confirms the setup: only a link that was held back leaves something unacknowledged.
    QVERIFY(held ? unacknowledged > 0 : unacknowledged == 0);
    // Only the raw connection allows this sum. With RFC 2217 the unacknowledged bytes are encoded
    // ones, so there the test asks only that what arrived is an unbroken beginning of what was
    // sent.
    if (protocol == Protocol::RawTcp)
        QCOMPARE(received.size(), sent.size() - unacknowledged);
    QVERIFY(received.size() > 0);
    QVERIFY(sent.startsWith(received));
    // Leaves time for a second report, which would make the list longer than one.
    QTest::qWait(300);
    QCOMPARE(link.failures(), QStringList{QStringLiteral("device disconnected")});
}

void TestRemoteLink::resetCountsWhatNeverLeft_data() {
    QTest::addColumn<Protocol>("protocol");
    QTest::newRow("raw") << Protocol::RawTcp;
    QTest::newRow("rfc2217") << Protocol::Rfc2217;
}

// Bytes the server never acknowledged before its reset count as not sent, each once; those
// it took and never read it cannot tell, so the count says it may be more.
void TestRemoteLink::resetCountsWhatNeverLeft() {
    QFETCH(Protocol, protocol);
    FakeServer server(protocol == Protocol::RawTcp ? FakeServer::Mode::Sink
                                                   : FakeServer::Mode::ComPort);
    RemoteThread link(server.address(protocol).url());
    QCOMPARE(link.open(), QString());
    QVERIFY(QTest::qWaitFor([&] { return server.connected(); }, transferWaitMs));
    // Lets the exchange of options finish first, so that what the server holds unread later is the
    // data alone.
    QTest::qWait(200);
    server.setReading(false);
    // More than the socket buffers on both sides take, so that part of it stays queued in the
    // link; the check that queued is positive confirms it.
    const QByteArray sent = pattern(6 * 1024 * 1024);
    link.write(sent);
    const qint64 queued =
        settled([&] { return link.query([](RemoteLink& l) { return l.bytesToWrite(); }); });
    // Measured after the link's queue has come to rest, and before the reset, which closes the
    // socket these numbers come from.
    const qint64 farEncoded = settled([&] { return server.heldUnread(); });
    server.reset();
    QVERIFY(QTest::qWaitFor([&] { return !link.failures().isEmpty(); }, transferWaitMs));

    // What the server holds unread is the start of what it was sent, each IAC doubled.
    qint64 farData = 0;
    qint64 encoded = server.data().size();
    for (const char byte : sent) {
        // Walks through the sent bytes and adds up their encoded size until it passes what the
        // server holds: 258 held bytes are the first 256 of the pattern. An IAC of which only the
        // first half arrived goes past the limit and is not counted as held.
        encoded += protocol == Protocol::Rfc2217 && quint8(byte) == 0xFF ? 2 : 1;
        if (encoded > farEncoded + server.data().size())
            break;
        ++farData;
    }
    const qint64 unsent = link.close();
    qInfo("%lld bytes queued in the link, %lld held by the server; %lld counted as not sent",
          queued, farData, unsent);
    QVERIFY(queued > 0);
    // Every byte falls into exactly one group: read by the server, held unread by it, or counted
    // as not sent. A byte counted twice, in the link's queue and in the system's, would break the
    // sum.
    QCOMPARE(unsent, sent.size() - server.data().size() - farData);
    QVERIFY(link.query([](RemoteLink& l) { return l.unsentMayBeMore(); }));
}

void TestRemoteLink::openErrors_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // %1 stands for the port, which is known only when the test runs.
    QTest::newRow("nothing listens") << "closed port"
                                     << "could not be reached: 127.0.0.1:%1 refused the "
                                        "connection (nothing listens on that port)";
    QTest::newRow("no answer") << "full backlog"
                               << "could not be reached: 127.0.0.1:%1 did not answer within 4 "
                                  "seconds";
    QTest::newRow("name not resolved") << "unknown host"
                                       << "could not be reached: the host name "
                                          "\"no-such-host.invalid\" was not found";
    QTest::newRow("plain echo server") << "echo"
                                       << "is not an RFC 2217 serial port: 127.0.0.1:%1 "
                                          "refused the COM-PORT-OPTION";
    QTest::newRow("silent server") << "silent"
                                   << "is not an RFC 2217 serial port: 127.0.0.1:%1 did not "
                                      "take up the COM-PORT-OPTION within 4 seconds";
}

void TestRemoteLink::openErrors() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<FullBacklog> backlog;
    // Nothing listens on this port, which is the whole setup for the closed port; other kinds
    // replace the port, the host or the full address below.
    RemoteAddress address{Protocol::Rfc2217, QStringLiteral("127.0.0.1"), freePort()};
    if (kind == u"full backlog") {
        backlog = std::make_unique<FullBacklog>();
        address.port = backlog->port();
    }
    // Names under .invalid are reserved never to exist, so the lookup fails on any network.
    if (kind == u"unknown host")
        address.host = QStringLiteral("no-such-host.invalid");
    if (kind == u"echo" || kind == u"silent") {
        server = std::make_unique<FakeServer>(kind == u"echo" ? FakeServer::Mode::Echo
                                                              : FakeServer::Mode::Silent);
        address = server->address();
    }
    RemoteThread link(address.url());
    // The row for the unknown host has no %1, and arg on a text without a place marker would only
    // print a warning.
    QCOMPARE(link.open(), reason.contains(u"%1") ? reason.arg(address.port) : reason);
    QVERIFY(!link.query([](RemoteLink& l) { return l.isOpen(); }));
    // A failed open is told by its return value alone; failures is for the loss of a connection
    // that was open.
    QVERIFY(link.failures().isEmpty());
}

QTEST_GUILESS_MAIN(TestRemoteLink)
#include "tst_remotelink.moc"
