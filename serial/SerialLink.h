#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

enum class StopBits { One, OneAndHalf, Two };

// One accepted Settings text, taken apart.
struct LineSettings {
    qint32 baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    StopBits stopBits = StopBits::One;
};

// The RS-232 control lines of a port: four the device drives, two the port drives.
struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    bool dtr = false;
    bool rts = false;

    friend bool operator==(const ModemLines&, const ModemLines&) = default;
};

// What the line did besides carrying bytes. A tty marks a byte received with a parity or a
// framing error alike, so such a mark is ParityOrFraming until the driver's counters tell.
enum class LineEventKind { Break, Framing, Parity, Overrun, ParityOrFraming };
struct LineEvent {
    LineEventKind kind = LineEventKind::Break;
    // How many of them came together (a driver's counter may step by more than one).
    qint64 count = 1;
    // The byte a parity or framing mark was on, as received; none for the others.
    std::optional<quint8> byte;
};

// How DTR or RTS stands once the port is open: raised, lowered, or as the device had it.
enum class LineAtOpen { Raise, Lower, Keep };
struct LinesAtOpen {
    LineAtOpen dtr = LineAtOpen::Raise;
    LineAtOpen rts = LineAtOpen::Raise;

    friend bool operator==(const LinesAtOpen&, const LinesAtOpen&) = default;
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
    // The modem lines changed (the inputs as the device drives them, the outputs as set); also
    // once right after the open.
    std::function<void(const ModemLines& lines)> modemLines;
    // A BREAK, a parity, framing or overrun error received, in order with the bytes around it.
    std::function<void(const LineEvent& event)> lineEvent;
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

    // I/O thread. Opens the link with the line and flow control applied and DTR/RTS as
    // setLinesAtOpen chose (raised unless told otherwise); returns why it could not, or empty.
    // Blocks for a local device's open and tcsetattr (a few milliseconds), for a remote port at
    // most RemoteLink::openWaitMs.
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

    // I/O thread, never blocks. How the next open sets DTR and RTS, before the first byte moves.
    virtual void setLinesAtOpen(const LinesAtOpen& lines) = 0;
    // I/O thread; blocks for an ioctl, or for a remote port one write to the socket. Raises or
    // lowers DTR or RTS on the open link; returns why it could not, or empty.
    [[nodiscard]] virtual QString setDtr(bool on) = 0;
    [[nodiscard]] virtual QString setRts(bool on) = 0;
    // I/O thread, as setDtr. Holds the line in space (on) or lets it go (off).
    [[nodiscard]] virtual QString setBreak(bool on) = 0;
    // I/O thread, never blocks: the lines as last seen and set.
    [[nodiscard]] virtual ModemLines modemLines() const = 0;

    // I/O thread, never blocks: what the other end calls itself (a device server's signature),
    // or empty.
    [[nodiscard]] virtual QString signature() const = 0;
};
