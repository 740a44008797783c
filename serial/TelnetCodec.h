#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

// The client side of a Telnet connection carrying a serial port (Telnet Com Port Control):
// escaping of the data, option negotiation, and the COM-PORT-OPTION commands and answers.
// It does no I/O: bytes from the network go into decode, bytes for the network come out.
class TelnetCodec {
public:
    // Telnet commands and the options this client takes part in.
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                  SE = 240;
    static constexpr std::uint8_t optionBinary = 0, optionSuppressGoAhead = 3, optionComPort = 44;

    // COM-PORT-OPTION commands as the client sends them; the server answers with these + 100.
    enum class ComPortCommand : std::uint8_t {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
    };
    static constexpr std::uint8_t serverOffset = 100;

    // SET-PARITY values.
    enum class Parity : std::uint8_t { None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
    // SET-STOPSIZE values.
    enum class StopSize : std::uint8_t { One = 1, Two = 2, OneAndHalf = 3 };
    // SET-CONTROL values this client uses.
    enum class Control : std::uint8_t {
        NoFlowControl = 1,
        XonXoffFlowControl = 2,
        HardwareFlowControl = 3,
        BreakOn = 5,
        BreakOff = 6,
        DtrOn = 8,
        DtrOff = 9,
        RtsOn = 11,
        RtsOff = 12,
    };

    // One subnegotiation of the COM-PORT-OPTION from the server, its IAC escaping undone.
    struct ComPortAnswer {
        std::uint8_t code = 0;
        QByteArray value;

        // The client command this answers, or -1 when the code is no server code.
        [[nodiscard]] int command() const;
        // SET-BAUDRATE's four bytes in network order; 0 when the value is not four bytes.
        [[nodiscard]] quint32 baudRate() const;
        // The one-byte value of the other commands; -1 when the value is not one byte.
        [[nodiscard]] int byteValue() const;
        bool operator==(const ComPortAnswer&) const = default;
    };

    // A subnegotiation longer than this breaks the protocol: no option a serial port server
    // speaks needs more, and a peer must not grow the buffer without end.
    static constexpr qsizetype maxSubnegotiation = 4096;

    // What one call of decode found.
    struct Decoded {
        QByteArray data;
        QByteArray reply;
        QList<ComPortAnswer> answers;
        // How the server broke the protocol, or empty; decoding stops there.
        QString violation;
    };

    // The opening requests: BINARY and SUPPRESS-GO-AHEAD both ways, and the COM-PORT-OPTION
    // when comPort is set.
    [[nodiscard]] QByteArray start(bool comPort);

    // Data for the network: IAC doubled, and CR followed by NUL while this side does not send
    // in binary.
    [[nodiscard]] QByteArray encode(QByteArrayView data) const;
    // How many bytes of data the first encodedCount bytes of encode(data) carry in full.
    [[nodiscard]] qsizetype dataCarried(QByteArrayView data, qsizetype encodedCount) const;

    // Takes bytes from the network in any split; returns the data, the negotiation replies to
    // send and the server's COM-PORT-OPTION subnegotiations they completed.
    [[nodiscard]] Decoded decode(QByteArrayView bytes);

    // The state of an option for the client's side (local) or the server's (remote).
    [[nodiscard]] bool localEnabled(std::uint8_t option) const;
    [[nodiscard]] bool remoteEnabled(std::uint8_t option) const;
    // True when no option the client asked for waits for the server's answer.
    [[nodiscard]] bool settled() const;
    // True once the server refused the COM-PORT-OPTION (DONT after the client's WILL).
    [[nodiscard]] bool comPortRefused() const { return m_comPortRefused; }

    // A COM-PORT-OPTION command with its value escaped.
    [[nodiscard]] static QByteArray comPort(ComPortCommand command, QByteArrayView value = {});
    [[nodiscard]] static QByteArray setBaudRate(quint32 baud);
    [[nodiscard]] static QByteArray setDataSize(int bits);
    [[nodiscard]] static QByteArray setParity(Parity parity);
    [[nodiscard]] static QByteArray setStopSize(StopSize size);
    [[nodiscard]] static QByteArray setControl(Control control);
    [[nodiscard]] static QByteArray signature(QByteArrayView text = {});

    // The text the client gives when the server asks for its signature.
    static constexpr char clientSignature[] = "Quillon 1.0.0";

private:
    enum class State { Data, Iac, Option, SubOption, SubData, SubIac };
    // Each side of an option: off, asked for by the client, or on.
    enum class Side : std::uint8_t { Off, Asked, On };

    void takeCommand(std::uint8_t byte);
    void negotiate(std::uint8_t verb, std::uint8_t option, QByteArray& reply);
    void finishSubnegotiation(Decoded& out);
    // Drops the subnegotiation that grew past the bound; returns why.
    [[nodiscard]] QString overlong();
    [[nodiscard]] static bool acceptsLocal(std::uint8_t option);
    [[nodiscard]] static bool acceptsRemote(std::uint8_t option);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    QByteArray m_subData;
    bool m_lastWasCr = false;
    bool m_comPortRefused = false;
    std::array<Side, 256> m_local{};
    std::array<Side, 256> m_remote{};
};
