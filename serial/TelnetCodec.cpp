/*
 * Translates between serial data and the Telnet byte stream, with the option states deciding the
 * escaping. start marks its requests as Asked, decode walks the incoming bytes through a state
 * machine, and negotiate turns the server's answers into On or Off. The parser's state, the
 * half-read subnegotiation and the last CR live in members, so a sequence may be split between two
 * calls of decode. Replies are only gathered in Decoded; the caller has to send them.
 */
#include "serial/TelnetCodec.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char cr = '\r';
constexpr char nul = '\0';

QByteArray command(std::uint8_t verb, std::uint8_t option) {
    QByteArray bytes(3, Qt::Uninitialized);
    bytes[0] = char(TelnetCodec::IAC);
    bytes[1] = char(verb);
    bytes[2] = char(option);
    return bytes;
}

// The first c in [from, end), or end.
const char* nextOf(const char* from, const char* end, char c) {
    const void* found = std::memchr(from, c, static_cast<size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
}

} // namespace

int TelnetCodec::ComPortAnswer::command() const {
    if (code < serverOffset || code > serverOffset + quint8(ComPortCommand::PurgeData))
        return -1;
    return code - serverOffset;
}

quint32 TelnetCodec::ComPortAnswer::baudRate() const {
    if (value.size() != 4)
        return 0;
    quint32 baud = 0;
    // Most significant byte first: 00 01 C2 00 gives 0x1C200, which is 115200. The cast to quint8
    // keeps a byte of 0x80 or more from being sign-extended over the higher ones.
    for (const char byte : value)
        baud = (baud << 8) | quint8(byte);
    return baud;
}

int TelnetCodec::ComPortAnswer::byteValue() const {
    return value.size() == 1 ? quint8(value.at(0)) : -1;
}

// Asked tells negotiate that the server's WILL or DO is an answer, which needs no reply.
// COM-PORT-OPTION is offered for the client's side alone.
QByteArray TelnetCodec::start(bool comPort) {
    QByteArray bytes;
    for (const std::uint8_t option : {optionBinary, optionSuppressGoAhead}) {
        m_local[option] = Side::Asked;
        m_remote[option] = Side::Asked;
        bytes += command(WILL, option);
        bytes += command(DO, option);
    }
    if (comPort) {
        m_local[optionComPort] = Side::Asked;
        bytes += command(WILL, optionComPort);
    }
    return bytes;
}

// Escapes by the state of BINARY at the time of the call: before the server's DO arrives, 41 0D FF
// becomes 41 0D 00 FF FF.
QByteArray TelnetCodec::encode(QByteArrayView data) const {
    const bool binary = localEnabled(optionBinary);
    QByteArray bytes;
    bytes.reserve(data.size() + data.size() / 64 + 16);
    const char* next = data.data();
    const char* const end = next + data.size();
    // Runs of plain data go in one append each, so that a flood costs no call per byte.
    while (next < end) {
        const char* special = nextOf(next, end, char(IAC));
        if (!binary)
            special = nextOf(next, special, cr);
        bytes.append(next, special - next);
        if (special == end)
            break;
        bytes += *special;
        bytes += quint8(*special) == IAC ? *special : nul;
        next = special + 1;
    }
    return bytes;
}

// Replays the byte costs of encode, so BINARY must be in the same state as when the data was
// encoded. A pair cut in half does not count: for 41 FF 42, sent as 41 FF FF 42, two encoded bytes
// carry 1 and three carry 2.
qsizetype TelnetCodec::dataCarried(QByteArrayView data, qsizetype encodedCount) const {
    const bool binary = localEnabled(optionBinary);
    qsizetype encoded = 0;
    qsizetype carried = 0;
    for (const char byte : data) {
        const bool doubled = quint8(byte) == IAC || (byte == cr && !binary);
        encoded += doubled ? 2 : 1;
        if (encoded > encodedCount)
            break;
        ++carried;
    }
    return carried;
}

TelnetCodec::Decoded TelnetCodec::decode(QByteArrayView bytes) {
    Decoded out;
    out.data.reserve(bytes.size());
    const char* next = bytes.data();
    const char* const end = next + bytes.size();
    while (next < end) {
        const char c = *next;
        const auto byte = quint8(c);
        switch (m_state) {
        case State::Data: {
            const bool binary = remoteEnabled(optionBinary);
            if (byte == IAC) {
                m_state = State::Iac;
                ++next;
                break;
            }
            if (byte == 0 && m_lastWasCr && !binary) {
                m_lastWasCr = false;
                ++next;
                break;
            }
            // Plain data up to the next IAC, or through the next CR, whose NUL the next pass
            // drops, goes in one append.
            const char* stop = nextOf(next, end, char(IAC));
            if (!binary) {
                if (const char* crAt = nextOf(next, stop, cr); crAt != stop)
                    stop = crAt + 1;
            }
            out.data.append(next, stop - next);
            // The byte at next is no IAC, so stop lies past next and stop[-1] is inside the run.
            m_lastWasCr = stop[-1] == cr;
            next = stop;
            break;
        }
        case State::Iac:
            m_lastWasCr = false;
            if (byte == IAC) {
                out.data += c;
                m_state = State::Data;
            } else {
                takeCommand(byte);
            }
            ++next;
            break;
        case State::Option:
            negotiate(m_verb, byte, out.reply);
            m_state = State::Data;
            ++next;
            break;
        case State::SubOption:
            m_subOption = byte;
            // Cleared at the start, since finishSubnegotiation leaves the old bytes in place.
            m_subData.clear();
            m_state = State::SubData;
            ++next;
            break;
        case State::SubData: {
            if (byte == IAC) {
                m_state = State::SubIac;
                ++next;
                break;
            }
            const char* stop = nextOf(next, end, char(IAC));
            // Tested against the room left before anything is copied, so the buffer stays within
            // maxSubnegotiation: with 4000 bytes held, a run of 96 fits and one of 97 ends the
            // decoding.
            if (stop - next > maxSubnegotiation - m_subData.size()) {
                out.violation = overlong();
                return out;
            }
            m_subData.append(next, stop - next);
            next = stop;
            break;
        }
        case State::SubIac:
            if (byte == IAC) {
                if (m_subData.size() >= maxSubnegotiation) {
                    out.violation = overlong();
                    return out;
                }
                m_subData += c;
                m_state = State::SubData;
            } else if (byte == SE) {
                finishSubnegotiation(out);
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; take the command.
                m_subData.clear();
                takeCommand(byte);
            }
            ++next;
            break;
        }
    }
    return out;
}

QString TelnetCodec::overlong() {
    m_subData.clear();
    m_state = State::Data;
    return QStringLiteral("protocol error: the server sent a subnegotiation longer than %1 bytes")
        .arg(maxSubnegotiation);
}

void TelnetCodec::takeCommand(std::uint8_t byte) {
    // Both callers have dealt with IAC already, so WILL and above means the four verbs 251 to 254,
    // whose option byte follows.
    if (byte >= WILL) {
        m_verb = byte;
        m_state = State::Option;
    } else if (byte == SB) {
        m_state = State::SubOption;
    } else {
        // NOP, GA, DM, BRK and the like carry nothing for a serial line.
        m_state = State::Data;
    }
}

void TelnetCodec::finishSubnegotiation(Decoded& out) {
    if (m_subOption != optionComPort || m_subData.isEmpty())
        return;
    // The first byte is the code and the rest its value: 65 00 00 25 80 gives code 101 and a
    // baudRate of 9600.
    ComPortAnswer answer{quint8(m_subData.at(0)), m_subData.mid(1)};
    // A signature request without text asks for ours.
    if (answer.code == serverOffset + quint8(ComPortCommand::Signature) && answer.value.isEmpty())
        out.reply += comPort(ComPortCommand::Signature, clientSignature);
    else
        out.answers.append(std::move(answer));
}

// Moves one side of one option between Off, Asked and On: WILL and WONT speak of the server's
// side, DO and DONT of the client's. A reply goes out when the server opens the change, as WILL
// BINARY from Off gets DO; from Asked the same WILL just sets On, because start already sent the
// DO. A request turned down leaves the state Off.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option, QByteArray& reply) {
    // Answer only a change of state, so that two sides never loop on each other.
    switch (verb) {
    case WILL:
        if (m_remote[option] == Side::On)
            return;
        if (m_remote[option] == Side::Asked || acceptsRemote(option)) {
            if (m_remote[option] == Side::Off)
                reply += command(DO, option);
            m_remote[option] = Side::On;
        } else {
            reply += command(DONT, option);
        }
        return;
    case WONT:
        if (m_remote[option] == Side::On)
            reply += command(DONT, option);
        m_remote[option] = Side::Off;
        return;
    case DO:
        if (m_local[option] == Side::On)
            return;
        if (m_local[option] == Side::Asked || acceptsLocal(option)) {
            if (m_local[option] == Side::Off)
                reply += command(WILL, option);
            m_local[option] = Side::On;
        } else {
            reply += command(WONT, option);
        }
        return;
    case DONT:
        // Set for a refusal of the offer and for a later withdrawal alike, and nothing clears it
        // again.
        if (option == optionComPort && m_local[option] != Side::Off)
            m_comPortRefused = true;
        if (m_local[option] == Side::On)
            reply += command(WONT, option);
        m_local[option] = Side::Off;
        return;
    default:
        return;
    }
}

bool TelnetCodec::acceptsLocal(std::uint8_t option) {
    return option == optionBinary || option == optionSuppressGoAhead || option == optionComPort;
}

// COM-PORT-OPTION is accepted for the client's side only, so a server's WILL for it gets DONT.
bool TelnetCodec::acceptsRemote(std::uint8_t option) {
    return option == optionBinary || option == optionSuppressGoAhead;
}

bool TelnetCodec::localEnabled(std::uint8_t option) const {
    return m_local[option] == Side::On;
}

bool TelnetCodec::remoteEnabled(std::uint8_t option) const {
    return m_remote[option] == Side::On;
}

// On and Off both count as settled, so this is also true before start has asked for anything.
bool TelnetCodec::settled() const {
    const auto asked = [](Side side) { return side == Side::Asked; };
    return std::none_of(m_local.begin(), m_local.end(), asked) &&
           std::none_of(m_remote.begin(), m_remote.end(), asked);
}

QByteArray TelnetCodec::comPort(ComPortCommand commandCode, QByteArrayView value) {
    QByteArray bytes;
    // Six bytes of framing, and twice the value for the case that every byte of it is IAC.
    bytes.reserve(6 + 2 * value.size());
    bytes += char(IAC);
    bytes += char(SB);
    bytes += char(optionComPort);
    bytes += char(commandCode);
    // A lone IAC in the value would be read as the start of a command: a baud rate of 255 goes out
    // as 00 00 00 FF FF.
    for (const char byte : value) {
        bytes += byte;
        if (quint8(byte) == IAC)
            bytes += byte;
    }
    bytes += char(IAC);
    bytes += char(SE);
    return bytes;
}

// Built by shifts, so the host's byte order does not matter: 9600 is 0x2580 and gives 00 00 25 80.
QByteArray TelnetCodec::setBaudRate(quint32 baud) {
    const char value[4] = {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
    return comPort(ComPortCommand::SetBaudRate, QByteArrayView(value, 4));
}

QByteArray TelnetCodec::setDataSize(int bits) {
    const char value = char(bits);
    return comPort(ComPortCommand::SetDataSize, QByteArrayView(&value, 1));
}

QByteArray TelnetCodec::setParity(Parity parity) {
    const char value = char(parity);
    return comPort(ComPortCommand::SetParity, QByteArrayView(&value, 1));
}

QByteArray TelnetCodec::setStopSize(StopSize size) {
    const char value = char(size);
    return comPort(ComPortCommand::SetStopSize, QByteArrayView(&value, 1));
}

QByteArray TelnetCodec::setControl(Control control) {
    const char value = char(control);
    return comPort(ComPortCommand::SetControl, QByteArrayView(&value, 1));
}

// An empty text leaves a frame with no value, the form that finishSubnegotiation takes as a
// request when the server sends it.
QByteArray TelnetCodec::signature(QByteArrayView text) {
    return comPort(ComPortCommand::Signature, text);
}
