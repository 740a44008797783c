#pragma once

#include "serial/Checksum.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Bytes written as text, for the answer rules and the send list. Two forms:
// - text: each character is its Latin-1 byte; "\xHH" is the byte HH (as the send string shows
//   bytes 0 and 255), "\\" a backslash, "\?" a question mark, "\{" a brace;
// - hex, after "hex:": pairs of hex digits, blanks between them optional ("hex: 01 03 00 0A").
// In both, "??" stands for any one byte, and the text may end in a checksum placeholder,
// "{sum8}", "{xor8}", "{crc16modbus}" or "{crc16ccitt}", computed over the bytes before it.
namespace ByteNotation {

// One byte value 0..255, or anyByte.
using Item = qint16;
constexpr Item anyByte = -1;

struct Parsed {
    QList<Item> items;
    Checksum::Kind checksum = Checksum::Kind::None;
    // Why the text is not in the notation; empty when it is.
    QString error;

    [[nodiscard]] bool ok() const { return error.isEmpty(); }
    [[nodiscard]] bool hasWildcard() const { return items.contains(anyByte); }
    // The bytes with their checksum appended; only for a text without "??".
    [[nodiscard]] QByteArray bytes() const;
};

[[nodiscard]] Parsed parse(const QString& text);

// The text form of bytes, which parse reads back to the same bytes: printable ASCII as it is,
// everything else as "\xHH".
[[nodiscard]] QString render(QByteArrayView bytes);

} // namespace ByteNotation
