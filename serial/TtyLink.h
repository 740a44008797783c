#pragma once

#include "serial/ByteQueue.h"
#include "serial/LineState.h"
#include "serial/SerialLink.h"

#include <QMutex>
#include <QObject>
#include <QSerialPort>

#include <memory>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;
struct termios;

// What the driver still holds of the bytes written to a device. A UART sends its queue at the
// baud rate; tests play such a line through this.
class DriverQueue {
public:
    virtual ~DriverQueue() = default;
    // Bytes written to the device and not yet on the line.
    [[nodiscard]] virtual qint64 bytesQueued(int fd) = 0;
    // Drops them, so that the close need not wait for them.
    virtual void discard(int fd) = 0;
    // Whether the driver hands received bytes on at once rather than after its latency timer
    // (a USB adapter's 16 ms, which holds every short frame); empty for a driver without that
    // mode, such as a pty's.
    [[nodiscard]] virtual std::optional<bool> lowLatency(int) { return std::nullopt; }
    // Returns whether the driver took it.
    virtual bool setLowLatency(int, bool) { return false; }
};

// The driver's own count, TIOCOUTQ, and its low-latency mode, TIOCGSERIAL.
[[nodiscard]] std::shared_ptr<DriverQueue> systemDriverQueue();

// The driver's modem-line, BREAK and counter ioctls, which a pty mostly cannot do; tests play a
// UART's lines and counters through this.
class ModemControl {
public:
    virtual ~ModemControl() = default;
    // TIOCMGET: the TIOCM_* bits, or nullopt for a driver without modem lines.
    [[nodiscard]] virtual std::optional<int> lines(int fd) = 0;
    // TIOCMBIS or TIOCMBIC of one TIOCM_* bit (TIOCM_DTR, TIOCM_RTS); returns 0 or the errno.
    [[nodiscard]] virtual int setLine(int fd, int bit, bool on) = 0;
    // TIOCSBRK or TIOCCBRK; returns 0 or the errno.
    [[nodiscard]] virtual int setBreak(int fd, bool on) = 0;
    // TIOCGICOUNT, or nullopt for a driver that keeps no counts.
    [[nodiscard]] virtual std::optional<LineCounters> counters(int fd) = 0;
    // Whether bytes with a parity or framing error and BREAKs can arrive, so that the tty marks
    // them in what is read: a pseudo-terminal has no line to carry them, and the marking would
    // cost a flood through it a third of its speed.
    [[nodiscard]] virtual bool receivesLineErrors(bool pseudoTerminal) { return !pseudoTerminal; }
};

// The driver's own ioctls.
[[nodiscard]] std::shared_ptr<ModemControl> systemModemControl();

// A local serial device (a UART, a USB adapter, a pty) through termios and a QSerialPort, with
// an flock and Qt's lock file for exclusive use.
class TtyLink : public QObject, public SerialLink {
public:
    // I/O thread; blocks for a stat. Throws CommError when the path leads to no device file
    // that can serve as a serial port.
    [[nodiscard]] static std::unique_ptr<TtyLink>
    create(const LinkName& name, LinkEvents events, std::shared_ptr<DriverQueue> driverQueue,
           std::shared_ptr<ModemControl> modemControl = systemModemControl());
    // How often the modem lines and the driver's counters are looked at while open.
    static constexpr int lineLookMs = 20;
    ~TtyLink() override;

    [[nodiscard]] QString identity() const override;
    [[nodiscard]] QString open(const LineSettings& line, int handshaking) override;
    [[nodiscard]] QString apply(const LineSettings& line, int handshaking) override;
    void write(const QByteArray& bytes, qsizetype offset) override;
    [[nodiscard]] qint64 writeNow(const char* data, qint64 size) override;
    [[nodiscard]] qint64 bytesToWrite() const override;
    [[nodiscard]] qint64 close(int waitMs) override;
    [[nodiscard]] bool isOpen() const override;
    void setReading(bool reading) override;
    void finishReading() override;
    [[nodiscard]] QString signature() const override { return {}; }
    void setLinesAtOpen(const LinesAtOpen& lines) override { m_atOpen = lines; }
    [[nodiscard]] QString setDtr(bool on) override;
    [[nodiscard]] QString setRts(bool on) override;
    [[nodiscard]] QString setBreak(bool on) override;
    [[nodiscard]] ModemLines modemLines() const override { return m_watch.lines(); }

private:
    TtyLink(LinkName name, QString device, dev_t rdev, gid_t group, LinkEvents events,
            std::shared_ptr<DriverQueue> driverQueue, std::shared_ptr<ModemControl> modemControl);

    [[nodiscard]] QString setLinesAtOpen(int handshaking);
    [[nodiscard]] QString setOutput(int bit, bool on, const char* name);
    [[nodiscard]] ModemLines readLines() const;
    void lookAtLines();
    void startLineWatch();

    [[nodiscard]] QString applyLine(const LineSettings& line, int handshaking);
    [[nodiscard]] QString verifyLine(const LineSettings& line, const termios& asked) const;
    [[nodiscard]] QString diagnoseOpen(const QString& qtReason) const;
    [[nodiscard]] QString permissionAdvice() const;
    [[nodiscard]] QString staleLock() const;
    void flushQueue();
    void deliver(const QByteArray& bytes);
    void onError(QSerialPort::SerialPortError error);
    void fault(const QString& cause);
    void closeAfterFault();
    [[nodiscard]] int fd() const;

    LinkName m_name;
    // The device behind the path, symlinks resolved: opened by this name, so that the lock
    // file is the one other programs look for (LCK..ttyUSB0).
    QString m_device;
    dev_t m_rdev;
    gid_t m_group;
    bool m_pty;
    LinkEvents m_events;
    std::shared_ptr<DriverQueue> m_driverQueue;
    std::shared_ptr<ModemControl> m_modemControl;
    // The tty marks line errors and BREAKs in what it reads, which come out again here.
    bool m_marking;
    QSerialPort* m_serial = nullptr;
    QTimer* m_lineTimer = nullptr;
    LinesAtOpen m_atOpen;
    // DTR and RTS as last set, for a driver that cannot report them.
    ModemLines m_outputs;
    bool m_hasModemLines = false;
    int m_handshaking = 0;
    ParmrkDecoder m_marks;
    LineWatch m_watch;
    QSocketNotifier* m_writable = nullptr;
    bool m_reading = true;
    bool m_finished = false;
    bool m_failed = false;
    // The open turned the driver's low-latency mode on, and the close turns it off again.
    bool m_lowLatencyTurnedOn = false;
    // Bytes given to write that never reached the driver.
    qint64 m_lost = 0;

    // Guards the queue and the descriptor the user-interface thread's writeNow writes to, so
    // that the descriptor never closes under a write and writes keep their order.
    mutable QMutex m_writeMutex;
    int m_fd = -1;
    ByteQueue m_queue;
};
