#include "serial/Playout.h"

#include <algorithm>

void Playout::setLine(const LineSettings& line) {
    const int stopBits = line.stopBits == StopBits::One ? 1 : 2;
    const int bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + stopBits;
    m_charNs = line.baud > 0 ? qint64(bits) * 1000000000 / line.baud : 0;
    // At low rates the silence a receiver allows already outlasts a stall: nothing is held.
    m_holdUs = std::max<qint64>(0, stallBudgetUs - 3 * m_charNs / 2000);
    // A source quiet for longer than a stall this host rides out, or than three and a half
    // characters, sent a new frame; a shorter quiet may be this host's own stall, which a hold
    // would only widen.
    m_gapUs = std::max<qint64>(stallBudgetUs, 7 * m_charNs / 2000);
}

qint64 Playout::arrive(qint64 count, qint64 nowUs) {
    const qint64 sendingUs = count * m_charNs / 1000;
    // The source's own silence before these bytes: the time since the last ones, less what the
    // line took to carry these, so that bytes piled up behind a stall of this host's do not
    // look like a new frame.
    const qint64 quietUs = nowUs - m_lastUs - sendingUs;
    m_lastUs = nowUs;
    qint64 due = nowUs;
    if (m_holdUntil > nowUs)
        due = m_holdUntil;
    else if (m_holdUs > 0 && quietUs > m_gapUs && m_busyUntilUs <= nowUs)
        due = m_holdUntil = nowUs + m_holdUs;
    m_busyUntilUs = std::max(m_busyUntilUs, due) + sendingUs;
    return due;
}
