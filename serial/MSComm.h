#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

// A failure of the serial control, with a reason a technician can act on (the OS's words
// and the device path).
class CommError : public std::runtime_error {
public:
    explicit CommError(const QString& reason)
        : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    [[nodiscard]] QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// What the driver still holds of the bytes written to a device. A UART sends its queue at the
// baud rate; tests play such a line through this.
class DriverQueue {
public:
    virtual ~DriverQueue() = default;
    // Bytes written to the device and not yet on the line.
    [[nodiscard]] virtual qint64 bytesQueued(int fd) = 0;
    // Drops them, so that the close need not wait for them.
    virtual void discard(int fd) = 0;
};

// The serial communications control: port number, line settings, flow control, open state,
// and the byte streams in and out, over a local device or a port on a network server alike.
// All calls come from the user-interface thread; the device's I/O runs in a thread of the
// control's own, so reception and transmission go on while the user-interface thread is busy.
class MSComm {
public:
    MSComm();
    ~MSComm();
    MSComm(const MSComm&) = delete;
    MSComm& operator=(const MSComm&) = delete;

    // 1 to 6; refused while the port is open.
    void setCommPort(int port);
    [[nodiscard]] int CommPort() const;

    // "baud,parity,data,stop"; a malformed text throws and changes nothing.
    void setSettings(const QString& settings);
    [[nodiscard]] QString Settings() const;

    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
    void setHandshaking(int handshaking);
    [[nodiscard]] int Handshaking() const;

    // true opens (a no-op when open); false closes and throws when queued bytes could not
    // be sent within the close's bounded wait.
    void setPortOpen(bool open);
    [[nodiscard]] bool PortOpen() const;

    // Everything received and not yet taken; never waits. Throws on a failed device.
    [[nodiscard]] QByteArray Input();
    // Queues the bytes in order and returns at once. Throws on a failed device.
    void setOutput(const QByteArray& bytes);

    // Closes the port, first sending what is queued (Qt's queue and the driver's) for at most
    // one second; returns the number of bytes that could not be sent. A no-op returning 0
    // when closed.
    [[nodiscard]] qint64 close();

    // Takes from the device what it holds now and then reads no more until the port reopens,
    // so that a close or a fault loses nothing that was received before it.
    void stopReading();

    // The port that this port's input is relayed to: while the bytes on their way there
    // (received here and not yet taken, or queued there) reach queueBound, this port is not
    // read, and the line's own flow control holds its sender back.
    void setRelayTarget(MSComm* target);
    static constexpr qint64 queueBound = 2 * 1024 * 1024;

    // Bytes handed to Output and not yet written to the device.
    [[nodiscard]] qint64 queuedBytes() const;

    // Replaces the driver-queue query for the next opens (the default asks the driver).
    void setDriverQueue(std::shared_ptr<DriverQueue> queue);

    // The device the port is open on, or else the one its number maps to now (empty if none):
    // a path, or the URL of a port on a network server (rfc2217://HOST:PORT, socket://HOST:PORT).
    [[nodiscard]] QString devicePath() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
