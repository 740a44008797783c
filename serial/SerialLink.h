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

// The port a link serves and the device it was given as (a path or a URL), for its messages.
struct LinkName {
    int port = 1;
    QString path;

    // "COM 2 (/dev/ttyUSB0)", how every reason of the link begins.
    [[nodiscard]] QString where() const {
        return QStringLiteral("COM %1 (%2)").arg(port).arg(path);
    }
};

// What a link reports to its host, always from the link's own I/O thread, never from inside a
// call of writeNow. A feature that adds to the link (modem lines, BREAK, line errors, read
// stamps) adds one member here and one call below, so the control need not ask which kind of
// link it holds.
struct LinkEvents {
    // Bytes read from the line, in order; not called while reading is off, except by
    // finishReading.
    std::function<void(const QByteArray& bytes)> received;
    // Called once, when the open link fails, after everything read before it was received;
    // cause reads like "device disconnected".
    std::function<void(const QString& cause)> failed;
    // Called when queued bytes went on their way, so that bytesToWrite() fell.
    std::function<void()> sent;
};

// One transport under the serial control: a local device (TtyLink) or a port on a network
// server (RemoteLink), made by makeLink. A link is made, used and destroyed in the control's
// I/O thread, which runs an event loop; each member says which thread calls it and how long it
// may block. Reasons are whole sentences that begin with the port and its device, as in
// "COM 2 (/dev/ttyUSB0) refused its settings: ...".
class SerialLink {
public:
    virtual ~SerialLink() = default;

    // Any thread, never blocks: what the same-device check compares, so that the main and the
    // pass-through port never hold one device twice (also through a symlink).
    [[nodiscard]] virtual QString identity() const = 0;

    // I/O thread. Opens the link with the line and flow control applied and DTR/RTS raised;
    // returns why it could not, or empty. Blocks for a local device's open and tcsetattr (a few
    // milliseconds), for a remote port at most RemoteLink::openWaitMs.
    [[nodiscard]] virtual QString open(const LineSettings& line, int handshaking) = 0;
    // I/O thread. Applies new line settings or flow control to the open link in one step from
    // what it holds; returns what was refused, or empty. Blocks for a tcsetattr, for a remote
    // port at most RemoteLink::answerWaitMs.
    [[nodiscard]] virtual QString apply(const LineSettings& line, int handshaking) = 0;

    // I/O thread, never blocks. Queues bytes from offset on, in order, after everything queued
    // before, and sends them as the line takes them; bytes for a failed link are counted as not
    // sent. The buffer is kept shared, not copied, where the transport allows.
    virtual void write(const QByteArray& bytes, qsizetype offset) = 0;
    // User-interface thread, while the I/O thread may be busy with the link; blocks no longer
    // than one non-blocking write(2). Writes at once what the line takes of the bytes, when
    // nothing given to write still waits, and returns how many it took (0 for a link that only
    // writes from its I/O thread), so that a short send is on the line before the caller turns
    // to anything else.
    [[nodiscard]] virtual qint64 writeNow(const char* data, qint64 size) = 0;
    // I/O thread, never blocks. Bytes given to write and not yet handed to the system.
    [[nodiscard]] virtual qint64 bytesToWrite() const = 0;

    // I/O thread. Sends what is queued for at most waitMs, then closes; returns how many bytes
    // of all those given to write were never sent. A link that finds its device gone on the
    // way reports failed first. Blocks at most waitMs.
    [[nodiscard]] virtual qint64 close(int waitMs) = 0;
    // I/O thread, never blocks.
    [[nodiscard]] virtual bool isOpen() const = 0;
    // I/O thread, after close: true when the count close returned is a lower bound, because
    // the far end took bytes it may never have put on its line.
    [[nodiscard]] virtual bool unsentMayBeMore() const { return false; }

    // I/O thread, never blocks. While false, what arrives stays with the transport (the driver's
    // buffer, the socket's), whose own flow control then holds the sender back; true delivers
    // what waited and reads on.
    virtual void setReading(bool reading) = 0;
    // I/O thread; blocks only while it takes what has already arrived. Delivers what the
    // transport holds now, then reads no more until the link is closed, so that a close or a
    // fault loses nothing received before it.
    virtual void finishReading() = 0;

    // I/O thread, never blocks: what the other end calls itself (a device server's signature),
    // or empty.
    [[nodiscard]] virtual QString signature() const = 0;
};
