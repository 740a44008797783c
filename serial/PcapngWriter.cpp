/*
 * Turns line monitor records into the bytes of a pcapng capture. begin() gives the section header
 * and has to come first in the output; the results of record() follow in the order of the calls.
 * The one state kept between calls is the table of interface numbers, so one writer has to serve a
 * whole section. Fields are gathered in a body, and block() frames it with its type and lengths.
 * The block fields are little-endian, the RTAC header inside the payload is big-endian.
 */
#include "serial/PcapngWriter.h"

#include <QtEndian>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescription = 0x00000001;
constexpr quint32 kEnhancedPacket = 0x00000006;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;

constexpr quint16 kOptEnd = 0;
constexpr quint16 kOptComment = 1;
constexpr quint16 kShbUserApplication = 4;
constexpr quint16 kIfName = 2;
constexpr quint16 kIfDescription = 3;
constexpr quint16 kIfTsResolution = 9;
constexpr quint16 kEpbFlags = 2;
constexpr quint32 kInbound = 1;
constexpr quint32 kOutbound = 2;

void put32(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}
void put16(QByteArray& out, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
}
// Aligns by the whole buffer's size, so the buffer must itself begin on a four-byte boundary. A
// body does: block() puts eight bytes ahead of it.
void pad(QByteArray& out) {
    while (out.size() % 4 != 0)
        out.append('\0');
}
void option(QByteArray& out, quint16 code, QByteArrayView value) {
    put16(out, code);
    // The length leaves out the padding: a value of 5 bytes is stored as 5 and takes 8.
    put16(out, static_cast<quint16>(value.size()));
    out.append(value.data(), value.size());
    pad(out);
}
void endOptions(QByteArray& out) {
    put16(out, kOptEnd);
    put16(out, 0);
}

// A block: type, total length, body, total length again.
QByteArray block(quint32 type, const QByteArray& body) {
    QByteArray out;
    // The 12 are the type and the two copies of the length, four bytes each; the body must already
    // be padded.
    const auto total = static_cast<quint32>(12 + body.size());
    out.reserve(total);
    put32(out, type);
    put32(out, total);
    out.append(body);
    put32(out, total);
    return out;
}

PcapngWriter::Event eventOf(MonitorLog::Kind kind) {
    switch (kind) {
    case MonitorLog::Kind::Received:
        return PcapngWriter::Event::RxStart;
    case MonitorLog::Kind::Sent:
        return PcapngWriter::Event::TxStart;
    case MonitorLog::Kind::Break:
        return PcapngWriter::Event::Break;
    default:
        return PcapngWriter::Event::StatusChange;
    }
}

} // namespace

QByteArray PcapngWriter::begin() const {
    QByteArray body;
    put32(body, kByteOrderMagic);
    put16(body, 1);
    put16(body, 0);
    // The section's length is not known while it is written.
    put32(body, 0xFFFFFFFF);
    put32(body, 0xFFFFFFFF);
    option(body, kShbUserApplication, "Quillon 1.0.0");
    endOptions(body);
    return block(kSectionHeader, body);
}

QByteArray PcapngWriter::record(const MonitorLog& log, qsizetype index) {
    const MonitorLog::Record record = log.record(index);
    QByteArray out;
    // The size is taken before the insertion, so ports get 0, 1, 2 in order of appearance, which
    // is how readers number the interface blocks.
    auto [place, added] = m_interfaces.try_emplace(record.port, quint32(m_interfaces.size()));
    if (added) {
        QByteArray body;
        put16(body, linkTypeRtacSerial);
        put16(body, 0);
        put32(body, 0);
        const QString device = log.portDevice(record.port);
        QString name = QStringLiteral("COM%1").arg(record.port);
        if (!device.isEmpty())
            name += u' ' + device;
        option(body, kIfName, name.toUtf8());
        option(body, kIfDescription,
               QStringLiteral("Quillon serial port COM%1").arg(record.port).toUtf8());
        // Microseconds, the format's default, said all the same for readers that ask.
        option(body, kIfTsResolution, QByteArray(1, '\x06'));
        endOptions(body);
        out += block(kInterfaceDescription, body);
    }

    QByteArray data = rtacHeader(record.stamp, eventOf(record.kind), 0);
    QString comment;
    if (record.isData()) {
        data += log.bytes(record);
        if (record.kind == MonitorLog::Kind::Sent)
            comment = record.origin == MonitorLog::Origin::Relay    ? QStringLiteral("relay")
                      : record.origin == MonitorLog::Origin::Answer ? QStringLiteral("answer")
                                                                    : QStringLiteral("send");
    } else {
        // A record without line data keeps its text in the comment, and its payload is the 12-byte
        // header alone.
        comment = QString::fromUtf8(log.bytes(record));
    }

    QByteArray body;
    body.reserve(data.size() + 64);
    put32(body, place->second);
    const auto us = static_cast<quint64>(record.stamp.wallUs);
    // The high word goes first, though each word is little-endian: 5000000000 us is written as 1,
    // then 705032704.
    put32(body, static_cast<quint32>(us >> 32));
    put32(body, static_cast<quint32>(us & 0xFFFFFFFF));
    // Captured and original length are equal, as nothing is cut. Both count the RTAC header but no
    // padding: 5 line bytes give 17, and three zeros follow.
    put32(body, static_cast<quint32>(data.size()));
    put32(body, static_cast<quint32>(data.size()));
    body.append(data);
    pad(body);
    if (record.isData()) {
        QByteArray flags;
        put32(flags, record.kind == MonitorLog::Kind::Received ? kInbound : kOutbound);
        option(body, kEpbFlags, flags);
    }
    if (!comment.isEmpty())
        option(body, kOptComment, comment.toUtf8());
    endOptions(body);
    out += block(kEnhancedPacket, body);
    return out;
}

QByteArray PcapngWriter::rtacHeader(const Stamp& stamp, Event event, quint8 lines) {
    QByteArray header(rtacHeaderSize, '\0');
    qToBigEndian(static_cast<quint32>(stamp.wallUs / 1000000), header.data());
    qToBigEndian(static_cast<quint32>(stamp.wallUs % 1000000), header.data() + 4);
    header[8] = static_cast<char>(event);
    header[9] = static_cast<char>(lines);
    return header;
}
