/*
 * Turns the records of a MonitorLog into text lines with fixed columns. A row is located through
 * the log's own row numbering; a record's first row carries stamp, direction and length, and its
 * later rows leave those columns blank. Data follows as hex and characters, an event as its plain
 * text. Each call works from the log alone and keeps no state.
 */
#include "serial/MonitorText.h"

#include "serial/CodePage437.h"

#include <cstdio>
#include <ctime>

namespace MonitorText {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

QString seconds(qint64 us, bool sign) {
    // The sign is written apart from the number, because -500000 / 1000000 is 0 and would lose it;
    // this way the result is -0.500000.
    const char* prefix = sign ? (us < 0 ? "-" : "+") : (us < 0 ? "-" : "");
    const qint64 magnitude = us < 0 ? -us : us;
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%06lld", prefix, magnitude / 1000000,
                  magnitude % 1000000);
    return QString::fromLatin1(text).rightJustified(stampWidth);
}

QString localTime(qint64 wallUs) {
    const time_t secondsPart = static_cast<time_t>(wallUs / 1000000);
    tm local{};
    ::localtime_r(&secondsPart, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long long>(wallUs % 1000000));
    return QString::fromLatin1(text);
}

QString hex(const QByteArray& bytes) {
    // Filled with spaces first, so the loop writes just the digits and the separators are already
    // there. Two bytes take 3 * 2 - 1 = 5 characters; no bytes take 0 rather than -1.
    QString text(3 * bytes.size() - (bytes.isEmpty() ? 0 : 1), u' ');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto value = static_cast<unsigned char>(bytes[i]);
        text[3 * i] = QLatin1Char(kHexDigits[value >> 4]);
        text[3 * i + 1] = QLatin1Char(kHexDigits[value & 0xF]);
    }
    return text;
}

} // namespace

QString stamp(const MonitorLog& log, qsizetype index, StampForm form) {
    const Stamp own = log.record(index).stamp;
    switch (form) {
    case StampForm::LocalTime:
        return localTime(own.wallUs);
    case StampForm::SincePrevious:
        // Measured from the start of the previous record, not its end, and on monotonic stamps, so
        // a change of the wall clock does not disturb it. The first record has no predecessor and
        // shows +0.000000.
        return seconds(index == 0 ? 0 : own.monoUs - log.record(index - 1).stamp.monoUs, true);
    case StampForm::SinceStart:
        return seconds(own.monoUs - log.record(0).stamp.monoUs, false);
    }
    return {};
}

QString direction(const MonitorLog::Record& record) {
    const QString port = QStringLiteral("COM%1 ").arg(record.port);
    switch (record.kind) {
    case MonitorLog::Kind::Received:
        return port + QStringLiteral("in");
    case MonitorLog::Kind::Sent:
        if (record.origin == MonitorLog::Origin::Answer)
            return port + QStringLiteral("out answer");
        return port + (record.origin == MonitorLog::Origin::Relay ? QStringLiteral("out relay")
                                                                  : QStringLiteral("out send"));
    case MonitorLog::Kind::Opened:
        return port + QStringLiteral("opened");
    case MonitorLog::Kind::Closed:
        return port + QStringLiteral("closed");
    case MonitorLog::Kind::DeviceGone:
        return port + QStringLiteral("gone");
    case MonitorLog::Kind::ModemLines:
        return port + QStringLiteral("lines");
    case MonitorLog::Kind::Break:
        return port + QStringLiteral("break");
    case MonitorLog::Kind::LineError:
        return port + QStringLiteral("error");
    }
    return port;
}

QString row(const MonitorLog& log, qint64 row, StampForm form) {
    const auto [index, within] = log.rowPlace(row);
    // The log gives a negative index when it is empty; otherwise it clamps the row number into its
    // range.
    if (index < 0)
        return {};
    const MonitorLog::Record record = log.record(index);
    QString text;
    text.reserve(textColumn + MonitorLog::bytesPerRow);
    if (within == 0) {
        text += stamp(log, index, form);
        text += QStringLiteral("  ");
        text += direction(record).leftJustified(directionWidth);
        text += record.isData() ? QString::number(record.length).rightJustified(lengthWidth)
                                : QString(lengthWidth, u' ');
        text += QStringLiteral("  ");
    } else {
        text = QString(hexColumn, u' ');
    }
    if (!record.isData())
        return text + QString::fromUtf8(log.bytes(record));
    // The last row asks for 16 bytes too and gets what is left: 4 for the second row of a 20-byte
    // record. Padding the hex then keeps the characters in their column.
    const QByteArray bytes =
        log.bytes(record, within * MonitorLog::bytesPerRow, MonitorLog::bytesPerRow);
    text += hex(bytes).leftJustified(textColumn - hexColumn);
    text += CodePage437::glyphs(bytes);
    return text;
}

QString record(const MonitorLog& log, qsizetype index, StampForm form) {
    const qint64 first = log.firstRow(index);
    // For the last record this is the log's total row count, so a record that is still open is
    // printed as far as it has grown.
    const qint64 end = log.firstRow(index + 1);
    QString text;
    for (qint64 r = first; r < end; ++r)
        text += row(log, r, form) + u'\n';
    return text;
}

} // namespace MonitorText
