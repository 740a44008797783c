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

// The serial communications control: port number, line settings, flow control, open state,
// and the byte streams in and out. All calls come from the user-interface thread; the
// device's I/O runs in a thread of the control's own, so reception and transmission go on
// while the user-interface thread is busy.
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

    // Closes the port, first sending what is queued for at most one second; returns the
    // number of bytes that could not be sent. A no-op returning 0 when closed.
    [[nodiscard]] qint64 close();

    // The device the port is open on, or else the one its number maps to now (empty if none).
    [[nodiscard]] QString devicePath() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
