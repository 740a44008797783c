#pragma once

#include "serial/MonitorLog.h"

#include <QByteArray>
#include <QString>

#include <map>

// The blocks of a pcapng file of the line monitor: one section, one interface per port (link
// type 250, an RTAC serial header before each payload, so that readers that know it can hand
// the payload on to a protocol such as Modbus RTU), one packet per record. Builds bytes only;
// whoever writes them decides where they go.
class PcapngWriter {
public:
    static constexpr quint16 linkTypeRtacSerial = 250;
    // Event types of the RTAC serial header.
    enum class Event : quint8 {
        StatusChange = 0x00,
        TxStart = 0x01,
        RxStart = 0x02,
        FramingError = 0x07,
        ParityError = 0x08,
        Break = 0x09,
    };
    static constexpr int rtacHeaderSize = 12;

    // The section header block.
    [[nodiscard]] QByteArray begin() const;
    // The packet of a record, preceded by its port's interface description the first time the
    // port appears.
    [[nodiscard]] QByteArray record(const MonitorLog& log, qsizetype index);

    // The 12-byte header: the stamp's seconds and microseconds, the event and the control
    // lines (CTS 0x01, DCD 0x02, DSR 0x04, RTS 0x08, DTR 0x10, RI 0x20), big-endian.
    [[nodiscard]] static QByteArray rtacHeader(const Stamp& stamp, Event event, quint8 lines);

private:
    std::map<int, quint32> m_interfaces;
};
