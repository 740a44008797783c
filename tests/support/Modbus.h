#pragma once

#include <QByteArray>

// Modbus RTU frames for exchanges through the relay: a read of holding registers and its answer.
namespace Modbus {

inline quint16 crc(const QByteArray& frame) {
    quint16 crc = 0xFFFF;
    for (const char c : frame) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

inline QByteArray withCrc(QByteArray frame) {
    const quint16 value = crc(frame);
    frame.append(static_cast<char>(value & 0xFF)).append(static_cast<char>(value >> 8));
    return frame;
}

// Unit 1, function 3, count registers from start.
inline QByteArray readHoldingRegisters(quint16 start, quint16 count) {
    const char body[] = {
        1, 3, char(start >> 8), char(start & 0xFF), char(count >> 8), char(count & 0xFF)};
    return withCrc(QByteArray(body, sizeof body));
}

// The answer with registers first, first + 1, ...
inline QByteArray registersAnswer(quint16 count, quint16 first) {
    QByteArray frame;
    frame.append(char(1)).append(char(3)).append(char(2 * count));
    for (quint16 i = 0; i < count; ++i)
        frame.append(char((first + i) >> 8)).append(char((first + i) & 0xFF));
    return withCrc(frame);
}

} // namespace Modbus
