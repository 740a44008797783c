#include "serial/TtyLink.h"

#include "serial/AnyBaud.h"
#include "serial/CommError.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Qt's read buffer stays this small, so that a port that is not read leaves the rest to the
// driver and the line's flow control.
constexpr qint64 readBufferBytes = 64 * 1024;
// At most this much is taken from a device whose reading stops: more than its driver holds.
constexpr qint64 finalReadBytes = 1024 * 1024;
// How often the close looks at the driver's queue while a UART sends it.
constexpr int driverPollMs = 2;

// The I/O threads report errors too, so the thread-safe form of strerror.
QString systemError(int error) {
    return qt_error_string(error);
}

// Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
bool isPseudoTerminal(dev_t device) {
    return major(device) >= 136 && major(device) <= 143;
}

// The group that owns a device file, by name when it has one.
QString groupName(gid_t gid) {
    if (const group* entry = ::getgrgid(gid))
        return QString::fromLocal8Bit(entry->gr_name);
    return QString::number(gid);
}

// A pty reports 0, as what its far end has not read is sent.
class SystemDriverQueue : public DriverQueue {
public:
    qint64 bytesQueued(int fd) override {
        int queued = 0;
        return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
    }
    void discard(int fd) override { ::tcflush(fd, TCOFLUSH); }
    std::optional<bool> lowLatency(int fd) override {
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
            return std::nullopt;
        return (serial.flags & ASYNC_LOW_LATENCY) != 0;
    }
    bool setLowLatency(int fd, bool on) override {
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
            return false;
        serial.flags = on ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
        return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
};

class SystemModemControl : public ModemControl {
public:
    std::optional<int> lines(int fd) override {
        int bits = 0;
        if (::ioctl(fd, TIOCMGET, &bits) != 0)
            return std::nullopt;
        return bits;
    }
    int setLine(int fd, int bit, bool on) override {
        return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : errno;
    }
    int setBreak(int fd, bool on) override {
        return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : errno;
    }
    std::optional<LineCounters> counters(int fd) override {
        serial_icounter_struct count{};
        if (::ioctl(fd, TIOCGICOUNT, &count) != 0)
            return std::nullopt;
        return LineCounters{count.rng, count.frame, count.parity, count.overrun, count.buf_overrun};
    }
};

// A rate a UART runs within this share of is taken: its receiver tolerates more.
constexpr double baudTolerance = 0.01;

std::optional<speed_t> standardSpeed(qint32 baud) {
    static const std::map<qint32, speed_t> speeds = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    const auto found = speeds.find(baud);
    if (found == speeds.end())
        return std::nullopt;
    return found->second;
}

bool hungUp(int fd) {
    pollfd probe{fd, POLLOUT, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL));
}

tcflag_t parityFlags(char parity) {
    tcflag_t flags = 0;
    if (parity != 'N')
        flags |= PARENB;
    if (parity == 'O' || parity == 'M')
        flags |= PARODD;
    if (parity == 'M' || parity == 'S')
        flags |= CMSPAR;
    return flags;
}

// Why the device file at the path cannot serve as a serial port, as seen before any open.
QString checkDeviceFile(const LinkName& name, const struct stat& st, int statError) {
    const QString where = QStringLiteral("COM %1 maps to %2").arg(name.port).arg(name.path);
    if (statError == ENOENT || statError == ENOTDIR)
        return where + QStringLiteral(", but there is no such device file (is the device "
                                      "plugged in?).");
    if (statError == EACCES)
        return where + QStringLiteral(", but permission to reach it was denied.");
    if (statError != 0)
        return where +
               QStringLiteral(", which cannot be examined: %1.").arg(systemError(statError));
    if (!S_ISCHR(st.st_mode))
        return where + QStringLiteral(", which is not a serial device.");
    return {};
}

} // namespace

std::shared_ptr<DriverQueue> systemDriverQueue() {
    return std::make_shared<SystemDriverQueue>();
}

std::shared_ptr<ModemControl> systemModemControl() {
    return std::make_shared<SystemModemControl>();
}

std::unique_ptr<TtyLink> TtyLink::create(const LinkName& name, LinkEvents events,
                                         std::shared_ptr<DriverQueue> driverQueue,
                                         std::shared_ptr<ModemControl> modemControl) {
    struct stat st {};
    const int statError = ::stat(QFile::encodeName(name.path).constData(), &st) == 0 ? 0 : errno;
    if (const QString reason = checkDeviceFile(name, st, statError); !reason.isEmpty())
        throw CommError(reason);
    QString device = QFileInfo(name.path).canonicalFilePath();
    if (device.isEmpty())
        device = name.path;
    return std::unique_ptr<TtyLink>(new TtyLink(name, std::move(device), st.st_rdev, st.st_gid,
                                                std::move(events), std::move(driverQueue),
                                                std::move(modemControl)));
}

TtyLink::TtyLink(LinkName name, QString device, dev_t rdev, gid_t group, LinkEvents events,
                 std::shared_ptr<DriverQueue> driverQueue,
                 std::shared_ptr<ModemControl> modemControl)
    : m_name(std::move(name)), m_device(std::move(device)), m_rdev(rdev), m_group(group),
      m_pty(isPseudoTerminal(rdev)), m_events(std::move(events)),
      m_driverQueue(std::move(driverQueue)), m_modemControl(std::move(modemControl)),
      m_marking(m_modemControl->receivesLineErrors(m_pty)) {}

// The owner closes the link first; a port still open is closed by Qt without a word.
TtyLink::~TtyLink() {
    delete m_serial;
}

QString TtyLink::identity() const {
    return QStringLiteral("tty %1:%2").arg(major(m_rdev)).arg(minor(m_rdev));
}

int TtyLink::fd() const {
    return static_cast<int>(m_serial->handle());
}

QString TtyLink::open(const LineSettings& line, int handshaking) {
    m_reading = true;
    m_finished = false;
    m_failed = false;
    m_lost = 0;
    m_marks.reset();
    m_handshaking = handshaking;
    m_serial = new QSerialPort(m_device, this);
    m_serial->setBaudRate(QSerialPort::Baud9600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_serial->open(QIODevice::ReadWrite))
        return diagnoseOpen(m_serial->errorString());

    const QString where = m_name.where();
    if (::flock(fd(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        m_serial->close();
        if (error == EWOULDBLOCK)
            return QStringLiteral("%1 is in use by another program (it holds a lock on the "
                                  "device).")
                .arg(where);
        return QStringLiteral("%1 could not be locked for exclusive use: %2.")
            .arg(where, systemError(error));
    }
    if (const QString refused = applyLine(line, handshaking); !refused.isEmpty()) {
        m_serial->close();
        return QStringLiteral("%1 %2.").arg(where, refused);
    }
    if (const QString refused = setLinesAtOpen(handshaking); !refused.isEmpty()) {
        m_serial->close();
        return QStringLiteral("%1 %2.").arg(where, refused);
    }

    // A frame relayed on must not wait for the driver's latency timer.
    m_lowLatencyTurnedOn =
        m_driverQueue->lowLatency(fd()) == false && m_driverQueue->setLowLatency(fd(), true);

    m_serial->setReadBufferSize(readBufferBytes);
    connect(m_serial, &QSerialPort::readyRead, this, [this] {
        if (m_reading && !m_finished)
            deliver(m_serial->readAll());
    });
    // The queue is written here rather than through Qt, whose waits for a write also read the
    // port, which a close must not do once reading stopped.
    m_writable = new QSocketNotifier(fd(), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &TtyLink::flushQueue);
    // However the port closes, writeNow and the queue must stop writing to its descriptor
    // first.
    connect(m_serial, &QIODevice::aboutToClose, this, [this] {
        delete m_writable;
        m_writable = nullptr;
        QMutexLocker lock(&m_writeMutex);
        m_fd = -1;
        m_lost += m_queue.clear();
    });
    {
        QMutexLocker lock(&m_writeMutex);
        m_fd = fd();
    }
    connect(m_serial, &QSerialPort::errorOccurred, this, &TtyLink::onError);
    startLineWatch();
    // Bytes that came between the open and the connections.
    deliver(m_serial->readAll());
    return {};
}

QString TtyLink::apply(const LineSettings& line, int handshaking) {
    m_handshaking = handshaking;
    const QString refused = applyLine(line, handshaking);
    return refused.isEmpty() ? refused : QStringLiteral("%1 %2.").arg(m_name.where(), refused);
}

// Applies line settings and flow control to the open port in one tcsetattr, from the state it
// holds to the new one, so that a stopped sender is never released on the way (Linux restarts
// a tty held by XOFF the moment IXON is cleared). Returns why the driver refused, or empty. A
// pty holds neither parity nor other than 8 data bits; there is no line to frame, so it refuses
// nothing here.
QString TtyLink::applyLine(const LineSettings& line, int handshaking) {
    termios tio{};
    if (::tcgetattr(fd(), &tio) != 0)
        return QStringLiteral("refused its settings: %1").arg(systemError(errno));

    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizes[line.dataBits - 5];
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    tio.c_cflag |= parityFlags(line.parity);
    // Where the line can carry them, every byte with a parity or framing error and every BREAK
    // is marked in what is read, so that none is dropped or stands in the data unannounced.
    tio.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    if (m_marking)
        tio.c_iflag |= PARMRK | INPCK;
    else
        tio.c_iflag &= ~(PARMRK | INPCK);
    if (line.stopBits == StopBits::One)
        tio.c_cflag &= ~CSTOPB;
    else
        tio.c_cflag |= CSTOPB;
    // Qt's software flow control also sets IXANY, which lets any received byte restart a sender
    // that was told to stop; and Qt cannot set both kinds at once.
    tio.c_iflag &= ~IXANY;
    if (handshaking == 1 || handshaking == 3)
        tio.c_iflag |= IXON | IXOFF;
    else
        tio.c_iflag &= ~(IXON | IXOFF);
    if (handshaking == 2 || handshaking == 3)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~CRTSCTS;
    const std::optional<speed_t> speed = standardSpeed(line.baud);
    if (speed) {
        // A rate set through termios2 before left its input speed in CIBAUD.
        tio.c_cflag &= ~CIBAUD;
        ::cfsetispeed(&tio, *speed);
        ::cfsetospeed(&tio, *speed);
    }

    // Qt 6.4 takes 1.5 stop bits on POSIX without doing anything; termios has only CSTOPB,
    // which a UART makes 1.5 stop bits with 5 data bits.
    if (line.stopBits == StopBits::OneAndHalf && line.dataBits != 5 && !m_pty)
        return QStringLiteral("cannot send 1.5 stop bits with %1 data bits (the driver offers "
                              "1.5 stop bits only with 5 data bits)")
            .arg(line.dataBits);
    if (::tcsetattr(fd(), TCSANOW, &tio) != 0) {
        const QString reason = QStringLiteral("refused its settings: %1").arg(systemError(errno));
        if (!m_pty)
            return reason;
        // A pty may refuse framing it cannot hold; it takes the rest in 8 bits.
        tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR)) | CS8;
        if (::tcsetattr(fd(), TCSANOW, &tio) != 0)
            return reason;
    }
    // A rate termios has no constant for goes through termios2, which changes the speed alone.
    if (!speed) {
        if (const int error = AnyBaud::set(fd(), line.baud); error != 0)
            return QStringLiteral("refused %1 baud: %2").arg(line.baud).arg(systemError(error));
    }
    const std::optional<qint32> held = AnyBaud::held(fd());
    if (held && std::abs(double(*held) - line.baud) > baudTolerance * line.baud)
        return QStringLiteral("did not take %1 baud (the driver holds %2 baud)")
            .arg(line.baud)
            .arg(*held);
    return m_pty ? QString() : verifyLine(line, tio);
}

// A driver may take a request in part and still report success; read back what it holds.
QString TtyLink::verifyLine(const LineSettings& line, const termios& asked) const {
    termios held{};
    if (::tcgetattr(fd(), &held) != 0)
        return QStringLiteral("refused its settings: %1").arg(systemError(errno));
    if ((held.c_cflag & CSIZE) != (asked.c_cflag & CSIZE))
        return QStringLiteral("did not take %1 data bits").arg(line.dataBits);
    if ((held.c_cflag & (PARENB | PARODD | CMSPAR)) != parityFlags(line.parity))
        return QStringLiteral("did not take parity %1").arg(QLatin1Char(line.parity));
    if (bool(held.c_cflag & CSTOPB) != (line.stopBits != StopBits::One))
        return QStringLiteral("did not take the stop bits");
    if ((held.c_iflag & (IXON | IXOFF | IXANY)) != (asked.c_iflag & (IXON | IXOFF | IXANY)) ||
        (held.c_cflag & CRTSCTS) != (asked.c_cflag & CRTSCTS))
        return QStringLiteral("did not take the flow control");
    return {};
}

// DTR and RTS as chosen for the open, before any byte moves; under RTS/CTS the driver drives
// RTS itself.
QString TtyLink::setLinesAtOpen(int handshaking) {
    const std::optional<int> bits = m_modemControl->lines(fd());
    m_hasModemLines = bits.has_value();
    m_outputs = {};
    if (bits) {
        m_outputs.dtr = (*bits & TIOCM_DTR) != 0;
        m_outputs.rts = (*bits & TIOCM_RTS) != 0;
    }
    if (m_atOpen.dtr != LineAtOpen::Keep) {
        if (QString refused = setOutput(TIOCM_DTR, m_atOpen.dtr == LineAtOpen::Raise, "DTR");
            !refused.isEmpty())
            return refused;
    }
    if (m_atOpen.rts != LineAtOpen::Keep && handshaking != 2 && handshaking != 3)
        return setOutput(TIOCM_RTS, m_atOpen.rts == LineAtOpen::Raise, "RTS");
    return {};
}

// A pty has no modem lines, so these ioctls fail there; that is no fault, and the line is
// taken as set.
QString TtyLink::setOutput(int bit, bool on, const char* name) {
    const int error = m_modemControl->setLine(fd(), bit, on);
    if (error != 0 && !m_pty && m_hasModemLines)
        return QStringLiteral("refused to %1 %2: %3")
            .arg(on ? QStringLiteral("raise") : QStringLiteral("lower"), QLatin1String(name),
                 systemError(error));
    (bit == TIOCM_DTR ? m_outputs.dtr : m_outputs.rts) = on;
    return {};
}

QString TtyLink::setDtr(bool on) {
    if (!isOpen())
        return QStringLiteral("%1 is not open.").arg(m_name.where());
    const QString refused = setOutput(TIOCM_DTR, on, "DTR");
    lookAtLines();
    return refused.isEmpty() ? refused : QStringLiteral("%1 %2.").arg(m_name.where(), refused);
}

QString TtyLink::setRts(bool on) {
    if (!isOpen())
        return QStringLiteral("%1 is not open.").arg(m_name.where());
    if (m_handshaking == 2 || m_handshaking == 3)
        return QStringLiteral("%1 drives RTS itself under RTS/CTS flow control.")
            .arg(m_name.where());
    const QString refused = setOutput(TIOCM_RTS, on, "RTS");
    lookAtLines();
    return refused.isEmpty() ? refused : QStringLiteral("%1 %2.").arg(m_name.where(), refused);
}

QString TtyLink::setBreak(bool on) {
    if (!isOpen())
        return QStringLiteral("%1 is not open.").arg(m_name.where());
    if (const int error = m_modemControl->setBreak(fd(), on); error != 0)
        return QStringLiteral("%1 refused to %2 a BREAK: %3.")
            .arg(m_name.where(), on ? QStringLiteral("start") : QStringLiteral("end"),
                 systemError(error));
    return {};
}

ModemLines TtyLink::readLines() const {
    ModemLines lines = m_outputs;
    if (!m_hasModemLines)
        return lines;
    const std::optional<int> bits = m_modemControl->lines(fd());
    if (!bits)
        return lines;
    lines.cts = (*bits & TIOCM_CTS) != 0;
    lines.dsr = (*bits & TIOCM_DSR) != 0;
    lines.dcd = (*bits & TIOCM_CD) != 0;
    lines.ri = (*bits & TIOCM_RI) != 0;
    lines.dtr = (*bits & TIOCM_DTR) != 0;
    lines.rts = (*bits & TIOCM_RTS) != 0;
    return lines;
}

// The lines are looked at every lineLookMs rather than waited on with TIOCMIWAIT, which would
// hold a thread of its own in the driver; the counters catch what changed in between.
void TtyLink::startLineWatch() {
    m_watch.start(readLines(), m_modemControl->counters(fd()));
    if (m_events.modemLines)
        m_events.modemLines(m_watch.lines());
    delete m_lineTimer;
    m_lineTimer = new QTimer(this);
    m_lineTimer->setInterval(lineLookMs);
    connect(m_lineTimer, &QTimer::timeout, this, &TtyLink::lookAtLines);
    connect(m_serial, &QIODevice::aboutToClose, m_lineTimer, &QTimer::stop);
    m_lineTimer->start();
}

void TtyLink::lookAtLines() {
    if (!isOpen())
        return;
    const LineWatch::Changes changes = m_watch.look(readLines(), m_modemControl->counters(fd()));
    for (const ModemLines& lines : changes.lines)
        if (m_events.modemLines)
            m_events.modemLines(lines);
    for (const LineEvent& event : changes.events)
        if (m_events.lineEvent)
            m_events.lineEvent(event);
}

// Why the open of the character device failed, found by trying it ourselves.
QString TtyLink::diagnoseOpen(const QString& qtReason) const {
    const QString where = m_name.where();
    const QByteArray file = QFile::encodeName(m_device);
    const int probe = ::open(file.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int error = errno;
    if (probe < 0) {
        switch (error) {
        case EACCES:
        case EPERM:
            return permissionAdvice();
        case EBUSY:
            return QStringLiteral("%1 is in use by another program.").arg(where);
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return QStringLiteral("No device answers behind %1: %2.")
                .arg(where, systemError(error));
        default:
            return QStringLiteral("%1 could not be opened: %2.").arg(where, systemError(error));
        }
    }
    termios tio{};
    const bool terminal = ::tcgetattr(probe, &tio) == 0;
    const bool locked = ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(probe);
    if (!terminal)
        return QStringLiteral("%1 is not a serial device.").arg(where);
    const bool lockNamed = qtReason.contains(QStringLiteral("lock"), Qt::CaseInsensitive);
    if (!locked && lockNamed) {
        if (const QString stale = staleLock(); !stale.isEmpty())
            return stale;
    }
    if (locked || lockNamed)
        return QStringLiteral("%1 is in use by another program.").arg(where);
    return QStringLiteral("%1 %2.").arg(where, qtReason);
}

QString TtyLink::permissionAdvice() const {
    const QString where = m_name.where();
    // Joining root's group would hand out root's devices; the device needs a group of its own.
    if (m_group == 0)
        return QStringLiteral(
                   "Permission to open %1 was denied. The device is owned by root and only root "
                   "may use it. An administrator can give it a group with a udev rule (for "
                   "example a file /etc/udev/rules.d/50-serial.rules with the line "
                   "KERNEL==\"%2\", GROUP=\"dialout\", MODE=\"0660\") and add you to that "
                   "group; then log in again.")
            .arg(where, QFileInfo(m_device).fileName());
    return QStringLiteral("Permission to open %1 was denied. To get access, become a member of "
                          "the group that owns the device, \"%2\" (for example: sudo usermod -aG "
                          "%2 $USER), then log in again.")
        .arg(where, groupName(m_group));
}

// A lock file whose process is gone, which Qt could not remove: say so, rather than "in use".
QString TtyLink::staleLock() const {
    QString name = m_device.startsWith(QStringLiteral("/dev/")) ? m_device.mid(5) : m_device;
    name.replace(u'/', u'_');
    // The directories Qt's open looks in, in its order.
    static const char* const directories[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                              "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                              "/var/lock/lockdev", "/run/lock"};
    for (const char* directory : directories) {
        const QString lockFile = QString::fromLatin1(directory) + QStringLiteral("/LCK..") + name;
        QFile file(lockFile);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool number = false;
        const qint64 pid = file.readLine().trimmed().toLongLong(&number);
        if (!number || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            return {};
        return QStringLiteral("%1 is not in use, but its lock file %2 is left over: it names "
                              "process %3, which is gone, and this user may not remove the "
                              "file. Ask an administrator to delete %2.")
            .arg(m_name.where(), lockFile)
            .arg(pid);
    }
    return {};
}

void TtyLink::write(const QByteArray& bytes, qsizetype offset) {
    if (!m_writable) {
        m_lost += bytes.size() - offset;
        return;
    }
    {
        QMutexLocker lock(&m_writeMutex);
        m_queue.append(bytes, offset);
    }
    flushQueue();
}

qint64 TtyLink::writeNow(const char* data, qint64 size) {
    QMutexLocker lock(&m_writeMutex);
    if (m_fd < 0 || !m_queue.isEmpty())
        return 0;
    return std::max<ssize_t>(::write(m_fd, data, size), 0);
}

qint64 TtyLink::bytesToWrite() const {
    QMutexLocker lock(&m_writeMutex);
    return m_queue.size();
}

// Writes from the queue what the device takes now, and waits for room for the rest.
void TtyLink::flushQueue() {
    if (!m_writable)
        return;
    int error = 0;
    qint64 written = 0;
    {
        QMutexLocker lock(&m_writeMutex);
        while (!m_queue.isEmpty()) {
            const ssize_t n = ::write(m_fd, m_queue.frontData(), m_queue.frontSize());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                error = errno;
            if (n <= 0)
                break;
            m_queue.consume(n);
            written += n;
        }
        m_writable->setEnabled(!m_queue.isEmpty() && error == 0);
    }
    if (error != 0) {
        const QString cause = error == EIO || hungUp(fd())
                                  ? QStringLiteral("device disconnected")
                                  : QStringLiteral("write error: ") + systemError(error);
        // The fault delivers what was read, which the host relays on; not from inside a write
        // the host may have begun under its lock.
        QMetaObject::invokeMethod(
            this, [this, cause] { fault(cause); }, Qt::QueuedConnection);
    } else if (written > 0 && m_events.sent) {
        m_events.sent();
    }
}

// Closes the port after sending what is queued, the link's queue and then the driver's, for at
// most waitMs; a hung-up device ends the wait at once.
qint64 TtyLink::close(int waitMs) {
    if (m_serial && m_serial->isOpen()) {
        const int handle = fd();
        QDeadlineTimer deadline(waitMs);
        const auto gone = [&] { return m_failed || !m_serial->isOpen() || hungUp(handle); };
        while (!gone() && !deadline.hasExpired() && bytesToWrite() > 0) {
            pollfd writable{handle, POLLOUT, 0};
            if (::poll(&writable, 1, static_cast<int>(deadline.remainingTime())) > 0)
                flushQueue();
        }
        while (!gone() && !deadline.hasExpired() && m_driverQueue->bytesQueued(handle) > 0)
            QThread::msleep(static_cast<unsigned long>(
                std::min<qint64>(driverPollMs, deadline.remainingTime())));
        const bool disconnected = gone();
        if (m_serial->isOpen()) {
            const qint64 inDriver = disconnected ? 0 : m_driverQueue->bytesQueued(handle);
            // The driver would otherwise hold the close until its queue drained.
            if (inDriver > 0) {
                m_lost += inDriver;
                m_driverQueue->discard(handle);
            }
            // The device goes back as it was found.
            if (std::exchange(m_lowLatencyTurnedOn, false))
                (void)m_driverQueue->setLowLatency(handle, false);
            // Closing drops and counts what is still queued.
            m_serial->close();
        }
        if (disconnected && !std::exchange(m_failed, true))
            m_events.failed(QStringLiteral("device disconnected"));
    }
    delete m_serial;
    m_serial = nullptr;
    return std::exchange(m_lost, 0);
}

bool TtyLink::isOpen() const {
    return m_serial && m_serial->isOpen() && !m_failed;
}

void TtyLink::setReading(bool reading) {
    m_reading = reading;
    if (reading && !m_finished && m_serial && m_serial->isOpen())
        deliver(m_serial->readAll());
}

// Reading goes through Qt alone: Qt 6.4 takes a read that finds nothing for a read error.
void TtyLink::finishReading() {
    m_finished = true;
    if (!m_serial || !m_serial->isOpen())
        return;
    QByteArray bytes = m_serial->readAll();
    // What a sender that keeps writing adds meanwhile came after the close began.
    while (bytes.size() < finalReadBytes && m_serial->isOpen() && m_serial->waitForReadyRead(0))
        bytes += m_serial->readAll();
    m_serial->clearError();
    for (QSocketNotifier* notifier : m_serial->findChildren<QSocketNotifier*>())
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(false);
    deliver(bytes);
    // A mark that the last read ended inside is never completed: its bytes are what came.
    if (const QByteArray rest = m_marks.flush(); !rest.isEmpty())
        m_events.received(rest);
}

// The tty's marks come out of the bytes, each in its place between them.
void TtyLink::deliver(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (!m_marking) {
        m_events.received(bytes);
        return;
    }
    const ParmrkDecoder::Decoded decoded = m_marks.decode(bytes);
    qsizetype from = 0;
    for (const ParmrkDecoder::Placed& placed : decoded.events) {
        if (placed.offset > from)
            m_events.received(decoded.data.mid(from, placed.offset - from));
        from = placed.offset;
        if (m_events.lineEvent)
            m_events.lineEvent(placed.event);
    }
    if (from == 0 && decoded.data.size() > 0)
        m_events.received(decoded.data);
    else if (from < decoded.data.size())
        m_events.received(decoded.data.mid(from));
}

// Qt 6.4 reports a vanished device as a stale read error again and again while isOpen() stays
// true; see the hang-up here and stop reading.
void TtyLink::onError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!m_serial || m_failed)
        return;
    // A resource error means the device is gone (Qt may have closed the port already).
    bool gone = error == QSerialPort::ResourceError;
    if (m_serial->isOpen()) {
        termios tio{};
        gone = gone || hungUp(fd()) || (::tcgetattr(fd(), &tio) != 0 && errno == EIO);
    }
    fault(gone ? QStringLiteral("device disconnected")
               : QStringLiteral("read error: ") + m_serial->errorString());
}

// Delivers what was read before the fault, reports it, and closes the port.
void TtyLink::fault(const QString& cause) {
    // A fault posted before the close finds the port gone; the close has counted everything.
    if (m_failed || !m_serial)
        return;
    if (m_serial->isOpen())
        deliver(m_serial->read(m_serial->bytesAvailable()));
    m_failed = true;
    m_events.failed(cause);
    // Closing inside the port's own notification would delete the notifier that is running;
    // close from the event loop instead.
    QMetaObject::invokeMethod(
        this, [this] { closeAfterFault(); }, Qt::QueuedConnection);
}

void TtyLink::closeAfterFault() {
    if (!m_serial || !m_serial->isOpen())
        return;
    ::tcflush(fd(), TCOFLUSH);
    m_serial->close();
}
