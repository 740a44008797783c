#pragma once

#include "tests/support/PtyPair.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

// A device on a line that runs at a baud rate, at the far end of a pseudo-terminal whose slave
// the program under test opens. It sends as a UART does: a queued byte leaves one character
// time (10 bits) after the one before it, back to back, and the first after a pause at once.
// What the program writes to it is taken as a UART sending it would put it on the line: byte i
// arrives at max(when the program wrote it, arrival of byte i-1 + one character time), so the
// silences between arrivals are those a device on a real line would see.
class PacedDevice {
public:
    explicit PacedDevice(int baud) : m_characterNs(10'000'000'000LL / baud) {
        if (!m_pty.isValid())
            return;
        m_sender = std::thread([this] { sendLoop(); });
        m_receiver = std::thread([this] { receiveLoop(); });
        realTime(m_sender);
        realTime(m_receiver);
    }
    ~PacedDevice() {
        m_stop = true;
        if (m_sender.joinable())
            m_sender.join();
        if (m_receiver.joinable())
            m_receiver.join();
    }
    PacedDevice(const PacedDevice&) = delete;
    PacedDevice& operator=(const PacedDevice&) = delete;

    [[nodiscard]] bool isValid() const { return m_pty.isValid(); }
    [[nodiscard]] QString slavePath() const { return m_pty.slavePath(); }
    [[nodiscard]] qint64 characterNs() const { return m_characterNs; }

    // Queues bytes to go out at the baud rate behind what is queued.
    void send(const QByteArray& bytes) {
        std::lock_guard lock(m_mutex);
        m_toSend.insert(m_toSend.end(), bytes.begin(), bytes.end());
    }
    [[nodiscard]] bool sendingDone() {
        std::lock_guard lock(m_mutex);
        return m_toSend.empty();
    }

    // What arrived, and when each byte did on the line (CLOCK_MONOTONIC, nanoseconds).
    [[nodiscard]] QByteArray received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    [[nodiscard]] std::vector<qint64> arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

    // The silences inside each frame of frameSize bytes that arrived, in character times: how
    // many frames had one over 1.5 (a strict Modbus RTU receiver drops them) and over 3.5 (the
    // frame ends there and comes apart), and the largest.
    struct Silences {
        int frames = 0;
        int split = 0;
        int broken = 0;
        double largest = 0;
    };
    [[nodiscard]] Silences silences(qsizetype frameSize) {
        const std::vector<qint64> times = arrivals();
        Silences result;
        for (std::size_t start = 0; start + frameSize <= times.size(); start += frameSize) {
            double most = 0;
            for (std::size_t i = start + 1; i < start + frameSize; ++i)
                most = std::max(most, double(times[i] - times[i - 1] - m_characterNs) /
                                          double(m_characterNs));
            ++result.frames;
            result.split += most > 1.5;
            result.broken += most > 3.5;
            result.largest = std::max(result.largest, most);
        }
        return result;
    }

    // Where it may, the thread runs ahead of everything else, so that the line's own timing is
    // the machine's least jitter (a UART's is none).
    static void realTime(std::thread& thread) {
        sched_param param{};
        param.sched_priority = 10;
        (void)::pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
    }

private:
    static qint64 now() {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    static void sleepUntil(qint64 ns) {
        const timespec t{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
        }
    }

    void sendLoop() {
        // When the byte now on the line has gone out; a byte after a pause starts at once.
        qint64 lineFreeAt = 0;
        while (!m_stop) {
            std::optional<char> next;
            {
                std::lock_guard lock(m_mutex);
                if (!m_toSend.empty()) {
                    next = m_toSend.front();
                    m_toSend.pop_front();
                }
            }
            if (!next) {
                ::usleep(100);
                continue;
            }
            const qint64 due = std::max(now(), lineFreeAt);
            sleepUntil(due);
            while (::write(m_pty.master(), &*next, 1) != 1 && !m_stop)
                ::usleep(50);
            lineFreeAt = due + m_characterNs;
        }
    }

    void receiveLoop() {
        char buffer[4096];
        while (!m_stop) {
            pollfd p{m_pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const qint64 wrote = now();
            std::lock_guard lock(m_mutex);
            for (ssize_t i = 0; i < n; ++i) {
                const qint64 previous = m_arrivals.empty() ? 0 : m_arrivals.back();
                m_arrivals.push_back(std::max(wrote, previous + m_characterNs));
                m_received.append(buffer[i]);
            }
        }
    }

    const qint64 m_characterNs;
    PtyPair m_pty;
    std::mutex m_mutex;
    std::deque<char> m_toSend;
    QByteArray m_received;
    std::vector<qint64> m_arrivals;
    std::atomic<bool> m_stop{false};
    std::thread m_sender;
    std::thread m_receiver;
};
