/*
 * Searches a receive log by testing the pattern's first byte at each candidate start and comparing
 * the rest only where that hits. An empty pattern finds nothing in either direction.
 */
#include "serial/LogSearch.h"

#include <algorithm>

namespace LogSearch {

namespace {

// Starts at 1 because both callers have tested byte 0. They also keep the whole run inside the
// log, which is not checked here.
bool matchesAt(const ReceiveLog& log, const Pattern& pattern, qsizetype start) {
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        if (!pattern[i].test(static_cast<unsigned char>(log.at(start + qsizetype(i)))))
            return false;
    }
    return true;
}

} // namespace

Pattern exactly(QByteArrayView bytes) {
    Pattern pattern(static_cast<std::size_t>(bytes.size()));
    for (qsizetype i = 0; i < bytes.size(); ++i)
        pattern[static_cast<std::size_t>(i)].set(static_cast<unsigned char>(bytes[i]));
    return pattern;
}

qsizetype forward(const ReceiveLog& log, const Pattern& pattern, qsizetype from) {
    const auto length = static_cast<qsizetype>(pattern.size());
    if (length == 0)
        return -1;
    // The last start that fits: 7 for ten bytes and a pattern of three. It is negative when the
    // log is too short, and the loop never runs.
    const qsizetype last = log.size() - length;
    // The first byte is tested a storage block at a time; only its hits are looked at further.
    for (qsizetype start = std::max<qsizetype>(0, from); start <= last;) {
        const QByteArrayView piece = log.segment(start);
        const qsizetype end = std::min(piece.size(), last - start + 1);
        for (qsizetype i = 0; i < end; ++i) {
            if (pattern[0].test(static_cast<unsigned char>(piece[i])) &&
                matchesAt(log, pattern, start + i))
                return start + i;
        }
        start += end;
    }
    return -1;
}

qsizetype backward(const ReceiveLog& log, const Pattern& pattern, qsizetype before) {
    const auto length = static_cast<qsizetype>(pattern.size());
    if (length == 0)
        return -1;
    // A hit at before itself is excluded, so passing the last hit's start finds the previous one,
    // even an overlapping one.
    for (qsizetype start = std::min(before - 1, log.size() - length); start >= 0; --start) {
        if (pattern[0].test(static_cast<unsigned char>(log.at(start))) &&
            matchesAt(log, pattern, start))
            return start;
    }
    return -1;
}

} // namespace LogSearch
