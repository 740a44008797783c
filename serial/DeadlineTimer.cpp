#include "serial/DeadlineTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

DeadlineTimer::DeadlineTimer(std::function<void()> fired, QObject* parent)
    : QObject(parent), m_fired(std::move(fired)) {
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Only a process out of file descriptors gets here, and it cannot run its ports either.
    if (m_fd < 0)
        qFatal("quillon: no timer for a repeat or file send: %s", std::strerror(errno));
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { expired(); });
}

DeadlineTimer::~DeadlineTimer() {
    delete m_notifier;
    ::close(m_fd);
}

qint64 DeadlineTimer::nowUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void DeadlineTimer::startAt(qint64 dueUs) {
    // A zero time would disarm the timer: a moment that has gone is the earliest one instead.
    const qint64 due = std::max<qint64>(dueUs, 1);
    itimerspec when{};
    when.it_value.tv_sec = time_t(due / 1000000);
    when.it_value.tv_nsec = long(due % 1000000) * 1000;
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void DeadlineTimer::stop() {
    // Setting the timer also clears an expiry not yet read.
    const itimerspec never{};
    ::timerfd_settime(m_fd, 0, &never, nullptr);
}

void DeadlineTimer::expired() {
    std::uint64_t expirations = 0;
    // Disarmed or restarted since the wake-up: nothing is due.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    m_fired();
}
