#pragma once

#include "serial/SerialLink.h"
#include "serial/Stamp.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

// Undoes the tty's marking of what it received with PARMRK and INPCK set: a byte 0xFF comes
// doubled, a byte with a parity or framing error as 0xFF 0x00 and the byte, a BREAK as 0xFF
// 0x00 0x00. A mark may be split over reads, so the decoder keeps what a read ended inside.
class ParmrkDecoder {
public:
    // A line event and where it fell: after `offset` bytes of the data of the same call.
    struct Placed {
        qsizetype offset = 0;
        LineEvent event;
    };
    struct Decoded {
        QByteArray data;
        std::vector<Placed> events;
    };

    // A read without a mark comes back shared, not copied.
    [[nodiscard]] Decoded decode(const QByteArray& bytes);
    // The start of a mark that a read ended inside, which no more bytes will complete (the
    // port closes): the bytes as they came.
    [[nodiscard]] QByteArray flush();
    void reset() { m_state = State::Data; }

private:
    enum class State { Data, Mark, MarkZero };
    State m_state = State::Data;
};

// The driver's own counts of what happened on the line (TIOCGICOUNT), as totals since it
// loaded.
struct LineCounters {
    qint64 ring = 0;
    qint64 frame = 0;
    qint64 parity = 0;
    qint64 overrun = 0;
    qint64 bufferOverrun = 0;

    friend bool operator==(const LineCounters&, const LineCounters&) = default;
};

// Turns what a look at the driver found (its modem lines and its counters) into the changes
// since the look before: the lines when they changed, and the errors the counters added. Breaks
// and marked bytes come in the received bytes, so the counters add only what the marks cannot
// tell: which kind an error was, and overruns, which leave no mark.
class LineWatch {
public:
    struct Changes {
        // Each state of the lines to report, in order: a ring shorter than the time between two
        // looks is reported lit and then as the lines are now.
        std::vector<ModemLines> lines;
        std::vector<LineEvent> events;
    };

    // The first look after the open: reported as it is, with nothing counted.
    void start(const ModemLines& lines, const std::optional<LineCounters>& counters);
    [[nodiscard]] Changes look(const ModemLines& lines,
                               const std::optional<LineCounters>& counters);
    [[nodiscard]] const ModemLines& lines() const { return m_lines; }

private:
    ModemLines m_lines;
    std::optional<LineCounters> m_counters;
};

// What a port's lines did, stamped as its I/O thread saw it: new modem lines or a line event.
struct LineNews {
    Stamp stamp;
    std::optional<ModemLines> lines;
    std::optional<LineEvent> event;
};

// A port's line events since its counts were last cleared. Marked counts bytes the tty marked
// with a parity or framing error; framing and parity count what the driver's counters or a
// network server told apart.
struct LineCounts {
    qint64 breaks = 0;
    qint64 framing = 0;
    qint64 parity = 0;
    qint64 overrun = 0;
    qint64 marked = 0;
    // Rings seen (RI rising), so that a ring shorter than a look at the window is still shown.
    qint64 rings = 0;

    void add(const LineEvent& event);
    friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

// How a line event reads in the monitor: "BREAK received", "parity error (2)".
[[nodiscard]] QString describeLineEvent(const LineEvent& event);
// How modem lines read in the monitor: "CTS 1 DSR 1 DCD 0 RI 0 DTR 1 RTS 1".
[[nodiscard]] QString describeModemLines(const ModemLines& lines);
