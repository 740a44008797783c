#pragma once

#include "support/PtyPair.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

#include <poll.h>
#include <unistd.h>

// A device at the far end of a pty: writes its bytes as fast as the line takes them while
// reading whatever arrives, in a thread of its own. The destructor stops and joins it, so a
// failing check never leaves it running.
class FarEnd {
public:
    // Ends by itself once everything is sent and toReceive bytes came; with toReceive < 0 it
    // reads until stopped.
    FarEnd(PtyPair& pty, QByteArray toSend, qsizetype toReceive = -1)
        : m_pty(pty), m_toSend(std::move(toSend)), m_toReceive(toReceive) {
        m_thread = std::thread([this] { run(); });
    }
    ~FarEnd() { stop(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Stops writing and returns how many bytes were written in all.
    qsizetype holdWriting() {
        m_holdWriting = true;
        QElapsedTimer clock;
        clock.start();
        while (!m_writingHeld && !m_done && clock.elapsed() < 10000)
            QThread::msleep(1);
        return m_sent;
    }
    // Waits until the far end ended by itself; false if it did not within timeoutMs.
    bool waitDone(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!m_done && clock.elapsed() < timeoutMs)
            QThread::msleep(5);
        return m_done;
    }

    [[nodiscard]] QByteArray received() const {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    [[nodiscard]] qsizetype sent() const { return m_sent; }
    [[nodiscard]] bool done() const { return m_done; }

private:
    [[nodiscard]] qsizetype receivedSize() const {
        QMutexLocker lock(&m_mutex);
        return m_received.size();
    }

    void run() {
        char buffer[65536];
        QElapsedTimer clock;
        clock.start();
        while (!m_stop && clock.elapsed() < 120000) {
            const bool writing = !m_holdWriting && m_sent < m_toSend.size();
            m_writingHeld = m_holdWriting.load();
            if (!writing && m_toReceive >= 0 && receivedSize() >= m_toReceive)
                break;
            pollfd p{m_pty.master(), short(POLLIN | (writing ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
                if (n > 0) {
                    QMutexLocker lock(&m_mutex);
                    m_received.append(buffer, n);
                }
            }
            if ((p.revents & POLLOUT) && writing) {
                const qsizetype sent = m_sent;
                const ssize_t n = ::write(m_pty.master(), m_toSend.constData() + sent,
                                          std::min<qsizetype>(4096, m_toSend.size() - sent));
                if (n > 0)
                    m_sent = sent + n;
            }
        }
        m_done = true;
    }

    PtyPair& m_pty;
    const QByteArray m_toSend;
    const qsizetype m_toReceive;
    mutable QMutex m_mutex;
    QByteArray m_received;
    std::atomic<qsizetype> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holdWriting{false};
    std::atomic<bool> m_writingHeld{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Numbered text records, "R00000000\n" on: none holds XON or XOFF, and a gap or a repeat
// shows in the numbers.
inline QByteArray numberedRecords(int count, char tag = 'R') {
    QByteArray records;
    records.reserve(qsizetype(count) * 10);
    for (int i = 0; i < count; ++i)
        records.append(tag).append(QByteArray::number(i).rightJustified(8, '0')).append('\n');
    return records;
}
