/*
 * Separates received tty bytes into data and line events, finds what changed between two looks at
 * the modem lines and driver counters, and counts and words the events. Both classes carry state
 * from call to call: the decoder needs the reads in the order they came, and LineWatch needs start
 * before the first look, as its baseline. Bytes marked by the tty and errors counted by the driver
 * get different event kinds, so LineCounts keeps them apart.
 */
#include "serial/LineState.h"

#include <cstring>
#include <utility>

// Walks the bytes with a three-state machine that outlives the call. For example 41 FF 00 00 42
// gives the data 41 42 and a Break at offset 1, while 41 FF FF gives 41 FF and no event.
ParmrkDecoder::Decoded ParmrkDecoder::decode(const QByteArray& bytes) {
    Decoded out;
    const char* const begin = bytes.constData();
    const qsizetype size = bytes.size();
    // Allowed only in the Data state: after a split mark, the first byte here belongs to that mark
    // even if no 0xFF follows.
    if (m_state == State::Data && !std::memchr(begin, 0xFF, size_t(size))) {
        out.data = bytes;
        return out;
    }
    out.data.reserve(size);
    for (qsizetype i = 0; i < size;) {
        if (m_state == State::Data) {
            // Runs between marks are copied whole, so that a flood costs no call per byte.
            const void* mark = std::memchr(begin + i, 0xFF, size_t(size - i));
            const qsizetype end = mark ? static_cast<const char*>(mark) - begin : size;
            out.data.append(begin + i, end - i);
            i = end;
            // Steps over the 0xFF itself. If it was the last byte, the loop ends in Mark and the
            // next call goes on from there.
            if (i < size) {
                m_state = State::Mark;
                ++i;
            }
            continue;
        }
        const char c = begin[i++];
        const auto byte = static_cast<quint8>(c);
        if (m_state == State::Mark) {
            if (byte == 0xFF) {
                out.data.append(c);
                m_state = State::Data;
            } else if (byte == 0x00) {
                m_state = State::MarkZero;
            } else {
                // No tty sends this; the bytes are kept as they came rather than lost.
                out.data.append('\xFF');
                out.data.append(c);
                m_state = State::Data;
            }
            continue;
        }
        // The offset is taken before the byte is appended, so an error event sits just in front of
        // its byte. A BREAK adds nothing to the data.
        if (byte == 0x00) {
            out.events.push_back({out.data.size(), LineEvent{LineEventKind::Break, 1, {}}});
        } else {
            out.events.push_back(
                {out.data.size(), LineEvent{LineEventKind::ParityOrFraming, 1, byte}});
            // The byte came with a bad parity or stop bit, but it is what the line carried.
            out.data.append(c);
        }
        m_state = State::Data;
    }
    return out;
}

// The exchange also leaves the decoder ready for a new stream. The lengths are given because a
// zero byte would end the second literal early.
QByteArray ParmrkDecoder::flush() {
    const State state = std::exchange(m_state, State::Data);
    if (state == State::Mark)
        return QByteArray("\xFF", 1);
    if (state == State::MarkZero)
        return QByteArray("\xFF\x00", 2);
    return {};
}

void LineWatch::start(const ModemLines& lines, const std::optional<LineCounters>& counters) {
    m_lines = lines;
    m_counters = counters;
}

// Compares with the previous look and then becomes the new baseline, so each change is reported
// once. Without counters on both sides only the lines are compared.
LineWatch::Changes LineWatch::look(const ModemLines& lines,
                                   const std::optional<LineCounters>& counters) {
    Changes changes;
    if (counters && m_counters) {
        const LineCounters& was = *m_counters;
        // A ring that came and went between two looks shows only in its counter.
        if (counters->ring > was.ring && !m_lines.ri && !lines.ri) {
            // If the ring count goes from 4 to 5 with RI dark in both looks, this lit state goes
            // out first, and the test further down adds the present one even though it equals
            // m_lines.
            ModemLines rang = lines;
            rang.ri = true;
            changes.lines.push_back(rang);
        }
        // A total that stood still or fell reports nothing.
        const auto add = [&](LineEventKind kind, qint64 count) {
            if (count > 0)
                changes.events.push_back(LineEvent{kind, count, {}});
        };
        add(LineEventKind::Framing, counters->frame - was.frame);
        add(LineEventKind::Parity, counters->parity - was.parity);
        add(LineEventKind::Overrun,
            (counters->overrun - was.overrun) + (counters->bufferOverrun - was.bufferOverrun));
    }
    if (lines != m_lines || !changes.lines.empty())
        changes.lines.push_back(lines);
    m_lines = lines;
    // A look without counters keeps the old totals, so the next look that has them covers the
    // whole gap.
    if (counters)
        m_counters = counters;
    return changes;
}

// Adds event.count, not 1, because an event from the counters may stand for several errors. Rings
// have no event kind and are not counted here.
void LineCounts::add(const LineEvent& event) {
    switch (event.kind) {
    case LineEventKind::Break:
        breaks += event.count;
        break;
    case LineEventKind::Framing:
        framing += event.count;
        break;
    case LineEventKind::Parity:
        parity += event.count;
        break;
    case LineEventKind::Overrun:
        overrun += event.count;
        break;
    case LineEventKind::ParityOrFraming:
        marked += event.count;
        break;
    }
}

QString describeLineEvent(const LineEvent& event) {
    QString text;
    switch (event.kind) {
    case LineEventKind::Break:
        text = QStringLiteral("BREAK received");
        break;
    case LineEventKind::Framing:
        text = QStringLiteral("framing error");
        break;
    case LineEventKind::Parity:
        text = QStringLiteral("parity error");
        break;
    case LineEventKind::Overrun:
        text = QStringLiteral("overrun error");
        break;
    case LineEventKind::ParityOrFraming:
        text = QStringLiteral("parity or framing error");
        break;
    }
    // Two hex digits in capitals, so byte 0x0A reads "parity or framing error on byte 0A". A count
    // is added only when it is not 1.
    if (event.byte)
        text += QStringLiteral(" on byte %1")
                    .arg(QString::number(*event.byte, 16).toUpper().rightJustified(2, u'0'));
    if (event.count != 1)
        text += QStringLiteral(" (%1)").arg(event.count);
    return text;
}

QString describeModemLines(const ModemLines& lines) {
    return QStringLiteral("CTS %1 DSR %2 DCD %3 RI %4 DTR %5 RTS %6")
        .arg(int(lines.cts))
        .arg(int(lines.dsr))
        .arg(int(lines.dcd))
        .arg(int(lines.ri))
        .arg(int(lines.dtr))
        .arg(int(lines.rts));
}
