#include "serial/MSComm.h"

#include "serial/PortDevices.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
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

enum class StopBits { One, OneAndHalf, Two };

// One accepted Settings text, taken apart.
struct LineSettings {
    qint32 baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    StopBits stopBits = StopBits::One;
};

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

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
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

// The device files open in this process, so that the main and the pass-through port never
// hold one device twice (also when two paths, such as a symlink, lead to it).
struct OpenDevice {
    dev_t device;
    int port;
};
std::mutex registryMutex;
std::map<const void*, OpenDevice> openDevices;

// What the I/O thread and the user-interface thread share.
struct Shared {
    QMutex mutex;
    QByteArray received;
    QString fault;
    std::atomic<bool> faulted{false};
    std::atomic<qint64> unsent{0};

    // While the I/O thread has nothing left to write, Output writes straight to the device,
    // so that bytes are on the line before the user-interface thread turns to its flashes.
    // The mutex keeps the descriptor from closing under such a write.
    QMutex writeMutex;
    int fd = -1;
    // Bytes handed to the I/O thread and not yet written to the device.
    std::atomic<qint64> queued{0};
};

// The port's I/O: lives in the control's thread with the QSerialPort it owns. Every method
// runs in that thread.
class Worker : public QObject {
public:
    Worker(Shared& shared, QString path, int port, bool pty)
        : m_shared(shared), m_path(std::move(path)), m_port(port), m_pty(pty) {}

    // Opens the device and applies the line; returns the reason when that fails.
    QString open(const LineSettings& line, int handshaking) {
        m_serial = new QSerialPort(m_path, this);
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

        connect(m_serial, &QSerialPort::readyRead, this, &Worker::drain);
        connect(m_serial, &QSerialPort::bytesWritten, this,
                [this](qint64 bytes) { m_shared.queued -= bytes; });
        // However the port closes, Output must stop writing to its descriptor first.
        connect(m_serial, &QIODevice::aboutToClose, this, [this] {
            QMutexLocker lock(&m_shared.writeMutex);
            m_shared.fd = -1;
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

    // Applies line settings and flow control to the open port; returns why the driver
    // refused one, or empty. A pty holds neither parity nor other than 8 data bits; there is
    // no line to frame, so it refuses nothing here.
    QString apply(const LineSettings& line, int handshaking) {
        const auto refused = [this](const QString& what) {
            const QString reason =
                QStringLiteral("refused %1: %2").arg(what, m_serial->errorString());
            m_serial->clearError();
            return m_pty ? QString() : reason;
        };
        QString reason;
        const auto check = [&](bool ok, const QString& what) {
            if (!ok && reason.isEmpty())
                reason = refused(what);
            else if (!ok)
                m_serial->clearError();
        };

        check(m_serial->setBaudRate(line.baud), QStringLiteral("%1 baud").arg(line.baud));
        check(m_serial->setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)),
              QStringLiteral("%1 data bits").arg(line.dataBits));
        check(m_serial->setParity(qtParity(line.parity)),
              QStringLiteral("parity %1").arg(QLatin1Char(line.parity)));
        // Qt 6.4 takes 1.5 stop bits on POSIX without doing anything; termios has only
        // CSTOPB, which a UART makes 1.5 stop bits with 5 data bits.
        const bool halfStop = line.stopBits == StopBits::OneAndHalf;
        if (halfStop && line.dataBits != 5 && reason.isEmpty() && !m_pty)
            reason = QStringLiteral("cannot send 1.5 stop bits with %1 data bits (the driver "
                                    "offers 1.5 stop bits only with 5 data bits)")
                         .arg(line.dataBits);
        check(m_serial->setStopBits(line.stopBits == StopBits::One ? QSerialPort::OneStop
                                                                   : QSerialPort::TwoStop),
              QStringLiteral("the stop bits"));
        check(m_serial->setFlowControl(QSerialPort::NoFlowControl),
              QStringLiteral("turning off flow control"));
        if (reason.isEmpty() && !m_pty)
            reason = verifyLine(line);
        if (!reason.isEmpty())
            return reason;
        return applyHandshaking(handshaking);
    }

    // Closes the port after sending what is queued for at most closeWaitMs; returns the
    // number of bytes that could not be sent.
    qint64 close() {
        if (m_serial && m_serial->isOpen()) {
            QDeadlineTimer deadline(closeWaitMs);
            while (m_serial->isOpen() && m_serial->bytesToWrite() > 0 && !deadline.hasExpired())
                m_serial->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
            if (m_serial->isOpen()) {
                m_shared.unsent += m_serial->bytesToWrite();
                const int fd = static_cast<int>(m_serial->handle());
                int queuedInDriver = 0;
                if (!m_pty && ::ioctl(fd, TIOCOUTQ, &queuedInDriver) == 0)
                    m_shared.unsent += queuedInDriver;
                // The driver would otherwise hold the close until its queue drained. A pty's
                // queue is what the far end has not read yet: already sent, so it stays.
                if (!m_pty)
                    ::tcflush(fd, TCOFLUSH);
                m_serial->close();
            }
        }
        delete m_serial;
        m_serial = nullptr;
        return std::max<qint64>(0, m_shared.unsent);
    }

    // Bytes that reach a port closed by a fault are lost, and counted as such.
    void write(const QByteArray& bytes) {
        if (m_serial && m_serial->isOpen()) {
            m_serial->write(bytes);
            return;
        }
        m_shared.unsent += bytes.size();
        m_shared.queued -= bytes.size();
    }

private:
    static QSerialPort::Parity qtParity(char parity) {
        switch (parity) {
        case 'O':
            return QSerialPort::OddParity;
        case 'E':
            return QSerialPort::EvenParity;
        case 'M':
            return QSerialPort::MarkParity;
        case 'S':
            return QSerialPort::SpaceParity;
        default:
            return QSerialPort::NoParity;
        }
    }

    // A driver may take a request in part and still report success; read back what it holds.
    QString verifyLine(const LineSettings& line) const {
        termios held{};
        if (::tcgetattr(static_cast<int>(m_serial->handle()), &held) != 0)
            return QStringLiteral("refused its settings: %1").arg(systemError(errno));
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        if ((held.c_cflag & CSIZE) != sizes[line.dataBits - 5])
            return QStringLiteral("did not take %1 data bits").arg(line.dataBits);
        tcflag_t parity = 0;
        if (line.parity != 'N')
            parity |= PARENB;
        if (line.parity == 'O' || line.parity == 'M')
            parity |= PARODD;
        if (line.parity == 'M' || line.parity == 'S')
            parity |= CMSPAR;
        if ((held.c_cflag & (PARENB | PARODD | CMSPAR)) != parity)
            return QStringLiteral("did not take parity %1").arg(QLatin1Char(line.parity));
        if (bool(held.c_cflag & CSTOPB) != (line.stopBits != StopBits::One))
            return QStringLiteral("did not take the stop bits");
        return {};
    }

    // Qt's software flow control also sets IXANY, which lets any received byte restart a
    // sender that was told to stop; and Qt cannot set both kinds at once. So termios it is.
    QString applyHandshaking(int handshaking) {
        const int fd = static_cast<int>(m_serial->handle());
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0)
            return QStringLiteral("refused its settings: %1").arg(systemError(errno));
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cflag &= ~CRTSCTS;
        if (handshaking == 1 || handshaking == 3)
            tio.c_iflag |= IXON | IXOFF;
        if (handshaking == 2 || handshaking == 3)
            tio.c_cflag |= CRTSCTS;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            return QStringLiteral("refused the flow control: %1").arg(systemError(errno));
        termios held{};
        if (::tcgetattr(fd, &held) != 0 ||
            (held.c_iflag & (IXON | IXOFF | IXANY)) != (tio.c_iflag & (IXON | IXOFF | IXANY)) ||
            (held.c_cflag & CRTSCTS) != (tio.c_cflag & CRTSCTS))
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

    void drain() {
        if (!m_serial || !m_serial->isOpen())
            return;
        const QByteArray bytes = m_serial->readAll();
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
        bool hungUp = error == QSerialPort::ResourceError;
        if (m_serial->isOpen()) {
            const int fd = static_cast<int>(m_serial->handle());
            pollfd probe{fd, POLLIN, 0};
            termios tio{};
            hungUp = hungUp || (::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP)) ||
                     (::tcgetattr(fd, &tio) != 0 && errno == EIO);
        }
        const QString cause = hungUp ? QStringLiteral("device disconnected")
                              : error == QSerialPort::WriteError
                                  ? QStringLiteral("write error: ") + m_serial->errorString()
                                  : QStringLiteral("read error: ") + m_serial->errorString();
        drainQuietly();
        {
            QMutexLocker lock(&m_shared.mutex);
            m_shared.fault =
                QStringLiteral("COM %1 (%2) failed: %3.").arg(m_port).arg(m_path, cause);
        }
        m_shared.faulted = true;
        // Closing inside the port's own notification would delete the notifier that is
        // running; close from the event loop instead.
        QMetaObject::invokeMethod(
            this, [this] { closeAfterFault(); }, Qt::QueuedConnection);
    }

    void drainQuietly() {
        if (!m_serial->isOpen())
            return;
        const QByteArray bytes = m_serial->read(m_serial->bytesAvailable());
        if (bytes.isEmpty())
            return;
        QMutexLocker lock(&m_shared.mutex);
        m_shared.received.append(bytes);
    }

    void closeAfterFault() {
        if (!m_serial || !m_serial->isOpen())
            return;
        m_shared.unsent += m_serial->bytesToWrite();
        ::tcflush(static_cast<int>(m_serial->handle()), TCOFLUSH);
        m_serial->close();
    }

    Shared& m_shared;
    QString m_path;
    int m_port;
    bool m_pty;
    QSerialPort* m_serial = nullptr;
};

} // namespace

struct MSComm::Private {
    int port = 1;
    QString settingsText = QStringLiteral("9600,N,8,1");
    LineSettings line;
    int handshaking = 0;

    bool open = false;
    QString path;
    Shared shared;
    std::unique_ptr<QThread> thread;
    Worker* worker = nullptr;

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
            worker, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    // An open port takes new settings at once; when the driver refuses them, the port goes
    // back to what it had and the refusal is thrown.
    void applyToOpenPort(const LineSettings& next, int nextHandshaking) {
        if (!open || shared.faulted)
            return;
        const QString refused = inWorker([&] { return worker->apply(next, nextHandshaking); });
        if (refused.isEmpty())
            return;
        (void)inWorker([&] { return worker->apply(line, handshaking); });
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
        const QByteArray file = QFile::encodeName(path);
        const int fd = ::open(file.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int error = errno;
        if (fd < 0) {
            switch (error) {
            case EACCES:
            case EPERM:
                return QStringLiteral(
                           "Permission to open %1 was denied. To get access, become a member "
                           "of the group that owns the device, \"%2\" (for example: sudo "
                           "usermod -aG %2 $USER), then log in again.")
                    .arg(portAndPath(), groupName(st.st_gid));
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
        if (locked || qtReason.contains(QStringLiteral("lock"), Qt::CaseInsensitive))
            return QStringLiteral("%1 is in use by another program.").arg(portAndPath());
        return QStringLiteral("%1 %2.").arg(portAndPath(), qtReason);
    }

    void openPort() {
        const std::optional<QString> mapped = PortDevices::devicePath(port);
        if (!mapped)
            throw CommError(
                QStringLiteral("No device is behind COM %1: the system lists no serial port "
                               "for that number, and QUILLON_COM%1 is not set.")
                    .arg(port));
        path = *mapped;

        struct stat st {};
        const int statError = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? 0 : errno;
        if (const QString reason = checkDeviceFile(st, statError); !reason.isEmpty())
            throw CommError(reason);

        std::lock_guard registryLock(registryMutex);
        for (const auto& [owner, device] : openDevices) {
            if (device.device == st.st_rdev)
                throw CommError(QStringLiteral("%1 is in use: it is the same device as COM %2, "
                                               "which is already open.")
                                    .arg(portAndPath())
                                    .arg(device.port));
        }

        shared.received.clear();
        shared.fault.clear();
        shared.faulted = false;
        shared.unsent = 0;
        shared.queued = 0;
        thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("MSComm COM %1").arg(port));
        worker = new Worker(shared, path, port, isPseudoTerminal(st.st_rdev));
        worker->moveToThread(thread.get());
        thread->start();

        const LineSettings lineNow = line;
        const int handshakingNow = handshaking;
        const QString failure = inWorker([&] { return worker->open(lineNow, handshakingNow); });
        if (!failure.isEmpty()) {
            stopThread();
            if (failure.startsWith(QStringLiteral("failed: ")))
                throw CommError(diagnoseOpen(st, failure.mid(8)));
            throw CommError(QStringLiteral("%1 %2.").arg(portAndPath(), failure));
        }
        openDevices[this] = OpenDevice{st.st_rdev, port};
        open = true;
    }

    void stopThread() {
        if (!thread)
            return;
        QMetaObject::invokeMethod(
            worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
        worker = nullptr;
        thread->quit();
        thread->wait();
        thread.reset();
    }

    qint64 closePort() {
        if (!open)
            return 0;
        const qint64 unsent = inWorker([&] { return worker->close(); });
        stopThread();
        {
            std::lock_guard registryLock(registryMutex);
            openDevices.erase(this);
        }
        QMutexLocker lock(&shared.mutex);
        shared.received.clear();
        open = false;
        return unsent;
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
        throw CommError(QStringLiteral("%1 closed, but %2 queued %3 could not be sent within "
                                       "one second.")
                            .arg(where)
                            .arg(unsent)
                            .arg(unsent == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")));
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
    {
        QMutexLocker lock(&d->shared.mutex);
        bytes.swap(d->shared.received);
    }
    if (bytes.isEmpty() && faulted)
        d->throwOnFault();
    return bytes;
}

void MSComm::setOutput(const QByteArray& bytes) {
    d->requireOpen();
    d->throwOnFault();
    if (bytes.isEmpty())
        return;
    qsizetype written = 0;
    {
        QMutexLocker lock(&d->shared.writeMutex);
        if (d->shared.fd >= 0 && d->shared.queued == 0) {
            const ssize_t n = ::write(d->shared.fd, bytes.constData(), bytes.size());
            written = std::max<ssize_t>(n, 0);
        }
    }
    if (written == bytes.size())
        return;
    // What the device did not take now goes to the I/O thread, behind what it took.
    const QByteArray rest = bytes.mid(written);
    d->shared.queued += rest.size();
    QMetaObject::invokeMethod(
        d->worker, [w = d->worker, rest] { w->write(rest); }, Qt::QueuedConnection);
}

qint64 MSComm::close() {
    return d->closePort();
}

QString MSComm::devicePath() const {
    if (d->open)
        return d->path;
    return PortDevices::devicePath(d->port).value_or(QString());
}
