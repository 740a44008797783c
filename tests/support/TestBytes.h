#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <ctime>

// Test data and measures that the serial tests share.

// The 256 byte values, 0 first.
inline QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

// The same bytes for the same seed, every one of them set.
inline QByteArray randomBytes(qsizetype count, quint32 seed) {
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    for (qsizetype i = count / 4 * 4; i < count; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// The CPU time the process has used, to tell an idle wait from a spinning one.
inline double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Resident memory of this process in bytes.
inline qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}
