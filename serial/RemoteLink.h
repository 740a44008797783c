#pragma once

#include "serial/SerialLink.h"
#include "serial/TelnetCodec.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QTcpSocket;
class QTimer;

enum class RemoteProtocol { Rfc2217, RawTcp };

// A serial port on a network server, as named by rfc2217://HOST:PORT or socket://HOST:PORT.
struct RemoteAddress {
    RemoteProtocol protocol = RemoteProtocol::Rfc2217;
    QString host;
    quint16 port = 0;

    [[nodiscard]] QString hostAndPort() const;
    [[nodiscard]] QString url() const;
    bool operator==(const RemoteAddress&) const = default;
};

// The address a device name stands for; nullopt when the name is no remote URL (a local
// device path). A name with one of the two schemes but no valid HOST:PORT throws CommError.
[[nodiscard]] std::optional<RemoteAddress> parseRemoteAddress(const QString& name);

// True for a name with one of the remote schemes, valid or not, which no path resolution
// may touch.
[[nodiscard]] bool isRemoteName(const QString& name);

// The signature the server behind the URL gave last in this process, or empty.
[[nodiscard]] QString knownSignature(const QString& url);

// A serial port reached over TCP: RFC 2217 (Telnet Com Port Control) negotiates the line,
// raw TCP carries only the bytes. Lives in the control's I/O thread and is used only there.
class RemoteLink : public QObject, public SerialLink {
public:
    // The whole open, connection and negotiation together, waits at most this long.
    static constexpr int openWaitMs = 4000;
    // A change of settings on the open port waits this long for the server's answers.
    static constexpr int answerWaitMs = 2000;

    RemoteLink(LinkName name, RemoteAddress address, LinkEvents events);
    ~RemoteLink() override;

    [[nodiscard]] QString identity() const override { return m_address.url(); }
    [[nodiscard]] QString open(const LineSettings& line, int handshaking) override;
    [[nodiscard]] QString apply(const LineSettings& line, int handshaking) override;
    void write(const QByteArray& bytes, qsizetype offset) override;
    // The socket is written from the I/O thread alone.
    [[nodiscard]] qint64 writeNow(const char*, qint64) override { return 0; }
    [[nodiscard]] qint64 bytesToWrite() const override;
    [[nodiscard]] qint64 close(int waitMs) override;
    [[nodiscard]] bool isOpen() const override;
    void setReading(bool reading) override;
    void finishReading() override;
    [[nodiscard]] QString signature() const override { return m_signature; }
    // A lost connection's count takes in what the server never acknowledged, but not what it
    // acknowledged and never put on its line.
    [[nodiscard]] bool unsentMayBeMore() const override { return m_countMayBeMore; }
    void setLinesAtOpen(const LinesAtOpen& lines) override { m_atOpen = lines; }
    [[nodiscard]] QString setDtr(bool on) override;
    [[nodiscard]] QString setRts(bool on) override;
    [[nodiscard]] QString setBreak(bool on) override;
    [[nodiscard]] ModemLines modemLines() const override { return m_lines; }

    // True while the server has asked to hold the data back (FLOWCONTROL-SUSPEND).
    [[nodiscard]] bool isSuspended() const { return m_suspended; }
    // Bytes of answers to the server's negotiation that it has not taken yet.
    [[nodiscard]] qint64 pendingReplies() const { return m_replyBytes; }

private:
    // Bytes handed to the socket, kept until the socket has written them, so that a close
    // can count exactly what never left.
    struct Chunk {
        QByteArray data;
        qsizetype encodedSize = 0;
        qsizetype written = 0;
    };
    // An answer the open or apply waits for.
    struct Expected {
        int command;
        int controlClass;
        QByteArray value;
        QString what;
    };

    [[nodiscard]] QString openLink(const LineSettings& line, int handshaking);
    [[nodiscard]] QString applyLine(const LineSettings& line, int handshaking);
    // The reason as a whole sentence, beginning with the port and its device.
    [[nodiscard]] QString sentence(const QString& reason) const;
    void takeFromSocket();
    // Takes bytes as read from the socket apart and hands on their data.
    void deliver(const QByteArray& bytes);
    [[nodiscard]] QString connectSocket(const QDeadlineTimer& deadline);
    [[nodiscard]] QList<QHostAddress> resolve(const QDeadlineTimer& deadline, QString& reason);
    [[nodiscard]] QString negotiate(const QDeadlineTimer& deadline);
    [[nodiscard]] QString request(const LineSettings& line, int handshaking,
                                  const QDeadlineTimer& deadline, int boundMs);
    void setLinesAtOpen(int handshaking);
    [[nodiscard]] QString control(TelnetCodec::Control value);
    void takeModemState(int state);
    void takeLineState(int state);
    [[nodiscard]] bool waitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline);
    void expect(TelnetCodec::ComPortCommand command, const QByteArray& sent, QString what);
    void take(const TelnetCodec::ComPortAnswer& answer);
    void transmit(const QByteArray& encoded, const QByteArray& data);
    void onReadyRead();
    void onBytesWritten(qint64 count);
    void onLost();
    // Reads what the system still holds for the socket after Qt gave it up, up to the bound
    // of a final read.
    void drainShadow();
    // Data bytes among the last count bytes handed to the system, which the server never
    // acknowledged.
    [[nodiscard]] qint64 unacknowledgedData(qint64 count) const;
    void forgetAcknowledged();
    // While the socket is not read, Qt does not notice that the server went; this looks.
    void watchWhileHeld();
    // The connection is of no more use: what was queued is lost, and the failure reported.
    void fail(const QString& cause);
    void closeSocket();

    LinkName m_name;
    RemoteAddress m_address;
    LinkEvents m_events;
    QTcpSocket* m_socket = nullptr;
    TelnetCodec m_codec;
    std::deque<Chunk> m_inFlight;
    // Chunks written whole to the system whose last bytes the server may not have
    // acknowledged yet, so that a lost connection counts them as not sent.
    std::deque<Chunk> m_inSystem;
    qint64 m_inSystemBytes = 0;
    // A second descriptor of the socket: Qt closes its own on an error, and the connection
    // must outlive that until what it holds has been read and counted.
    int m_shadow = -1;
    QTimer* m_heldWatch = nullptr;
    bool m_countMayBeMore = false;
    QByteArray m_held;
    std::deque<Expected> m_expected;
    QString m_refusal;
    QString m_signature;
    qint64 m_lost = 0;
    LinesAtOpen m_atOpen;
    // The inputs as the server last notified them, the outputs as last asked for.
    ModemLines m_lines;
    int m_handshaking = 0;
    bool m_suspended = false;
    bool m_failed = false;
    bool m_closing = false;
    bool m_opened = false;
    bool m_reading = true;
    bool m_finished = false;
    // Bytes of negotiation answers handed to the socket and not yet written.
    qint64 m_replyBytes = 0;
    // The server is not read until those answers have gone.
    bool m_backlogged = false;
};
