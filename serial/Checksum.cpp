/*
 * Computes each checksum and maps its kind to a width and a written name. of and width must agree
 * for each kind, since code that matches or builds frames counts on width for the bytes that of
 * makes. The CRCs go bit by bit, without a lookup table.
 */
#include "serial/Checksum.h"

#include <array>

namespace Checksum {

namespace {

// Read by both name and fromName. None is left out, so its name is empty and no text asks for it.
constexpr std::array<std::pair<Kind, const char*>, 4> Names = {{{Kind::Sum8, "sum8"},
                                                                {Kind::Xor8, "xor8"},
                                                                {Kind::Crc16Modbus, "crc16modbus"},
                                                                {Kind::Crc16Ccitt, "crc16ccitt"}}};

} // namespace

// Wraps at 256: FF and 02 give 01.
quint8 sum8(QByteArrayView bytes) {
    quint8 sum = 0;
    for (const char c : bytes)
        sum = quint8(sum + quint8(c));
    return sum;
}

quint8 xor8(QByteArrayView bytes) {
    quint8 value = 0;
    for (const char c : bytes)
        value ^= quint8(c);
    return value;
}

// "123456789" gives 0x4B37, which of sends as 37 4B.
quint16 crc16Modbus(QByteArrayView bytes) {
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        // Reflected: the byte enters at the low end and bits leave from there.
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// "123456789" gives 0x29B1, sent as 29 B1.
quint16 crc16Ccitt(QByteArrayView bytes) {
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        // Not reflected: the byte enters the high half, and the top bit decides whether the
        // polynomial is applied.
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray of(Kind kind, QByteArrayView bytes) {
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::Sum8:
        return QByteArray(1, char(sum8(bytes)));
    case Kind::Xor8:
        return QByteArray(1, char(xor8(bytes)));
    case Kind::Crc16Modbus: {
        const quint16 crc = crc16Modbus(bytes);
        return QByteArray{} + char(crc & 0xFF) + char(crc >> 8);
    }
    case Kind::Crc16Ccitt: {
        const quint16 crc = crc16Ccitt(bytes);
        return QByteArray{} + char(crc >> 8) + char(crc & 0xFF);
    }
    }
    return {};
}

int width(Kind kind) {
    switch (kind) {
    case Kind::None:
        return 0;
    case Kind::Sum8:
    case Kind::Xor8:
        return 1;
    case Kind::Crc16Modbus:
    case Kind::Crc16Ccitt:
        return 2;
    }
    return 0;
}

QString name(Kind kind) {
    for (const auto& [k, text] : Names)
        if (k == kind)
            return QString::fromLatin1(text);
    return {};
}

std::optional<Kind> fromName(QStringView name) {
    for (const auto& [kind, text] : Names)
        if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

} // namespace Checksum
