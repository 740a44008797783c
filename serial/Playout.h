#pragma once

#include "serial/SerialLink.h"

#include <QtGlobal>

// When relayed bytes may go out of a port so that a frame that came back to back leaves back to
// back, though the host that reads them stalls now and then for a moment: the start of a burst
// waits just long enough that the outgoing line still has bytes to send through such a stall,
// and everything after it goes out at once. Times are microseconds on one monotonic clock.
class Playout {
public:
    // The longest stall of the reading host that a frame rides out unsplit: the hold plus the
    // one and a half characters of silence that a receiver allows inside a frame.
    static constexpr qint64 stallBudgetUs = 1500;

    // The outgoing line's rate and framing, which fix a character's time on it.
    void setLine(const LineSettings& line);

    // count bytes came to be relayed at nowUs: the moment they may go out, nowUs for at once.
    // Bytes that come while a start is held go out with it.
    [[nodiscard]] qint64 arrive(qint64 count, qint64 nowUs);
    // The held start went out.
    void released() { m_holdUntil = 0; }
    // A held start waits to go out, its moment come or not.
    [[nodiscard]] bool holding() const { return m_holdUntil != 0; }

    [[nodiscard]] qint64 holdUs() const { return m_holdUs; }

private:
    qint64 m_charNs = 0;
    qint64 m_holdUs = 0;
    qint64 m_gapUs = stallBudgetUs;
    // When the last bytes came, when the line will have sent everything it was given, and the
    // end of the hold under way (0 for none).
    qint64 m_lastUs = 0;
    qint64 m_busyUntilUs = 0;
    qint64 m_holdUntil = 0;
};
