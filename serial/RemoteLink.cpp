/*
 * Carries a serial port over TCP, either as plain bytes or as Telnet with the RFC 2217
 * COM-PORT-OPTION. An open runs look-up, connection, negotiation and line settings as blocking
 * steps under one shared deadline. What arrives passes through deliver(), where the codec splits
 * it into data for the received event, answers for take() and replies that go straight back. What
 * leaves passes through transmit(), which queues a record of it in m_inFlight; records move on to
 * m_inSystem once the kernel has their bytes, so that a loss can be counted in data bytes rather
 * than encoded ones. m_shadow, a second descriptor of the same socket, keeps the kernel's queues
 * within reach after Qt has let go of its own.
 */
#include "serial/RemoteLink.h"

#include "serial/CommError.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Command = TelnetCodec::ComPortCommand;
using Control = TelnetCodec::Control;

const QString rfc2217Scheme = QStringLiteral("rfc2217://");
const QString socketScheme = QStringLiteral("socket://");

// Does not return, so the checks in parseRemoteAddress need no else branch: the code after one can
// rely on what it tested.
[[noreturn]] void invalidAddress(const QString& name, const QString& why) {
    throw CommError(QStringLiteral("\"%1\" is not a valid remote port: %2. A remote port reads "
                                   "rfc2217://HOST:PORT or socket://HOST:PORT, for example "
                                   "rfc2217://192.168.1.20:4001.")
                        .arg(name, why));
}

// A socket that is not read keeps no more than this, so that TCP's window holds the server.
constexpr qint64 readBufferBytes = 64 * 1024;
// At most this much is taken from a port whose reading stops, as from a local device.
constexpr qint64 finalReadBytes = 1024 * 1024;
// Answers to the server's requests that it has not taken yet: past this, it is not read.
constexpr qint64 maxReplyBytes = 64 * 1024;
// What a technician reads of a server's signature; a longer one is cut and marked.
constexpr qsizetype maxSignature = 256;
// How often a socket that is not read is looked at for a server that went.
constexpr int heldWatchMs = 100;

// Guards signatures, which is shared by all links and outlives them, so that a server's signature
// can be looked up after its port was closed. The keys are spelled as RemoteAddress::url() builds
// them.
std::mutex signaturesMutex;
std::map<QString, QString> signatures;

// SET-CONTROL values fall into groups, each answered on its own: flow control, BREAK, DTR,
// RTS, inbound flow control.
int controlClass(int value) {
    // Values 8 and 9 both fall in group 2, so an answer about DTR cannot settle a wait for flow
    // control, which is group 0, although both come as SET-CONTROL.
    if (value <= 3)
        return 0;
    if (value <= 6)
        return 1;
    if (value <= 9)
        return 2;
    if (value <= 12)
        return 3;
    return 4;
}

QString seconds(int ms) {
    // The floating-point division keeps fractions: 5000 gives "5" and 2500 gives "2.5".
    return QString::number(ms / 1000.0);
}

// How a value the server answered reads for a technician.
QString describe(int command, const TelnetCodec::ComPortAnswer& answer) {
    const int value = answer.byteValue();
    switch (Command(command)) {
    case Command::SetBaudRate:
        return QStringLiteral("%1 baud").arg(answer.baudRate());
    case Command::SetDataSize:
        return QStringLiteral("%1 data bits").arg(value);
    case Command::SetParity:
        // The range test keeps the index inside the literal: 1 gives N and 3 gives E, while 0 or 6
        // is shown as a plain number below.
        if (value >= 1 && value <= 5)
            return QStringLiteral("parity %1").arg(QLatin1Char("NOEMS"[value - 1]));
        return QStringLiteral("parity value %1").arg(value);
    case Command::SetStopSize:
        if (value == 1)
            return QStringLiteral("1 stop bit");
        if (value == 2)
            return QStringLiteral("2 stop bits");
        if (value == 3)
            return QStringLiteral("1.5 stop bits");
        return QStringLiteral("stop bits value %1").arg(value);
    case Command::SetControl:
        if (value == 1)
            return QStringLiteral("no flow control");
        if (value == 2)
            return QStringLiteral("XON/XOFF flow control");
        if (value == 3)
            return QStringLiteral("RTS/CTS flow control");
        return QStringLiteral("flow control value %1").arg(value);
    default:
        return QStringLiteral("value %1").arg(QString::fromLatin1(answer.value.toHex(' ')));
    }
}

TelnetCodec::Parity telnetParity(char parity) {
    switch (parity) {
    case 'O':
        return TelnetCodec::Parity::Odd;
    case 'E':
        return TelnetCodec::Parity::Even;
    case 'M':
        return TelnetCodec::Parity::Mark;
    case 'S':
        return TelnetCodec::Parity::Space;
    // Any letter without a case of its own, 'N' among them, asks for no parity.
    default:
        return TelnetCodec::Parity::None;
    }
}

// The value of a command as built, without the IAC SB COM-PORT-OPTION code and IAC SE.
QByteArray valueOf(const QByteArray& built) {
    QByteArray value;
    // Skips the four leading bytes and stops before the two trailing ones, which leaves the bare
    // value that take() compares with the server's answer.
    for (qsizetype i = 4; i < built.size() - 2; ++i) {
        value += built.at(i);
        // An IAC inside a value is sent doubled, so its second byte is skipped. A value of the
        // single byte FF is built as eight bytes with FF FF at 4 and 5, and comes out as one FF.
        if (quint8(built.at(i)) == TelnetCodec::IAC)
            ++i;
    }
    return value;
}

} // namespace

QString RemoteAddress::hostAndPort() const {
    // An IPv6 host needs its brackets back, or its last group could not be told from the port:
    // fe80::1 with port 4001 gives "[fe80::1]:4001", which parseRemoteAddress reads again.
    const bool ipv6 = host.contains(u':');
    return (ipv6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}

QString RemoteAddress::url() const {
    // The scheme comes out in lower case however it was typed, since parsing ignores its case and
    // keeps only the protocol.
    return (protocol == RemoteProtocol::Rfc2217 ? rfc2217Scheme : socketScheme) + hostAndPort();
}

bool isRemoteName(const QString& name) {
    // Looks at the scheme alone; a name that passes here can still make parseRemoteAddress throw.
    return name.startsWith(rfc2217Scheme, Qt::CaseInsensitive) ||
           name.startsWith(socketScheme, Qt::CaseInsensitive);
}

// Gives an empty string when no signature was recorded under exactly this spelling of the URL.
QString knownSignature(const QString& url) {
    std::lock_guard lock(signaturesMutex);
    const auto found = signatures.find(url);
    return found == signatures.end() ? QString() : found->second;
}

// Has three outcomes: nullopt for a name with neither scheme, a CommError for a remote name that
// is malformed, and otherwise an address with a non-empty host and a port from 1 to 65535.
std::optional<RemoteAddress> parseRemoteAddress(const QString& name) {
    RemoteAddress address;
    QString rest;
    if (name.startsWith(rfc2217Scheme, Qt::CaseInsensitive)) {
        address.protocol = RemoteProtocol::Rfc2217;
        rest = name.mid(rfc2217Scheme.size());
    } else if (name.startsWith(socketScheme, Qt::CaseInsensitive)) {
        address.protocol = RemoteProtocol::RawTcp;
        rest = name.mid(socketScheme.size());
    } else {
        return std::nullopt;
    }

    // Both branches below leave the index of the colon before the port here, counted in rest.
    qsizetype colon = -1;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            invalidAddress(name, QStringLiteral("the bracket around the IPv6 address is not "
                                                "closed"));
        // For "[::1]:4001" the bracket closes at 4, so the host is the three characters "::1", the
        // colon is at 5 and the port starts at 6.
        address.host = rest.mid(1, close - 1);
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            invalidAddress(
                name, QStringLiteral("\"%1\" in brackets is no IPv6 address").arg(address.host));
        // The length is tested first, because at() must not be asked for a character past the end,
        // as in "[::1]".
        if (close + 1 >= rest.size() || rest.at(close + 1) != u':')
            invalidAddress(name, QStringLiteral("the port number is missing"));
        colon = close + 1;
    } else {
        // Splitting at the last colon leaves any earlier one in the host, which gives away an IPv6
        // address without brackets: "fe80::1:4001" would yield the host "fe80::1" and is turned
        // down.
        colon = rest.lastIndexOf(u':');
        if (colon < 0)
            invalidAddress(name, QStringLiteral("the port number is missing"));
        address.host = rest.left(colon);
        if (address.host.contains(u':'))
            invalidAddress(name, QStringLiteral("an IPv6 address goes in brackets, as in "
                                                "[fe80::1]:4001"));
    }
    if (address.host.isEmpty())
        invalidAddress(name, QStringLiteral("the host is missing"));
    for (const QChar c : std::as_const(address.host)) {
        if (c.isSpace() || c == u'/' || c == u'?' || c == u'@' || c == u'[' || c == u']')
            invalidAddress(
                name,
                QStringLiteral("the host \"%1\" is no host name or address").arg(address.host));
    }

    const QString port = rest.mid(colon + 1);
    // Testing the characters first turns down signs and spaces that toInt() would accept, and five
    // digits cannot overflow an int. 65536 passes here and fails the range test; anything not made
    // of digits becomes 0 and fails there too.
    const bool digitsOnly =
        !port.isEmpty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int number = digitsOnly ? port.toInt() : 0;
    if (number < 1 || number > 65535)
        invalidAddress(name, QStringLiteral("the port must be a number from 1 to 65535"));
    address.port = quint16(number);
    return address;
}

// Connects to nothing yet. The watch timer stays idle until reading is held back or replies pile
// up.
RemoteLink::RemoteLink(LinkName name, RemoteAddress address, LinkEvents events)
    : m_name(std::move(name)), m_address(std::move(address)), m_events(std::move(events)),
      m_heldWatch(new QTimer(this)) {
    m_heldWatch->setInterval(heldWatchMs);
    connect(m_heldWatch, &QTimer::timeout, this, &RemoteLink::watchWhileHeld);
}

// Drops the connection at once, with whatever is still unsent; close() is the way to wait for it.
RemoteLink::~RemoteLink() {
    closeSocket();
}

// An empty string means success, here as in apply() and the setters; anything else is a full
// sentence to show.
QString RemoteLink::open(const LineSettings& line, int handshaking) {
    return sentence(openLink(line, handshaking));
}

QString RemoteLink::apply(const LineSettings& line, int handshaking) {
    return sentence(applyLine(line, handshaking));
}

QString RemoteLink::sentence(const QString& reason) const {
    // The reasons built below are predicates such as "did not answer ...", to which the port's
    // name is put as the subject.
    return reason.isEmpty() ? reason : QStringLiteral("%1 %2.").arg(m_name.where(), reason);
}

QString RemoteLink::openLink(const LineSettings& line, int handshaking) {
    // One deadline covers look-up, connection, negotiation and settings, so a slow step leaves
    // less time for those after it.
    const QDeadlineTimer deadline(openWaitMs);
    // Telnet option states belong to one connection, so a reopened link must not start from those
    // of the last.
    m_codec = TelnetCodec();
    m_signature.clear();
    m_lost = 0;
    m_countMayBeMore = false;
    m_suspended = false;
    m_failed = false;
    m_closing = false;
    m_opened = false;
    // The negotiation depends on reading, since its answers reach take() through onReadyRead(),
    // which does nothing while this is false.
    m_reading = true;
    m_finished = false;
    m_lines = {};
    m_handshaking = handshaking;
    if (QString reason = connectSocket(deadline); !reason.isEmpty()) {
        closeSocket();
        return reason;
    }
    // A raw TCP port has no way to pass settings on: the line settings are not sent, and the open
    // is complete once the socket is connected.
    if (m_address.protocol == RemoteProtocol::RawTcp) {
        m_opened = true;
        return {};
    }
    QString reason = negotiate(deadline);
    if (reason.isEmpty())
        reason = request(line, handshaking, deadline, openWaitMs);
    if (!reason.isEmpty()) {
        closeSocket();
        return reason;
    }
    // Comes before the event below, so that the first report of the lines already holds the DTR
    // and RTS chosen for the open.
    setLinesAtOpen(handshaking);
    m_opened = true;
    if (m_events.modemLines)
        m_events.modemLines(m_lines);
    return {};
}

// Tries the host's addresses in turn until one connects. An empty result means connected;
// otherwise the reason is that of the last address tried.
QString RemoteLink::connectSocket(const QDeadlineTimer& deadline) {
    QString reason;
    const QList<QHostAddress> addresses = resolve(deadline, reason);
    if (addresses.isEmpty())
        return reason;
    const QString where = m_address.hostAndPort();
    for (const QHostAddress& address : addresses) {
        delete m_socket;
        m_socket = new QTcpSocket(this);
        // Small writes such as a typed command go out at once, as they would on a local line.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->setReadBufferSize(readBufferBytes);
        m_socket->connectToHost(address, m_address.port);
        if (m_socket->waitForConnected(int(deadline.remainingTime())))
            break;
        switch (m_socket->error()) {
        case QAbstractSocket::ConnectionRefusedError:
            reason = QStringLiteral("could not be reached: %1 refused the connection (nothing "
                                    "listens on that port)")
                         .arg(where);
            break;
        case QAbstractSocket::SocketTimeoutError:
            reason = QStringLiteral("could not be reached: %1 did not answer within %2 seconds")
                         .arg(where, seconds(openWaitMs));
            break;
        default:
            reason =
                QStringLiteral("could not be reached: %1: %2").arg(where, m_socket->errorString());
            break;
        }
        // With no time left, another attempt would fail at once and replace the reason of the
        // address that used the time up.
        if (deadline.hasExpired())
            break;
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return reason;
    // The duplicate refers to the same connection and stays valid when Qt closes its own
    // descriptor, which onLost() and fail() need to read the last bytes and count the
    // unacknowledged ones. It is not passed on to programs this process starts. A failed call
    // leaves -1, and the kernel queues are then not consulted.
    m_shadow = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // The signals are connected only after an address has answered, so a failed attempt above is
    // never taken for the loss of an open port.
    connect(m_socket, &QTcpSocket::readyRead, this, &RemoteLink::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &RemoteLink::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &RemoteLink::onLost);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A wait that ran out reports a timeout; the connection is still there.
        if (error != QAbstractSocket::SocketTimeoutError)
            onLost();
    });
    return {};
}

// Qt's own lookup inside waitForConnected waits as long as the resolver does; this one ends
// with the open's bound.
QList<QHostAddress> RemoteLink::resolve(const QDeadlineTimer& deadline, QString& reason) {
    if (const QHostAddress literal(m_address.host); !literal.isNull())
        return {literal};
    std::optional<QHostInfo> found;
    QEventLoop loop;
    // The loop is also the callback's context: once it is destroyed on return, a late result is no
    // longer delivered, and the callback cannot touch the local variables it captured by
    // reference.
    const int id = QHostInfo::lookupHost(m_address.host, &loop, [&](const QHostInfo& info) {
        found = info;
        loop.quit();
    });
    QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
    // Had the callback run already, its quit() would have met a loop that was not running, and
    // exec() would then sit out the whole timeout. While exec() runs, this thread's other events
    // are handled too.
    if (!found)
        loop.exec();
    if (!found) {
        QHostInfo::abortHostLookup(id);
        reason = QStringLiteral("could not be reached: the host name \"%1\" was not resolved "
                                "within %2 seconds")
                     .arg(m_address.host, seconds(openWaitMs));
        return {};
    }
    if (found->error() == QHostInfo::HostNotFound || found->addresses().isEmpty()) {
        reason = QStringLiteral("could not be reached: the host name \"%1\" was not found")
                     .arg(m_address.host);
        return {};
    }
    if (found->error() != QHostInfo::NoError) {
        reason = QStringLiteral("could not be reached: the host name \"%1\" could not be "
                                "looked up: %2")
                     .arg(m_address.host, found->errorString());
        return {};
    }
    return found->addresses();
}

// Offers the Telnet options and returns an empty string once the server has taken up the
// COM-PORT-OPTION and the codec has settled.
QString RemoteLink::negotiate(const QDeadlineTimer& deadline) {
    transmit(m_codec.start(true), {});
    const bool settled = waitFor(
        [this] {
            // A refusal ends the wait as well, so that it is reported at once instead of after the
            // deadline.
            return m_codec.comPortRefused() ||
                   (m_codec.localEnabled(TelnetCodec::optionComPort) && m_codec.settled());
        },
        deadline);
    const QString notRfc2217 =
        QStringLiteral("is not an RFC 2217 serial port: %1 ").arg(m_address.hostAndPort());
    // The order of these tests matters: a refusal makes settled true, and a lost connection makes
    // it false just as a timeout does, so the more exact cause is tested first.
    if (m_codec.comPortRefused())
        return notRfc2217 + QStringLiteral("refused the COM-PORT-OPTION");
    if (m_failed)
        return notRfc2217 + QStringLiteral("closed the connection during the Telnet negotiation");
    if (!settled)
        return notRfc2217 + QStringLiteral("did not take up the COM-PORT-OPTION within %1 seconds")
                                .arg(seconds(openWaitMs));
    // Asked first, so that the answer comes before those the open waits for.
    transmit(TelnetCodec::signature(), {});
    // Every modem line change, and the line's BREAK, framing, parity and overrun errors.
    transmit(TelnetCodec::comPort(Command::SetModemStateMask, QByteArray(1, char(0xFF))), {});
    // 0x1E is 0x10 + 0x08 + 0x04 + 0x02, the same four bits that takeLineState() turns into
    // events.
    transmit(TelnetCodec::comPort(Command::SetLineStateMask, QByteArray(1, char(0x1E))), {});
    return {};
}

QString RemoteLink::applyLine(const LineSettings& line, int handshaking) {
    m_handshaking = handshaking;
    // With nothing to ask the server for, this counts as success; the new handshaking is
    // remembered all the same.
    if (m_address.protocol == RemoteProtocol::RawTcp || m_failed)
        return {};
    // The answers come in the byte stream, so a port held back is read while they come.
    const bool reading = std::exchange(m_reading, true);
    const QString reason = request(line, handshaking, QDeadlineTimer(answerWaitMs), answerWaitMs);
    // Set directly rather than through setReading(), so that nothing further is read here. Data
    // that arrived between the answers has already gone to the received event.
    m_reading = reading;
    return reason;
}

// Sends the five settings together and then waits for all their answers, so the wait is about one
// round trip and not five. boundMs only words the message; the deadline sets the limit.
QString RemoteLink::request(const LineSettings& line, int handshaking,
                            const QDeadlineTimer& deadline, int boundMs) {
    // Turning 3 down here also keeps handshaking within 0 to 2, the indexes of flow and flowNames
    // below.
    if (handshaking == 3)
        return QStringLiteral("cannot use RTS/CTS and XON/XOFF flow control together: an RFC "
                              "2217 server takes one kind of flow control at a time");
    static constexpr Control flow[] = {Control::NoFlowControl, Control::XonXoffFlowControl,
                                       Control::HardwareFlowControl};
    const TelnetCodec::StopSize stop = line.stopBits == StopBits::One ? TelnetCodec::StopSize::One
                                       : line.stopBits == StopBits::Two
                                           ? TelnetCodec::StopSize::Two
                                           : TelnetCodec::StopSize::OneAndHalf;
    static const QString stopNames[] = {QStringLiteral("1 stop bit"), QStringLiteral("2 stop bits"),
                                        QStringLiteral("1.5 stop bits")};
    static const QString flowNames[] = {QStringLiteral("no flow control"),
                                        QStringLiteral("XON/XOFF flow control"),
                                        QStringLiteral("RTS/CTS flow control")};

    // A request that timed out can leave entries behind, and a stale one would take the answer
    // meant for a new one.
    m_refusal.clear();
    m_expected.clear();
    expect(Command::SetBaudRate, TelnetCodec::setBaudRate(quint32(line.baud)),
           QStringLiteral("%1 baud").arg(line.baud));
    expect(Command::SetDataSize, TelnetCodec::setDataSize(line.dataBits),
           QStringLiteral("%1 data bits").arg(line.dataBits));
    expect(Command::SetParity, TelnetCodec::setParity(telnetParity(line.parity)),
           QStringLiteral("parity %1").arg(QLatin1Char(line.parity)));
    // The protocol's values 1, 2 and 3 stand for 1, 2 and 1.5 stop bits, so the names are listed
    // in that order and not by length.
    expect(Command::SetStopSize, TelnetCodec::setStopSize(stop), stopNames[int(stop) - 1]);
    expect(Command::SetControl, TelnetCodec::setControl(flow[handshaking]), flowNames[handshaking]);

    // A refused setting is removed from m_expected as well, so the wait ends when all five are
    // answered, whatever the answers were.
    const bool answered = waitFor([this] { return m_expected.empty(); }, deadline);
    // Tested before the failure and the timeout, since a refusal says more about why the settings
    // did not take.
    if (!m_refusal.isEmpty())
        return m_refusal;
    if (m_failed)
        return QStringLiteral("failed: device disconnected");
    // Answers remove their entries from m_expected, so its front is the earliest setting still
    // open and the one to name.
    if (!answered)
        return QStringLiteral("did not answer the request for %1 within %2 seconds")
            .arg(m_expected.front().what, seconds(boundMs));
    return {};
}

// DTR and RTS as chosen for the open, as on a local port; a server whose line has no modem
// lines (such as a pty) leaves the request unanswered, so nothing waits for the answer.
void RemoteLink::setLinesAtOpen(int handshaking) {
    if (m_atOpen.dtr != LineAtOpen::Keep)
        (void)control(m_atOpen.dtr == LineAtOpen::Raise ? Control::DtrOn : Control::DtrOff);
    // Under RTS/CTS, which is 2, the flow control drives RTS; setRts() keeps to the same rule.
    if (m_atOpen.rts != LineAtOpen::Keep && handshaking != 2)
        (void)control(m_atOpen.rts == LineAtOpen::Raise ? Control::RtsOn : Control::RtsOff);
}

QString RemoteLink::control(Control value) {
    if (m_address.protocol == RemoteProtocol::RawTcp)
        return QStringLiteral("%1 has no control lines: a raw TCP port carries only the bytes.")
            .arg(m_name.where());
    if (!isOpen())
        return QStringLiteral("%1 is not open.").arg(m_name.where());
    // Nothing is entered in m_expected, so the answer is dropped by take() and m_lines shows what
    // was asked for, not what the server confirmed. Raising the modemLines event is left to the
    // callers, which lets setLinesAtOpen() change both lines under a single report.
    transmit(TelnetCodec::setControl(value), {});
    if (value == Control::DtrOn || value == Control::DtrOff)
        m_lines.dtr = value == Control::DtrOn;
    if (value == Control::RtsOn || value == Control::RtsOff)
        m_lines.rts = value == Control::RtsOn;
    return {};
}

QString RemoteLink::setDtr(bool on) {
    const QString refused = control(on ? Control::DtrOn : Control::DtrOff);
    if (refused.isEmpty() && m_events.modemLines)
        m_events.modemLines(m_lines);
    return refused;
}

QString RemoteLink::setRts(bool on) {
    if (m_handshaking == 2)
        return QStringLiteral("%1 drives RTS itself under RTS/CTS flow control.")
            .arg(m_name.where());
    const QString refused = control(on ? Control::RtsOn : Control::RtsOff);
    if (refused.isEmpty() && m_events.modemLines)
        m_events.modemLines(m_lines);
    return refused;
}

QString RemoteLink::setBreak(bool on) {
    // BREAK is not part of m_lines, so unlike DTR and RTS it raises no event.
    return control(on ? Control::BreakOn : Control::BreakOff);
}

// NOTIFY-MODEMSTATE: CD, RI, DSR and CTS in the high bits; bit 2 tells that a ring ended,
// which a ring shorter than the notification's round trip shows only so.
void RemoteLink::takeModemState(int state) {
    // Starts from the known lines, because the notification says nothing of DTR and RTS, which
    // must keep their values.
    ModemLines lines = m_lines;
    lines.dcd = (state & 0x80) != 0;
    lines.ri = (state & 0x40) != 0;
    lines.dsr = (state & 0x20) != 0;
    lines.cts = (state & 0x10) != 0;
    if (!m_events.modemLines) {
        m_lines = lines;
        return;
    }
    // A ring that began and ended between two notifications is replayed as on and then off. With
    // RI low, state 0x34 reports DSR, CTS and RI first, and then DSR and CTS alone.
    if ((state & 0x04) != 0 && !m_lines.ri && !lines.ri) {
        ModemLines rang = lines;
        rang.ri = true;
        m_events.modemLines(rang);
    }
    const bool changed = lines != m_lines;
    m_lines = lines;
    // The ring bit forces the report even when the lines equal the last ones, or the replayed ring
    // above would never be seen to end.
    if (changed || (state & 0x04) != 0)
        m_events.modemLines(m_lines);
}

// NOTIFY-LINESTATE: break detect, framing, parity and overrun error in bits 4 to 1.
void RemoteLink::takeLineState(int state) {
    if (!m_events.lineEvent)
        return;
    static constexpr std::pair<int, LineEventKind> bits[] = {{0x10, LineEventKind::Break},
                                                             {0x08, LineEventKind::Framing},
                                                             {0x04, LineEventKind::Parity},
                                                             {0x02, LineEventKind::Overrun}};
    // One byte can carry several events: 0x18 reports a break and then a framing error.
    for (const auto& [bit, kind] : bits)
        if ((state & bit) != 0)
            m_events.lineEvent(LineEvent{kind, 1, {}});
}

// Drives the socket without an event loop: waitForReadyRead() emits readyRead, which runs
// onReadyRead() and take(), and these change what done() looks at. done() is tested first, so an
// answer that came just before a loss still counts.
bool RemoteLink::waitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
    while (!done()) {
        if (m_failed || deadline.hasExpired())
            return false;
        // A wait that merely ran out goes round again and is ended by the deadline test; only a
        // socket that is no longer connected ends the loop here.
        if (!m_socket->waitForReadyRead(int(deadline.remainingTime())) &&
            m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return true;
}

void RemoteLink::expect(Command command, const QByteArray& sent, QString what) {
    // The value is kept in the form the server returns it, so that take() can compare the two byte
    // for byte.
    const QByteArray value = valueOf(sent);
    const int group = command == Command::SetControl ? controlClass(quint8(value.at(0))) : 0;
    m_expected.push_back(Expected{int(command), group, value, std::move(what)});
    transmit(sent, {});
}

void RemoteLink::take(const TelnetCodec::ComPortAnswer& answer) {
    const int command = answer.command();
    if (command == int(Command::Signature)) {
        m_signature = QString::fromLatin1(answer.value.left(maxSignature));
        if (answer.value.size() > maxSignature)
            m_signature += u'…';
        std::lock_guard lock(signaturesMutex);
        signatures[m_address.url()] = m_signature;
        return;
    }
    // A notification with a negative byteValue() falls through to the search at the end, which
    // finds no entry for it and drops it.
    if (command == int(Command::NotifyModemState) && answer.byteValue() >= 0) {
        takeModemState(answer.byteValue());
        return;
    }
    if (command == int(Command::NotifyLineState) && answer.byteValue() >= 0) {
        takeLineState(answer.byteValue());
        return;
    }
    if (command == int(Command::FlowControlSuspend)) {
        m_suspended = true;
        return;
    }
    if (command == int(Command::FlowControlResume)) {
        m_suspended = false;
        if (!m_held.isEmpty()) {
            // Emptied before sending, so that bytesToWrite() does not count these bytes both as
            // held and as in flight.
            const QByteArray held = std::exchange(m_held, {});
            transmit(m_codec.encode(held), held);
        }
        return;
    }
    const int group = command == int(Command::SetControl) ? controlClass(answer.byteValue()) : 0;
    const auto it = std::find_if(m_expected.begin(), m_expected.end(), [&](const Expected& e) {
        return e.command == command && e.controlClass == group;
    });
    // Answers nobody waits for, such as those to DTR, RTS and BREAK requests, end here.
    if (it == m_expected.end())
        return;
    // The server answers with the value in effect, so a different one is a refusal: asked for
    // 115200 and answering 9600, it "refused 115200 baud: the server answered 9600 baud". The
    // first refusal is kept, and later answers only clear their entries.
    if (answer.value != it->value && m_refusal.isEmpty())
        m_refusal = QStringLiteral("refused %1: the server answered %2")
                        .arg(it->what, describe(command, answer));
    m_expected.erase(it);
}

void RemoteLink::write(const QByteArray& whole, qsizetype offset) {
    const QByteArray bytes = offset == 0 ? whole : whole.mid(offset);
    if (bytes.isEmpty())
        return;
    if (!isOpen()) {
        // Bytes written to a closed port are not dropped silently: they add to the count that
        // close() returns.
        m_lost += bytes.size();
        return;
    }
    if (m_suspended) {
        // Later writes join the same buffer until the server resumes, which keeps the bytes in
        // order.
        m_held += bytes;
        return;
    }
    if (m_address.protocol == RemoteProtocol::RawTcp)
        transmit(bytes, bytes);
    else
        transmit(m_codec.encode(bytes), bytes);
}

void RemoteLink::transmit(const QByteArray& encoded, const QByteArray& data) {
    // Empty data marks a protocol message. Its bytes count towards the limit on unsent replies,
    // but never as lost data.
    if (data.isEmpty())
        m_replyBytes += encoded.size();
    // The records must stand in the order of the socket's bytes, because onBytesWritten() assigns
    // the written counts from the front.
    m_inFlight.push_back(Chunk{data, encoded.size(), 0});
    m_socket->write(encoded);
}

// Counts data bytes the system has not taken yet, without the Telnet overhead: a raw chunk of 100
// bytes with 40 written adds 60. Bytes held for a suspended server are included.
qint64 RemoteLink::bytesToWrite() const {
    qint64 count = m_held.size();
    for (const Chunk& chunk : m_inFlight) {
        const qsizetype carried = m_address.protocol == RemoteProtocol::RawTcp
                                      ? chunk.written
                                      : m_codec.dataCarried(chunk.data, chunk.written);
        count += chunk.data.size() - carried;
    }
    return count;
}

void RemoteLink::onBytesWritten(qint64 count) {
    while (count > 0 && !m_inFlight.empty()) {
        Chunk& chunk = m_inFlight.front();
        // One count can span several chunks: with encoded sizes 10 and 5, a count of 12 completes
        // the first and leaves the second with 2 written.
        const qint64 taken = std::min<qint64>(count, chunk.encodedSize - chunk.written);
        chunk.written += taken;
        count -= taken;
        if (chunk.data.isEmpty())
            m_replyBytes -= taken;
        if (chunk.written == chunk.encodedSize) {
            m_inSystemBytes += chunk.encodedSize;
            m_inSystem.push_back(std::move(chunk));
            m_inFlight.pop_front();
        }
    }
    forgetAcknowledged();
    // Reading resumes only below half the limit, so that it does not switch on and off around it.
    // The bytes already waiting in the socket are not announced again, hence the direct call.
    if (m_backlogged && m_replyBytes < maxReplyBytes / 2) {
        m_backlogged = false;
        onReadyRead();
    }
    if (m_events.sent)
        m_events.sent();
}

void RemoteLink::forgetAcknowledged() {
    // SIOCOUTQ gives the bytes in the system's send queue that the server has not acknowledged.
    int unacknowledged = 0;
    if (m_shadow < 0 || ::ioctl(m_shadow, SIOCOUTQ, &unacknowledged) != 0)
        return;
    const qint64 partial = m_inFlight.empty() ? 0 : m_inFlight.front().written;
    // The oldest chunk can go while the newer bytes alone still cover the unacknowledged count.
    // With chunks of 100 and 50, 10 bytes of the next one written and 55 unacknowledged, the first
    // goes, as 60 remain, and the second stays, as only 10 would.
    while (!m_inSystem.empty() &&
           m_inSystemBytes - m_inSystem.front().encodedSize + partial >= unacknowledged) {
        m_inSystemBytes -= m_inSystem.front().encodedSize;
        m_inSystem.pop_front();
    }
}

// Turns a number of encoded bytes at the end of the system's queue into the data bytes they carry.
// It walks from the newest chunk back, since the server acknowledges the oldest first.
qint64 RemoteLink::unacknowledgedData(qint64 count) const {
    const auto carried = [this](const Chunk& chunk, qint64 encoded) -> qint64 {
        if (m_address.protocol == RemoteProtocol::RawTcp)
            return std::min<qint64>(encoded, chunk.data.size());
        return m_codec.dataCarried(chunk.data, encoded);
    };
    // The system's queue ends with the written part of the chunk being written, after the
    // chunks written whole.
    const auto tail = [&](const Chunk& chunk, qint64 written) {
        const qint64 taken = std::min(count, written);
        count -= taken;
        // The difference of two prefixes gives the data in the last taken bytes alone, which also
        // holds where the cut falls inside an encoded chunk.
        return carried(chunk, written) - carried(chunk, written - taken);
    };
    // The partly written chunk is the newest, so it is counted first. In raw mode, 70
    // unacknowledged bytes with 20 written here leave 50 to be taken from the end of the last
    // whole chunk.
    qint64 data = m_inFlight.empty() ? 0 : tail(m_inFlight.front(), m_inFlight.front().written);
    for (auto it = m_inSystem.rbegin(); it != m_inSystem.rend() && count > 0; ++it)
        data += tail(*it, it->encodedSize);
    return data;
}

void RemoteLink::setReading(bool reading) {
    // After finishReading() the port cannot be read again until the next open.
    m_reading = reading && !m_finished;
    // What the socket took in while reading stopped is not announced again.
    if (m_reading)
        onReadyRead();
    else if (!m_finished)
        m_heldWatch->start();
}

void RemoteLink::watchWhileHeld() {
    if ((m_reading && !m_backlogged) || m_finished || !isOpen()) {
        m_heldWatch->stop();
        return;
    }
    // Asks without waiting whether the peer has closed its side, which POLLRDHUP tells even while
    // unread bytes are queued ahead of the end. A descriptor of -1 is ignored by poll() and
    // reports nothing.
    pollfd watched{m_shadow, POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP | POLLRDHUP)))
        onLost();
}

void RemoteLink::finishReading() {
    if (m_finished)
        return;
    m_reading = false;
    m_finished = true;
    // What the system holds for the socket beyond Qt's buffer counts as arrived too.
    qint64 taken = 0;
    // Calls takeFromSocket() directly, because onReadyRead() lets nothing through now. The limit
    // is tested between rounds, so the last round can go past it.
    while (m_socket && taken < finalReadBytes) {
        taken += m_socket->bytesAvailable();
        takeFromSocket();
        if (m_failed || !m_socket->waitForReadyRead(0))
            break;
    }
}

void RemoteLink::onReadyRead() {
    // The gate for normal reading: while it is shut the bytes stay in the socket, whose buffer
    // fills up and in the end holds the sender.
    if (m_socket && m_reading && !m_backlogged)
        takeFromSocket();
}

void RemoteLink::takeFromSocket() {
    deliver(m_socket->readAll());
}

void RemoteLink::deliver(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (m_address.protocol == RemoteProtocol::RawTcp) {
        m_events.received(bytes);
        return;
    }
    const TelnetCodec::Decoded decoded = m_codec.decode(bytes);
    if (!decoded.reply.isEmpty())
        transmit(decoded.reply, {});
    for (const TelnetCodec::ComPortAnswer& answer : decoded.answers)
        take(answer);
    if (!decoded.data.isEmpty())
        m_events.received(decoded.data);
    // Comes last, so that the data decoded along with a protocol violation still reaches the
    // reader before the port is reported as failed.
    if (!decoded.violation.isEmpty())
        fail(decoded.violation);
    // A server that asks and never reads the answers would pile them up here: read no more of
    // it until they have left, so that its TCP window holds it.
    if (m_replyBytes >= maxReplyBytes) {
        m_backlogged = true;
        m_heldWatch->start();
    }
}

// A server that stops, a cable pulled out of the server or a network gone: the port is
// gone as an unplugged adapter is, and the socket stops so that nothing spins on it.
void RemoteLink::onLost() {
    // One loss can arrive as both an error and a disconnect, and only the first counts. During
    // close() the server's disconnect is expected and is no failure.
    if (m_failed || m_closing || !m_socket)
        return;
    // What came before the loss is kept, also when reading was held back: Linux keeps what
    // arrived before a reset readable after Qt gave the socket up.
    takeFromSocket();
    // Qt's buffer holds the older bytes, so the kernel's queue must be read after it to keep the
    // order.
    drainShadow();
    fail(QStringLiteral("device disconnected"));
}

void RemoteLink::drainShadow() {
    QByteArray buffer(readBufferBytes, Qt::Uninitialized);
    for (qint64 taken = 0; m_shadow >= 0 && !m_failed && taken < finalReadBytes;) {
        const ssize_t count = ::recv(m_shadow, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        // Zero means the server ended the stream, and a negative count that nothing is queued or
        // the connection broke; either way there is no more to take.
        if (count <= 0)
            break;
        taken += count;
        deliver(buffer.left(count));
    }
}

void RemoteLink::fail(const QString& cause) {
    if (m_failed || m_closing || !m_socket)
        return;
    // Set before anything else, so that a further loss signal returns at once and isOpen() is
    // already false when the failed event runs.
    m_failed = true;
    int unacknowledged = 0;
    if (m_shadow >= 0 && ::ioctl(m_shadow, SIOCOUTQ, &unacknowledged) != 0)
        unacknowledged = 0;
    // Adds the data that never reached the system to the data the server has not acknowledged. It
    // has to come before the queues are cleared, and the clearing in turn keeps close() from
    // counting the same bytes twice.
    m_lost += bytesToWrite() + unacknowledgedData(unacknowledged);
    // The server may have acknowledged bytes that it never put on its line.
    m_countMayBeMore = true;
    m_inFlight.clear();
    m_inSystem.clear();
    m_inSystemBytes = 0;
    m_held.clear();
    // Deleting the socket inside its own signal would pull it from under its caller.
    QMetaObject::invokeMethod(
        this, [this] { closeSocket(); }, Qt::QueuedConnection);
    m_events.failed(cause);
}

qint64 RemoteLink::close(int waitMs) {
    // After a failure the socket may be gone already; the loss is then handed out once, and a
    // second call gives 0.
    if (!m_socket)
        return std::exchange(m_lost, 0);
    const QDeadlineTimer deadline(waitMs);
    // Held bytes enter the socket only when the server resumes, so that is awaited first; writing
    // out then has what remains of the same deadline.
    if (isOpen()) {
        (void)waitFor([this] { return !m_suspended; }, deadline);
        while (isOpen() && m_socket->bytesToWrite() > 0 && !deadline.hasExpired())
            m_socket->waitForBytesWritten(int(deadline.remainingTime()));
    }
    // Taken before closeSocket() empties the queues. Bytes the system accepted and the server has
    // not yet acknowledged are not part of it.
    const qint64 unsent = m_lost + bytesToWrite();
    // From here on onLost() and fail() do nothing, so the server's closing in reply is not
    // reported as a lost device.
    m_closing = true;
    // Half-close and let the server close its side, so that what the system still holds for
    // the server is delivered rather than cut off by a reset.
    if (isOpen() && unsent == 0 && m_socket->bytesToWrite() == 0) {
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        while (m_socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            m_socket->waitForReadyRead(int(deadline.remainingTime()));
            // Once reading stopped, what still comes is no input of the port, and left in the
            // socket it would end the wait at once, again and again.
            if (!m_reading)
                (void)m_socket->readAll();
        }
    }
    closeSocket();
    m_lost = 0;
    return unsent;
}

bool RemoteLink::isOpen() const {
    // True as soon as the socket is connected, before m_opened is set; setLinesAtOpen() relies on
    // that, because control() refuses a link that is not open.
    return m_socket && !m_failed && m_socket->state() == QAbstractSocket::ConnectedState;
}

// Can be called again without effect. It leaves m_lost alone, so that close() can still return the
// count after a failure.
void RemoteLink::closeSocket() {
    m_heldWatch->stop();
    if (!m_socket)
        return;
    // Must come before abort(), which emits disconnected and would otherwise lead to onLost().
    m_socket->disconnect(this);
    m_socket->abort();
    delete m_socket;
    m_socket = nullptr;
    // The system keeps the connection while any descriptor refers to it, so the duplicate has to
    // be closed too.
    if (m_shadow >= 0)
        ::close(std::exchange(m_shadow, -1));
    m_inFlight.clear();
    m_inSystem.clear();
    m_inSystemBytes = 0;
    m_held.clear();
    m_replyBytes = 0;
    m_backlogged = false;
}
