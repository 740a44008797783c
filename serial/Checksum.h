#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The checksums a device protocol may end a frame with, each appended in the byte order its
// protocols use.
namespace Checksum {

enum class Kind {
    None,
    // The sum of the bytes, modulo 256: one byte.
    Sum8,
    // The bytes XORed together: one byte.
    Xor8,
    // CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF): two bytes, low byte first.
    Crc16Modbus,
    // CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, not reflected): two bytes, high byte first.
    Crc16Ccitt,
};

[[nodiscard]] quint8 sum8(QByteArrayView bytes);
[[nodiscard]] quint8 xor8(QByteArrayView bytes);
[[nodiscard]] quint16 crc16Modbus(QByteArrayView bytes);
[[nodiscard]] quint16 crc16Ccitt(QByteArrayView bytes);

// The checksum's bytes over bytes, as they go on the line; empty for None.
[[nodiscard]] QByteArray of(Kind kind, QByteArrayView bytes);
// How many bytes the checksum takes on the line.
[[nodiscard]] int width(Kind kind);

// "sum8", "xor8", "crc16modbus", "crc16ccitt": the names written between braces.
[[nodiscard]] QString name(Kind kind);
// Any case; none for an unknown name.
[[nodiscard]] std::optional<Kind> fromName(QStringView name);

} // namespace Checksum
