#pragma once

#include "serial/MonitorLog.h"

#include <QString>

// The line monitor's text, one line per row, in fixed columns: the stamp, the direction, the
// length, the bytes in hex and their code page 437 glyphs. The window paints these lines and
// the text capture writes them, so the two never differ.
namespace MonitorText {

enum class StampForm {
    // The local time of day to the microsecond.
    LocalTime,
    // Seconds since the previous record: the form for reading response times.
    SincePrevious,
    // Seconds since the monitor's first record.
    SinceStart,
};

constexpr int stampWidth = 15;
constexpr int directionWidth = 14;
constexpr int lengthWidth = 7;
// Where the hex column and the text column begin.
constexpr int hexColumn = stampWidth + 2 + directionWidth + lengthWidth + 2;
constexpr int textColumn = hexColumn + 3 * MonitorLog::bytesPerRow - 1 + 2;

[[nodiscard]] QString stamp(const MonitorLog& log, qsizetype index, StampForm form);
// "COM1 in", "COM2 out relay", "COM1 out send", "COM1 opened", ...
[[nodiscard]] QString direction(const MonitorLog::Record& record);
// One row, without a line end.
[[nodiscard]] QString row(const MonitorLog& log, qint64 row, StampForm form);
// All rows of a record, each ended by a line feed.
[[nodiscard]] QString record(const MonitorLog& log, qsizetype index, StampForm form);

} // namespace MonitorText
