#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// A one-shot timer that fires at a moment on the monotonic clock to the microsecond, where a
// QTimer counts whole milliseconds (and the GLib event loop rounds its waits to them): a timerfd
// that the thread's event loop watches. Lives in the thread that made it.
class DeadlineTimer : public QObject {
public:
    DeadlineTimer(std::function<void()> fired, QObject* parent);
    ~DeadlineTimer() override;

    // Now on the clock startAt counts on (CLOCK_MONOTONIC), in microseconds.
    [[nodiscard]] static qint64 nowUs();

    // Fires once at dueUs, or on the event loop's next pass when that has gone; replaces an
    // earlier start.
    void startAt(qint64 dueUs);
    void startIn(qint64 delayUs) { startAt(nowUs() + delayUs); }
    void stop();

private:
    void expired();

    std::function<void()> m_fired;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
