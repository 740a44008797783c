#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

enum class StopBits { One, OneAndHalf, Two };

// One accepted Settings text, taken apart.
struct LineSettings {
    qint32 baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    StopBits stopBits = StopBits::One;
};

// What a link reports to the control, always from the link's own thread; received and failed
// are set, sent may be left empty.
struct LinkEvents {
    std::function<void(const QByteArray& bytes)> received;
    // Called once, when the open link fails (the cause reads like "device disconnected").
    std::function<void(const QString& cause)> failed;
    // Called when queued bytes went on their way, so that bytesToWrite() fell.
    std::function<void()> sent;
};

// One transport under the serial control: a local device or a port on a network server.
// Every call comes from the control's I/O thread, which runs an event loop; reasons are the
// tail of a sentence that begins with the port and its device, as in "COM 2 (...) <reason>.".
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Opens the link with the line and flow control applied and DTR/RTS raised; returns why
    // it could not, or empty.
    [[nodiscard]] virtual QString open(const LineSettings& line, int handshaking) = 0;
    // Applies new line settings or flow control to the open link; returns what was refused.
    [[nodiscard]] virtual QString apply(const LineSettings& line, int handshaking) = 0;
    // Queues the bytes in order; bytes for a failed link are counted as not sent.
    virtual void write(const QByteArray& bytes) = 0;
    // Bytes given to write and not yet handed to the system.
    [[nodiscard]] virtual qint64 bytesToWrite() const = 0;
    // Sends what is queued for at most waitMs, then closes; returns how many bytes of all
    // those given to write were never sent.
    [[nodiscard]] virtual qint64 close(int waitMs) = 0;
    [[nodiscard]] virtual bool isOpen() const = 0;
    // While false, received bytes are left with the transport, whose own flow control then
    // holds the sender back.
    virtual void setReading(bool reading) = 0;
    // What the other end calls itself (a device server's signature), or empty.
    [[nodiscard]] virtual QString signature() const = 0;
};
