#include "serial/MSComm.h"

#include "serial/PortDevices.h"
#include "serial/RemoteLink.h"
#include "serial/SerialLink.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int firstPort = 1;
constexpr int lastPort = 6;
constexpr int closeWaitMs = 1000;
// Qt's read buffer stays this small, so that a port that is not read leaves the rest to the
// driver and the line's flow control.
constexpr qint64 readBufferBytes = 64 * 1024;
// At most this much is taken from a device whose reading stops: more than its driver holds.
constexpr qint64 finalReadBytes = 1024 * 1024;
// Small writes are gathered into buffers of this size; larger ones are queued as they came.
constexpr qint64 gatherBytes = 64 * 1024;
// How often the close looks at the driver's queue while a UART sends it.
constexpr int driverPollMs = 2;

QString invalidSettings(const QString& text, const QString& why) {
    return QStringLiteral("\"%1\" is not a valid Settings text: %2. Settings reads "
                          "\"baud,parity,data,stop\", for example \"9600,N,8,1\".")
        .arg(text, why);
}

// Parses "baud,parity,data,stop" strictly; throws CommError on anything else.
LineSettings parseSettings(const QString& text) {
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        throw CommError(invalidSettings(text, QStringLiteral("it must have four fields")));

    LineSettings settings;
    const QString& baud = fields.at(0);
    const bool digitsOnly = !baud.isEmpty() && std::all_of(baud.begin(), baud.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    bool fits = false;
    settings.baud = digitsOnly ? baud.toInt(&fits) : 0;
    if (!digitsOnly || !fits || settings.baud <= 0)
        throw CommError(
            invalidSettings(text, QStringLiteral("the baud rate must be a positive whole number")));

    const QString& parity = fields.at(1);
    if (parity.size() != 1 || !QStringLiteral("NOEMS").contains(parity.at(0)))
        throw CommError(
            invalidSettings(text, QStringLiteral("the parity must be N, O, E, M or S")));
    settings.parity = parity.at(0).toLatin1();

    const QString& data = fields.at(2);
    if (data.size() != 1 || data.at(0) < u'5' || data.at(0) > u'8')
        throw CommError(invalidSettings(text, QStringLiteral("the data bits must be 5 to 8")));
    settings.dataBits = data.at(0).digitValue();

    const QString& stop = fields.at(3);
    if (stop == u"1")
        settings.stopBits = StopBits::One;
    else if (stop == u"1.5")
        settings.stopBits = StopBits::OneAndHalf;
    else if (stop == u"2")
        settings.stopBits = StopBits::Two;
    else
        throw CommError(invalidSettings(text, QStringLiteral("the stop bits must be 1, 1.5 or 2")));
    return settings;
}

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

// The device files and remote ports open in this process, so that the main and the
// pass-through port never hold one device twice (also when two paths, such as a symlink, lead
// to it).
struct OpenDevice {
    dev_t device;
    int port;
    // The remote port's URL; empty for a local device.
    QString url;
};
std::mutex registryMutex;
std::map<const void*, OpenDevice> openDevices;

// A queued piece of output; gathered pieces collect small writes in one buffer of the
// queue's own, larger ones are the caller's buffers, shared rather than copied.
struct Piece {
    QByteArray bytes;
    qsizetype offset;
    bool gathered;
};

// What the I/O thread and the user-interface thread share.
struct Shared {
    QMutex mutex;
    QByteArray received;
    QString fault;
    // The fault's cause alone ("device disconnected"), for the close's message.
    QString cause;
    std::atomic<bool> faulted{false};
    std::atomic<qint64> unsent{0};

    // While nothing is queued, Output writes straight to the device, so that bytes are on
    // the line before the user-interface thread turns to its flashes; what the device does
    // not take joins the queue, which the I/O thread writes as the device takes it. The mutex
    // guards the queue and keeps the descriptor from closing under a write.
    QMutex writeMutex;
    int fd = -1;
    // A link takes the queue from the I/O thread alone, never straight from Output.
    bool linked = false;
    std::deque<Piece> pending;
    // A flush is posted to the I/O thread and has not run yet.
    bool flushPosted = false;
    // The queue's size, also read without the mutex, by the port that relays into this one.
    std::shared_ptr<std::atomic<qint64>> queued = std::make_shared<std::atomic<qint64>>(0);

    // Call with writeMutex held.
    void enqueue(const QByteArray& bytes, qsizetype offset) {
        const qsizetype size = bytes.size() - offset;
        if (size >= gatherBytes) {
            pending.push_back({bytes, offset, false});
        } else {
            if (pending.empty() || !pending.back().gathered ||
                pending.back().bytes.size() + size > gatherBytes) {
                QByteArray gathered;
                gathered.reserve(gatherBytes);
                pending.push_back({std::move(gathered), 0, true});
            }
            pending.back().bytes.append(bytes.constData() + offset, size);
        }
        *queued += size;
    }
    // Call with writeMutex held; returns how many bytes were dropped.
    qint64 dropQueue() {
        const qint64 dropped = queued->exchange(0);
        pending.clear();
        return dropped;
    }

    // Guarded by mutex: the queue of the port this one's input is relayed to.
    std::shared_ptr<const std::atomic<qint64>> relayQueue;
    // Set by the I/O thread when it left the device unread for a full relay queue.
    std::atomic<bool> held{false};

    // Guarded by mutex: the size of the chunk Input returned last, which the poll holds until
    // it has relayed it.
    qint64 taken = 0;

    // Call with mutex held.
    [[nodiscard]] bool relayFull() const {
        const qint64 waiting = relayQueue ? relayQueue->load() : 0;
        return received.size() + taken + waiting >= MSComm::queueBound;
    }
};

// The driver's own count, TIOCOUTQ; a pty reports 0, as what its far end has not read is sent.
class SystemDriverQueue : public DriverQueue {
public:
    qint64 bytesQueued(int fd) override {
        int queued = 0;
        return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
    }
    void discard(int fd) override { ::tcflush(fd, TCOFLUSH); }
};

// What the close could not send, and whether the device was gone.
struct CloseResult {
    qint64 unsent = 0;
    bool disconnected = false;
};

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

// The port's I/O, local device or link alike: lives in the control's thread, and every method
// runs there.
class PortIo : public QObject {
public:
    // Opens the port and applies the line; returns the reason when that fails.
    virtual QString open(const LineSettings& line, int handshaking) = 0;
    // Returns why the new line or flow control was refused, or empty.
    virtual QString apply(const LineSettings& line, int handshaking) = 0;
    virtual CloseResult close() = 0;
    virtual void stopReading() = 0;
    // Reads again after the relay queue had been full.
    virtual void drain() = 0;
    // Writes from the shared queue what the port takes now.
    virtual void flush() = 0;
};

// A local device, through the QSerialPort it owns.
class Worker : public PortIo {
public:
    Worker(Shared& shared, QString path, QString device, int port, bool pty,
           std::shared_ptr<DriverQueue> driverQueue)
        : m_shared(shared), m_path(std::move(path)), m_device(std::move(device)), m_port(port),
          m_pty(pty), m_driverQueue(std::move(driverQueue)) {}

    // Opens the device and applies the line; returns the reason when that fails.
    QString open(const LineSettings& line, int handshaking) override {
        // Opened by its canonical name, so that the lock file is the one other programs look
        // for (LCK..ttyUSB0), whatever symlink was given.
        m_serial = new QSerialPort(m_device, this);
        m_serial->setBaudRate(QSerialPort::Baud9600);
        m_serial->setDataBits(QSerialPort::Data8);
        m_serial->setParity(QSerialPort::NoParity);
        m_serial->setStopBits(QSerialPort::OneStop);
        m_serial->setFlowControl(QSerialPort::NoFlowControl);
        if (!m_serial->open(QIODevice::ReadWrite))
            return QStringLiteral("failed: %1").arg(m_serial->errorString());

        const int fd = static_cast<int>(m_serial->handle());
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            m_serial->close();
            if (error == EWOULDBLOCK)
                return QStringLiteral("is in use by another program (it holds a lock on the "
                                      "device)");
            return QStringLiteral("could not be locked for exclusive use: %1")
                .arg(systemError(error));
        }

        if (const QString refused = apply(line, handshaking); !refused.isEmpty()) {
            m_serial->close();
            return refused;
        }
        if (const QString refused = assertModemLines(handshaking); !refused.isEmpty()) {
            m_serial->close();
            return refused;
        }

        m_serial->setReadBufferSize(readBufferBytes);
        connect(m_serial, &QSerialPort::readyRead, this, &Worker::drain);
        // The queue is written here rather than through Qt, whose waits for a write also read
        // the port, which a close must not do once reading stopped.
        m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        m_writable->setEnabled(false);
        connect(m_writable, &QSocketNotifier::activated, this, &Worker::flush);
        // However the port closes, Output and the queue must stop writing to its descriptor
        // first.
        connect(m_serial, &QIODevice::aboutToClose, this, [this] {
            delete m_writable;
            m_writable = nullptr;
            QMutexLocker lock(&m_shared.writeMutex);
            m_shared.fd = -1;
            m_shared.unsent += m_shared.dropQueue();
        });
        {
            QMutexLocker lock(&m_shared.writeMutex);
            m_shared.fd = fd;
        }
        connect(m_serial, &QSerialPort::errorOccurred, this, &Worker::failed);
        // Bytes that came between the open and the connections.
        drain();
        return {};
    }

    // Applies line settings and flow control to the open port in one tcsetattr, from the state
    // it holds to the new one, so that a stopped sender is never released on the way (Linux
    // restarts a tty held by XOFF the moment IXON is cleared). Returns why the driver refused,
    // or empty. A pty holds neither parity nor other than 8 data bits; there is no line to
    // frame, so it refuses nothing here.
    QString apply(const LineSettings& line, int handshaking) override {
        const int fd = static_cast<int>(m_serial->handle());
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            return QStringLiteral("refused its settings: %1").arg(systemError(errno));

        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        tio.c_cflag = (tio.c_cflag & ~CSIZE) | sizes[line.dataBits - 5];
        tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
        tio.c_cflag |= parityFlags(line.parity);
        tio.c_iflag = (tio.c_iflag & ~(PARMRK | INPCK)) | IGNPAR;
        if (line.stopBits == StopBits::One)
            tio.c_cflag &= ~CSTOPB;
        else
            tio.c_cflag |= CSTOPB;
        // Qt's software flow control also sets IXANY, which lets any received byte restart a
        // sender that was told to stop; and Qt cannot set both kinds at once.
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
            ::cfsetispeed(&tio, *speed);
            ::cfsetospeed(&tio, *speed);
        }

        // Qt 6.4 takes 1.5 stop bits on POSIX without doing anything; termios has only
        // CSTOPB, which a UART makes 1.5 stop bits with 5 data bits.
        if (line.stopBits == StopBits::OneAndHalf && line.dataBits != 5 && !m_pty)
            return QStringLiteral("cannot send 1.5 stop bits with %1 data bits (the driver "
                                  "offers 1.5 stop bits only with 5 data bits)")
                .arg(line.dataBits);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
            const QString reason =
                QStringLiteral("refused its settings: %1").arg(systemError(errno));
            if (!m_pty)
                return reason;
            // A pty may refuse framing it cannot hold; it takes the rest in 8 bits.
            tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR)) | CS8;
            if (::tcsetattr(fd, TCSANOW, &tio) != 0)
                return reason;
        }
        // A rate termios has no constant for goes through Qt, which changes the speed alone.
        if (!speed && !m_serial->setBaudRate(line.baud)) {
            const QString reason =
                QStringLiteral("refused %1 baud: %2").arg(line.baud).arg(m_serial->errorString());
            m_serial->clearError();
            if (!m_pty)
                return reason;
        }
        return m_pty ? QString() : verifyLine(line, tio);
    }

    // Closes the port after sending what is queued, the control's queue and then the
    // driver's, for at most closeWaitMs; a hung-up device ends the wait at once.
    CloseResult close() override {
        CloseResult result;
        if (m_serial && m_serial->isOpen()) {
            const int fd = static_cast<int>(m_serial->handle());
            QDeadlineTimer deadline(closeWaitMs);
            const auto gone = [&] { return m_shared.faulted || !m_serial->isOpen() || hungUp(fd); };
            while (!gone() && !deadline.hasExpired() && *m_shared.queued > 0) {
                pollfd writable{fd, POLLOUT, 0};
                if (::poll(&writable, 1, static_cast<int>(deadline.remainingTime())) > 0)
                    flush();
            }
            while (!gone() && !deadline.hasExpired() && m_driverQueue->bytesQueued(fd) > 0)
                QThread::msleep(static_cast<unsigned long>(
                    std::min<qint64>(driverPollMs, deadline.remainingTime())));
            result.disconnected = gone();
            if (m_serial->isOpen()) {
                const qint64 inDriver = result.disconnected ? 0 : m_driverQueue->bytesQueued(fd);
                // The driver would otherwise hold the close until its queue drained.
                if (inDriver > 0) {
                    m_shared.unsent += inDriver;
                    m_driverQueue->discard(fd);
                }
                // Closing drops and counts what is still queued.
                m_serial->close();
            }
        }
        result.disconnected = result.disconnected || m_shared.faulted;
        delete m_serial;
        m_serial = nullptr;
        result.unsent = std::max<qint64>(0, m_shared.unsent);
        return result;
    }

    // Reads what the device holds now, then leaves it unread. Reading goes through Qt alone:
    // Qt 6.4 takes a read that finds nothing for a read error.
    void stopReading() override {
        m_stopped = true;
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
        store(bytes);
    }

    void drain() override {
        if (!m_serial || !m_serial->isOpen() || m_stopped)
            return;
        {
            QMutexLocker lock(&m_shared.mutex);
            if (m_shared.relayFull()) {
                // Qt's read buffer fills, then the driver's, then the line's flow control
                // holds the sender back.
                m_shared.held = true;
                return;
            }
        }
        store(m_serial->readAll());
    }

private:
    static tcflag_t parityFlags(char parity) {
        tcflag_t flags = 0;
        if (parity != 'N')
            flags |= PARENB;
        if (parity == 'O' || parity == 'M')
            flags |= PARODD;
        if (parity == 'M' || parity == 'S')
            flags |= CMSPAR;
        return flags;
    }

    // A driver may take a request in part and still report success; read back what it holds.
    QString verifyLine(const LineSettings& line, const termios& asked) const {
        termios held{};
        if (::tcgetattr(static_cast<int>(m_serial->handle()), &held) != 0)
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

    // DTR and RTS are asserted on open; under RTS/CTS the driver drives RTS itself.
    QString assertModemLines(int handshaking) {
        QString reason;
        if (!m_serial->setDataTerminalReady(true))
            reason = QStringLiteral("refused to raise DTR: %1").arg(m_serial->errorString());
        if (reason.isEmpty() && handshaking != 2 && handshaking != 3 &&
            !m_serial->setRequestToSend(true))
            reason = QStringLiteral("refused to raise RTS: %1").arg(m_serial->errorString());
        m_serial->clearError();
        // A pty has no modem lines, so these ioctls fail there; that is no fault.
        return m_pty ? QString() : reason;
    }

public:
    // Writes from the queue what the device takes now, and waits for room for the rest.
    void flush() override {
        if (!m_writable)
            return;
        const int fd = static_cast<int>(m_serial->handle());
        QMutexLocker lock(&m_shared.writeMutex);
        m_shared.flushPosted = false;
        std::deque<Piece>& pending = m_shared.pending;
        while (!pending.empty()) {
            Piece& front = pending.front();
            // A buffer grown by appends may be twice its size; the queue keeps its bytes only.
            const qsizetype size = front.bytes.size();
            if (front.offset == 0 && !front.gathered && front.bytes.isDetached() &&
                front.bytes.capacity() > size + size / 16)
                front.bytes.squeeze();
            const ssize_t n =
                ::write(fd, front.bytes.constData() + front.offset, size - front.offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                const int error = errno;
                lock.unlock();
                m_writable->setEnabled(false);
                fault(error == EIO || hungUp(fd)
                          ? QStringLiteral("device disconnected")
                          : QStringLiteral("write error: ") + systemError(error));
                return;
            }
            if (n <= 0)
                break;
            front.offset += n;
            *m_shared.queued -= n;
            if (front.offset == size)
                pending.pop_front();
        }
        m_writable->setEnabled(!pending.empty());
    }

private:
    void store(const QByteArray& bytes) {
        if (bytes.isEmpty())
            return;
        QMutexLocker lock(&m_shared.mutex);
        m_shared.received.append(bytes);
    }

    // Qt 6.4 reports a vanished device as a stale read error again and again while isOpen()
    // stays true; see the hang-up here and stop reading.
    void failed(QSerialPort::SerialPortError error) {
        if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
            error != QSerialPort::ResourceError)
            return;
        if (!m_serial || m_shared.faulted)
            return;
        // A resource error means the device is gone (Qt may have closed the port already).
        bool gone = error == QSerialPort::ResourceError;
        if (m_serial->isOpen()) {
            const int fd = static_cast<int>(m_serial->handle());
            termios tio{};
            gone = gone || hungUp(fd) || (::tcgetattr(fd, &tio) != 0 && errno == EIO);
        }
        fault(gone ? QStringLiteral("device disconnected")
                   : QStringLiteral("read error: ") + m_serial->errorString());
    }

    // Keeps what was read before the fault, marks the fault for the user-interface thread,
    // and closes the port.
    void fault(const QString& cause) {
        if (m_shared.faulted)
            return;
        if (m_serial->isOpen())
            store(m_serial->read(m_serial->bytesAvailable()));
        {
            QMutexLocker lock(&m_shared.mutex);
            m_shared.cause = cause;
            m_shared.fault =
                QStringLiteral("COM %1 (%2) failed: %3.").arg(m_port).arg(m_path, cause);
        }
        m_shared.faulted = true;
        // Closing inside the port's own notification would delete the notifier that is
        // running; close from the event loop instead.
        QMetaObject::invokeMethod(
            this, [this] { closeAfterFault(); }, Qt::QueuedConnection);
    }

    void closeAfterFault() {
        if (!m_serial || !m_serial->isOpen())
            return;
        ::tcflush(static_cast<int>(m_serial->handle()), TCOFLUSH);
        m_serial->close();
    }

    Shared& m_shared;
    QString m_path;
    QString m_device;
    int m_port;
    bool m_pty;
    std::shared_ptr<DriverQueue> m_driverQueue;
    QSerialPort* m_serial = nullptr;
    QSocketNotifier* m_writable = nullptr;
    bool m_stopped = false;
};

// A link (a port on a network server): the shared queue is handed to it in the I/O thread,
// and what it holds counts toward the queue's size, so that the relay's bound sees it.
class LinkWorker : public PortIo {
public:
    LinkWorker(Shared& shared, QString path, RemoteAddress address, int port)
        : m_shared(shared), m_path(std::move(path)), m_address(std::move(address)), m_port(port) {}

    QString open(const LineSettings& line, int handshaking) override {
        LinkEvents events;
        events.received = [this](const QByteArray& bytes) { store(bytes); };
        events.failed = [this](const QString& cause) { fault(cause); };
        events.sent = [this] { account(0); };
        m_link = std::make_unique<RemoteLink>(m_address, std::move(events));
        if (QString reason = m_link->open(line, handshaking); !reason.isEmpty()) {
            m_link.reset();
            return reason;
        }
        QMutexLocker lock(&m_shared.writeMutex);
        m_shared.linked = true;
        return {};
    }

    QString apply(const LineSettings& line, int handshaking) override {
        return m_link->apply(line, handshaking);
    }

    CloseResult close() override {
        CloseResult result;
        if (m_link) {
            flush();
            {
                QMutexLocker lock(&m_shared.writeMutex);
                m_shared.linked = false;
            }
            m_shared.unsent += m_link->close(closeWaitMs);
            m_link.reset();
        }
        result.disconnected = m_shared.faulted;
        result.unsent = std::max<qint64>(0, m_shared.unsent);
        return result;
    }

    void stopReading() override {
        m_stopped = true;
        if (m_link)
            m_link->setReading(false);
    }

    void drain() override {
        if (m_link && !m_stopped)
            m_link->setReading(true);
    }

    void flush() override {
        if (!m_link)
            return;
        QMutexLocker lock(&m_shared.writeMutex);
        m_shared.flushPosted = false;
        qint64 handed = 0;
        for (const Piece& piece : m_shared.pending) {
            m_link->write(piece.bytes.mid(piece.offset));
            handed += piece.bytes.size() - piece.offset;
        }
        m_shared.pending.clear();
        account(handed);
    }

private:
    // The queue's size follows the link's own count; handed is what just moved from the
    // shared queue into the link.
    void account(qint64 handed) {
        const qint64 now = m_link ? m_link->bytesToWrite() : 0;
        *m_shared.queued += now - m_reported - handed;
        m_reported = now;
    }

    void store(const QByteArray& bytes) {
        QMutexLocker lock(&m_shared.mutex);
        m_shared.received.append(bytes);
        // The server's TCP window then holds the sender back, as a full driver does locally.
        if (m_shared.relayFull() && !m_shared.held) {
            m_shared.held = true;
            m_link->setReading(false);
        }
    }

    void fault(const QString& cause) {
        if (m_shared.faulted)
            return;
        {
            QMutexLocker lock(&m_shared.mutex);
            m_shared.cause = cause;
            m_shared.fault =
                QStringLiteral("COM %1 (%2) failed: %3.").arg(m_port).arg(m_path, cause);
        }
        {
            QMutexLocker lock(&m_shared.writeMutex);
            m_shared.linked = false;
            m_shared.unsent += m_shared.dropQueue();
        }
        m_reported = 0;
        m_shared.faulted = true;
    }

    Shared& m_shared;
    QString m_path;
    RemoteAddress m_address;
    int m_port;
    std::unique_ptr<RemoteLink> m_link;
    qint64 m_reported = 0;
    bool m_stopped = false;
};

} // namespace

struct MSComm::Private {
    int port = 1;
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings line;
    int handshaking = 0;

    bool open = false;
    QString path;
    // The device behind path, symlinks resolved.
    QString device;
    Shared shared;
    std::unique_ptr<QThread> thread;
    PortIo* io = nullptr;
    std::shared_ptr<DriverQueue> driverQueue = std::make_shared<SystemDriverQueue>();
    // Why the last close could not send everything when the device was gone; empty when the
    // time bound ran out.
    QString closeCause;

    [[nodiscard]] QString portName() const { return QStringLiteral("COM %1").arg(port); }
    [[nodiscard]] QString portAndPath() const {
        return QStringLiteral("COM %1 (%2)").arg(port).arg(path);
    }

    void requireOpen() const {
        if (!open)
            throw CommError(QStringLiteral("%1 is not open.").arg(portName()));
    }
    void throwOnFault() {
        if (!shared.faulted)
            return;
        QMutexLocker lock(&shared.mutex);
        throw CommError(shared.fault);
    }

    template <typename Function> auto inWorker(Function&& function) {
        std::invoke_result_t<Function> result{};
        QMetaObject::invokeMethod(
            io, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    // An open port takes new settings at once; when the driver refuses them, the port goes
    // back to what it had and the refusal is thrown.
    void applyToOpenPort(const LineSettings& next, int nextHandshaking) {
        if (!open || shared.faulted)
            return;
        const QString refused = inWorker([&] { return io->apply(next, nextHandshaking); });
        if (refused.isEmpty())
            return;
        (void)inWorker([&] { return io->apply(line, handshaking); });
        throw CommError(QStringLiteral("%1 %2.").arg(portAndPath(), refused));
    }

    // Why the device file at path cannot serve as a serial port, as seen before any open.
    [[nodiscard]] QString checkDeviceFile(const struct stat& st, int statError) const {
        const QString where = QStringLiteral("COM %1 maps to %2").arg(port).arg(path);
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

    // Why the open of a character device failed, found by trying it ourselves.
    [[nodiscard]] QString diagnoseOpen(const struct stat& st, const QString& qtReason) const {
        const QByteArray file = QFile::encodeName(device);
        const int fd = ::open(file.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int error = errno;
        if (fd < 0) {
            switch (error) {
            case EACCES:
            case EPERM:
                return permissionAdvice(st);
            case EBUSY:
                return QStringLiteral("%1 is in use by another program.").arg(portAndPath());
            case ENOENT:
            case ENXIO:
            case ENODEV:
            case EIO:
                return QStringLiteral("No device answers behind %1: %2.")
                    .arg(portAndPath(), systemError(error));
            default:
                return QStringLiteral("%1 could not be opened: %2.")
                    .arg(portAndPath(), systemError(error));
            }
        }
        termios tio{};
        const bool terminal = ::tcgetattr(fd, &tio) == 0;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (!terminal)
            return QStringLiteral("%1 is not a serial device.").arg(portAndPath());
        if (!locked && qtReason.contains(QStringLiteral("lock"), Qt::CaseInsensitive)) {
            if (const QString stale = staleLock(); !stale.isEmpty())
                return stale;
        }
        if (locked || qtReason.contains(QStringLiteral("lock"), Qt::CaseInsensitive))
            return QStringLiteral("%1 is in use by another program.").arg(portAndPath());
        return QStringLiteral("%1 %2.").arg(portAndPath(), qtReason);
    }

    [[nodiscard]] QString permissionAdvice(const struct stat& st) const {
        // Joining root's group would hand out root's devices; the device needs a group of its
        // own.
        if (st.st_gid == 0)
            return QStringLiteral(
                       "Permission to open %1 was denied. The device is owned by root and only "
                       "root may use it. An administrator can give it a group with a udev rule "
                       "(for example a file /etc/udev/rules.d/50-serial.rules with the line "
                       "KERNEL==\"%2\", GROUP=\"dialout\", MODE=\"0660\") and add you to that "
                       "group; then log in again.")
                .arg(portAndPath(), QFileInfo(device).fileName());
        return QStringLiteral("Permission to open %1 was denied. To get access, become a member "
                              "of the group that owns the device, \"%2\" (for example: sudo "
                              "usermod -aG %2 $USER), then log in again.")
            .arg(portAndPath(), groupName(st.st_gid));
    }

    // A lock file whose process is gone, which Qt could not remove: say so, rather than "in
    // use".
    [[nodiscard]] QString staleLock() const {
        QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
        name.replace(u'/', u'_');
        // The directories Qt's open looks in, in its order.
        static const char* const directories[] = {
            "/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
            "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
        for (const char* directory : directories) {
            const QString lockFile =
                QString::fromLatin1(directory) + QStringLiteral("/LCK..") + name;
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
                .arg(portAndPath(), lockFile)
                .arg(pid);
        }
        return {};
    }

    void openPort() {
        const std::optional<QString> mapped = PortDevices::devicePath(port);
        if (!mapped)
            throw CommError(PortDevices::unusableReason(port));
        path = *mapped;
        // A malformed URL throws its own reason here.
        const std::optional<RemoteAddress> remote = parseRemoteAddress(path);
        if (remote) {
            device = remote->url();
        } else {
            device = QFileInfo(path).canonicalFilePath();
            if (device.isEmpty())
                device = path;
        }

        struct stat st {};
        if (!remote) {
            const int statError = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? 0 : errno;
            if (const QString reason = checkDeviceFile(st, statError); !reason.isEmpty())
                throw CommError(reason);
        }

        std::lock_guard registryLock(registryMutex);
        for (const auto& [owner, other] : openDevices) {
            const bool same =
                remote ? other.url == device : other.url.isEmpty() && other.device == st.st_rdev;
            if (same)
                throw CommError(QStringLiteral("%1 is in use: it is the same device as COM %2, "
                                               "which is already open.")
                                    .arg(portAndPath())
                                    .arg(other.port));
        }

        resetShared();
        thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("MSComm COM %1").arg(port));
        if (remote)
            io = new LinkWorker(shared, path, *remote, port);
        else
            io = new Worker(shared, path, device, port, isPseudoTerminal(st.st_rdev), driverQueue);
        io->moveToThread(thread.get());
        thread->start();

        const LineSettings lineNow = line;
        const int handshakingNow = handshaking;
        const QString failure = inWorker([&] { return io->open(lineNow, handshakingNow); });
        if (!failure.isEmpty()) {
            stopThread();
            if (!remote && failure.startsWith(QStringLiteral("failed: ")))
                throw CommError(diagnoseOpen(st, failure.mid(8)));
            throw CommError(QStringLiteral("%1 %2.").arg(portAndPath(), failure));
        }
        openDevices[this] =
            OpenDevice{remote ? dev_t(0) : st.st_rdev, port, remote ? device : QString()};
        open = true;
    }

    void resetShared() {
        {
            QMutexLocker lock(&shared.mutex);
            shared.received.clear();
            shared.taken = 0;
            shared.fault.clear();
            shared.cause.clear();
        }
        shared.faulted = false;
        shared.held = false;
        shared.unsent = 0;
        QMutexLocker lock(&shared.writeMutex);
        shared.dropQueue();
        shared.flushPosted = false;
        shared.linked = false;
    }

    void stopThread() {
        if (!thread)
            return;
        QMetaObject::invokeMethod(
            io, [w = io] { delete w; }, Qt::BlockingQueuedConnection);
        io = nullptr;
        thread->quit();
        thread->wait();
        thread.reset();
    }

    qint64 closePort() {
        if (!open)
            return 0;
        const CloseResult result = inWorker([&] { return io->close(); });
        stopThread();
        {
            std::lock_guard registryLock(registryMutex);
            openDevices.erase(this);
        }
        QMutexLocker lock(&shared.mutex);
        closeCause = !result.disconnected      ? QString()
                     : !shared.cause.isEmpty() ? shared.cause
                                               : QStringLiteral("device disconnected");
        shared.received.clear();
        open = false;
        return result.unsent;
    }
};

MSComm::MSComm() : d(std::make_unique<Private>()) {}

MSComm::~MSComm() {
    (void)d->closePort();
}

void MSComm::setCommPort(int port) {
    if (port < firstPort || port > lastPort)
        throw CommError(
            QStringLiteral("%1 is not a port number; the ports are numbered 1 to 6.").arg(port));
    if (d->open && port != d->port)
        throw CommError(
            QStringLiteral("The port number cannot change while %1 is open.").arg(d->portName()));
    d->port = port;
}

int MSComm::CommPort() const {
    return d->port;
}

void MSComm::setSettings(const QString& settings) {
    const LineSettings line = parseSettings(settings);
    d->applyToOpenPort(line, d->handshaking);
    d->line = line;
    d->settingsText = settings;
}

QString MSComm::Settings() const {
    return d->settingsText;
}

void MSComm::setHandshaking(int handshaking) {
    if (handshaking < 0 || handshaking > 3)
        throw CommError(QStringLiteral("%1 is not a Handshaking value; it must be 0 (none), 1 "
                                       "(XON/XOFF), 2 (RTS/CTS) or 3 (both).")
                            .arg(handshaking));
    d->applyToOpenPort(d->line, handshaking);
    d->handshaking = handshaking;
}

int MSComm::Handshaking() const {
    return d->handshaking;
}

void MSComm::setPortOpen(bool open) {
    if (open) {
        if (!d->open)
            d->openPort();
        return;
    }
    const QString where = d->open ? d->portAndPath() : QString();
    const qint64 unsent = close();
    if (unsent > 0)
        throw CommError(QStringLiteral("%1 closed, but %2 queued %3 could not be sent%4.")
                            .arg(where)
                            .arg(unsent)
                            .arg(unsent == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"))
                            .arg(d->closeCause.isEmpty() ? QStringLiteral(" within one second")
                                                         : QStringLiteral(": ") + d->closeCause));
}

bool MSComm::PortOpen() const {
    return d->open;
}

QByteArray MSComm::Input() {
    d->requireOpen();
    // The I/O thread stores its last bytes before it marks the fault; so once the fault is
    // seen here, the buffer taken next holds everything that came before it.
    const bool faulted = d->shared.faulted;
    QByteArray bytes;
    bool resume = false;
    {
        QMutexLocker lock(&d->shared.mutex);
        bytes.swap(d->shared.received);
        d->shared.taken = bytes.size();
        resume = d->shared.held && !d->shared.relayFull();
        if (resume)
            d->shared.held = false;
    }
    // The relay queue has room again: the I/O thread reads the device once more.
    if (resume)
        QMetaObject::invokeMethod(
            d->io, [w = d->io] { w->drain(); }, Qt::QueuedConnection);
    if (bytes.isEmpty() && faulted)
        d->throwOnFault();
    return bytes;
}

void MSComm::setOutput(const QByteArray& bytes) {
    d->requireOpen();
    // An empty write sends nothing, so it cannot fail either.
    if (bytes.isEmpty())
        return;
    d->throwOnFault();
    QMutexLocker lock(&d->shared.writeMutex);
    // A port closed by a fault a moment ago: the bytes are lost, and counted.
    if (d->shared.fd < 0 && !d->shared.linked) {
        d->shared.unsent += bytes.size();
        return;
    }
    qsizetype written = 0;
    if (!d->shared.linked && d->shared.pending.empty()) {
        const ssize_t n = ::write(d->shared.fd, bytes.constData(), bytes.size());
        written = std::max<ssize_t>(n, 0);
    }
    if (written == bytes.size())
        return;
    // What the device did not take now waits behind what it took, in the caller's buffer
    // itself when it is large, so that the hand-over costs nothing in its size.
    d->shared.enqueue(bytes, written);
    if (!std::exchange(d->shared.flushPosted, true))
        QMetaObject::invokeMethod(
            d->io, [w = d->io] { w->flush(); }, Qt::QueuedConnection);
}

qint64 MSComm::close() {
    return d->closePort();
}

void MSComm::stopReading() {
    if (d->open)
        QMetaObject::invokeMethod(
            d->io, [w = d->io] { w->stopReading(); }, Qt::BlockingQueuedConnection);
}

void MSComm::setRelayTarget(MSComm* target) {
    QMutexLocker lock(&d->shared.mutex);
    d->shared.relayQueue = target ? target->d->shared.queued : nullptr;
}

qint64 MSComm::queuedBytes() const {
    return d->open ? d->shared.queued->load() : 0;
}

void MSComm::setDriverQueue(std::shared_ptr<DriverQueue> queue) {
    d->driverQueue = std::move(queue);
}

QString MSComm::devicePath() const {
    if (d->open)
        return d->path;
    return PortDevices::devicePath(d->port).value_or(QString());
}
