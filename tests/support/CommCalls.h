#pragma once

#include "serial/MSComm.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <functional>

// The reason of the CommError that call throws, or empty when it throws none.
inline QString reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CommError& error) {
        return error.reason().isEmpty() ? QStringLiteral("(empty reason)") : error.reason();
    }
    return {};
}

// Takes Input until count bytes came or timeoutMs passed, holding the thread holdMs between
// reads as the user-interface thread is held by the LED flashes.
inline QByteArray inputUntil(MSComm& comm, qsizetype count, int timeoutMs = 10000, int holdMs = 1) {
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        got += comm.Input();
        QThread::msleep(holdMs);
    }
    return got;
}
