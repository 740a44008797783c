#pragma once

#include "serial/CommError.h"
#include "serial/LineState.h"
#include "serial/Links.h"
#include "serial/Stamp.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class AnswerRules;
class DriverQueue;
enum class RuleSide;
struct OwnWrite;
struct SendJob;
class ModemControl;

// The serial communications control: port number, line settings, flow control, open state,
// and the byte streams in and out, over any link (a local device, a port on a network server)
// alike. All calls come from the user-interface thread; the link's I/O runs in a thread of the
// control's own, so reception and transmission go on while the user-interface thread is busy.
// Where a call waits for that thread, it says how long.
class MSComm {
public:
    MSComm();
    ~MSComm();
    MSComm(const MSComm&) = delete;
    MSComm& operator=(const MSComm&) = delete;

    // 1 to 6; refused while the port is open.
    void setCommPort(int port);
    [[nodiscard]] int CommPort() const;

    // "baud,parity,data,stop"; a malformed text throws and changes nothing. On an open port it
    // waits for the link to apply it: a tcsetattr, or at most 2 s for a remote port (twice
    // that when the old settings must be put back).
    void setSettings(const QString& settings);
    [[nodiscard]] QString Settings() const;

    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both; waits as setSettings does.
    void setHandshaking(int handshaking);
    [[nodiscard]] int Handshaking() const;

    // true opens (a no-op when open), waiting for the device's open or at most 4 s for a
    // remote port; false closes as close() does and throws when queued bytes could not be sent
    // within the close's bounded wait.
    void setPortOpen(bool open);
    [[nodiscard]] bool PortOpen() const;

    // Everything received and not yet taken; never waits. Throws on a failed device.
    [[nodiscard]] QByteArray Input();
    // When the I/O thread read each part of what Input returned last; never waits.
    [[nodiscard]] std::vector<ReadStamp> ReadStamps() const;
    // Queues the bytes in order and returns at once. Throws on a failed device.
    void setOutput(const QByteArray& bytes);

    // Closes the port, first sending what is queued (the control's queue and the driver's or
    // the socket's) for at most one second, which is as long as it waits; returns the number of
    // bytes that could not be sent. A no-op returning 0 when closed.
    [[nodiscard]] qint64 close();
    // After a close: its count is a lower bound, because the far end (a network server) took
    // bytes it may never have put on its line.
    [[nodiscard]] bool unsentMayBeMore() const;

    // Takes from the device what it holds now and then reads no more until the port reopens,
    // so that a close or a fault loses nothing that was received before it. Waits while the
    // link reads what has arrived (at most 1 MiB).
    void stopReading();

    // The port that this port's input is relayed to from its next open, or none: whatever this
    // port receives is written out of the target by the I/O thread the moment it is read, while
    // the target is open, as a wire would pass it. While the bytes queued there reach queueBound,
    // or those received here and not yet taken reach intakeBound, this port is not read, and the
    // line's own flow control holds its sender back.
    void setRelayTarget(MSComm* target);
    static constexpr qint64 queueBound = 2 * 1024 * 1024;
    static constexpr qint64 intakeBound = 8 * 1024 * 1024;
    // How many of the bytes Input returned since the last call the relay wrote out of the
    // target; never waits.
    [[nodiscard]] qint64 takeRelayed();

    // The rules that watch what this port receives, as the port on side, from its next open;
    // their answers go out of this port. None for no rules.
    void setAnswerRules(std::shared_ptr<AnswerRules> rules, RuleSide side);
    // The bytes now and every periodMs after, count times in all (0: until stopped or the
    // port closes), from the I/O thread, each behind the output queued before it; never
    // waits. Throws when the port is closed or failed.
    [[nodiscard]] std::shared_ptr<SendJob> startRepeat(const QByteArray& bytes, int periodMs,
                                                       qint64 count);
    // The bytes as they are, byteDelayMs after each and lineDelayMs more after each line end;
    // never waits. Throws when the port is closed or failed.
    [[nodiscard]] std::shared_ptr<SendJob> startFileSend(const QByteArray& bytes, int byteDelayMs,
                                                         int lineDelayMs);
    // Ends a repeat or file send; never waits.
    void stopSend(const std::shared_ptr<SendJob>& job);
    // The answers, repeats and file sends written since the last call; never waits.
    [[nodiscard]] std::vector<OwnWrite> takeOwnWrites();

    // Bytes handed to Output and not yet written to the device.
    [[nodiscard]] qint64 queuedBytes() const;

    // How the next opens set DTR and RTS (raised unless told otherwise); never waits.
    void setLinesAtOpen(const LinesAtOpen& lines);
    [[nodiscard]] LinesAtOpen linesAtOpen() const;
    // Raise or lower DTR or RTS on the open port, waiting for the link's ioctl or socket write;
    // throws when the port is closed or refuses (RTS under RTS/CTS flow control).
    void setDtr(bool on);
    void setRts(bool on);
    // Turns the line over for ms and back, without waiting for the end.
    void pulseDtr(int ms);
    void pulseRts(int ms);
    // Holds the line in space for ms, or with 0 until endBreak; waits as setDtr does.
    void sendBreak(int ms);
    void endBreak();
    [[nodiscard]] bool sendingBreak() const;
    // The lines as the I/O thread last saw them (all low while closed); never waits.
    [[nodiscard]] ModemLines modemLines() const;
    // What the lines did since the last call, counted into lineCounts; never waits.
    [[nodiscard]] std::vector<LineNews> takeLineNews();
    [[nodiscard]] LineCounts lineCounts() const;
    void clearLineCounts();
    // From the next open on, as half of a breakout box: DTR and RTS follow the DSR and CTS of
    // the port this one relays to, and a BREAK received here goes out there.
    void setBreakout(bool on);
    [[nodiscard]] bool breakout() const;

    // Replaces the modem-line ioctls for the next opens (the default asks the driver).
    void setModemControl(std::shared_ptr<ModemControl> control);
    // Replaces the driver-queue query for the next opens (the default asks the driver).
    void setDriverQueue(std::shared_ptr<DriverQueue> queue);
    // Makes the links of the next opens through maker, in the I/O thread, in place of the
    // devices the port numbers map to; an empty maker restores those.
    void setLinkMaker(LinkMaker maker);

    // The device the port is open on, or else the one its number maps to now (empty if none):
    // a path, or the URL of a port on a network server (rfc2217://HOST:PORT, socket://HOST:PORT).
    [[nodiscard]] QString devicePath() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
