/*
 * Runs repeated and file sends in steps driven by timers. Starting a job registers a Running entry
 * and calls its first tick directly; a tick writes through m_write, publishes progress in the
 * shared SendJob and re-arms the timer. Repeats and files without delays also ask m_queued how
 * much output waits and hold off while it is too much. Each job ends through finish, which
 * destroys its entry, so nothing may touch the entry afterwards. SendEntry::check stands apart and
 * gives the first reason a send list entry cannot be used.
 */
#include "serial/SendJobs.h"

#include "serial/ByteNotation.h"
#include "serial/DeadlineTimer.h"

#include <algorithm>

// Held by unique_ptr, so the address the timer's callback captures stays valid when m_running
// grows or loses other entries.
struct SendJobs::Running {
    std::shared_ptr<SendJob> job;
    QByteArray bytes;
    bool isFile = false;
    // Repeats: the period, and when the first went, on this clock.
    qint64 periodUs = 0;
    qint64 startUs = 0;
    // Files: the next byte to hand over, and the pacing.
    qsizetype position = 0;
    int byteDelayMs = 0;
    int lineDelayMs = 0;
    DeadlineTimer* timer = nullptr;
};

namespace {

qint64 nowUs() {
    return DeadlineTimer::nowUs();
}

constexpr qint64 MsUs = 1000;

// Where the line ends after position: one past its LF, or past a CR not followed by LF; -1 if
// no line end follows.
qsizetype lineEnd(const QByteArray& bytes, qsizetype position) {
    // In "a\r\nb" the CR is passed over and the result is 3, one past the LF. A CR as the very
    // last byte counts as a line end.
    for (qsizetype i = position; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\n')
            return i + 1;
        if (bytes.at(i) == '\r' && (i + 1 >= bytes.size() || bytes.at(i + 1) != '\n'))
            return i + 1;
    }
    return -1;
}

} // namespace

SendJobs::SendJobs(Write write, Queued queued, QObject* parent)
    : QObject(parent), m_write(std::move(write)), m_queued(std::move(queued)) {}

SendJobs::~SendJobs() {
    stopAll();
}

void SendJobs::repeat(std::shared_ptr<SendJob> job, QByteArray bytes, int periodMs, qint64 count) {
    auto running = std::make_unique<Running>();
    running->job = std::move(job);
    running->job->total = count;
    running->bytes = std::move(bytes);
    // A period of 0 or less becomes 1 ms, so the timer cannot be re-armed for the same instant
    // over and over.
    running->periodUs = qint64(std::max(1, periodMs)) * 1000;
    running->startUs = nowUs();
    Running* raw = running.get();
    running->timer = new DeadlineTimer([this, raw] { tickRepeat(*raw); }, this);
    m_running.push_back(std::move(running));
    // The first bytes go out within this call. With a count of 1 the entry is already destroyed on
    // return, so raw must not be used after this.
    tickRepeat(*raw);
}

void SendJobs::file(std::shared_ptr<SendJob> job, QByteArray bytes, int byteDelayMs,
                    int lineDelayMs) {
    auto running = std::make_unique<Running>();
    running->job = std::move(job);
    running->job->total = bytes.size();
    running->bytes = std::move(bytes);
    running->isFile = true;
    running->byteDelayMs = std::max(0, byteDelayMs);
    running->lineDelayMs = std::max(0, lineDelayMs);
    Running* raw = running.get();
    running->timer = new DeadlineTimer([this, raw] { tickFile(*raw); }, this);
    m_running.push_back(std::move(running));
    tickFile(*raw);
}

void SendJobs::stop(const std::shared_ptr<SendJob>& job) {
    for (const auto& running : m_running)
        if (running->job == job) {
            // finish erases from the vector being iterated, so the loop must not go on.
            finish(*running);
            return;
        }
}

void SendJobs::stopAll() {
    while (!m_running.empty())
        finish(*m_running.back());
}

void SendJobs::tickRepeat(Running& running) {
    SendJob& job = *running.job;
    // A request made through stopAsked is seen only at the next tick, up to a whole period later;
    // stop ends the job at once.
    if (job.stopAsked) {
        finish(running);
        return;
    }
    if (m_queued() >= queueLimit) {
        // Held by flow control: the schedule starts anew once the line moves, rather than
        // sending the missed repeats back to back.
        running.startUs = nowUs() - job.done * running.periodUs + running.periodUs;
        running.timer->startIn(MsUs);
        return;
    }
    m_write(running.bytes);
    const qint64 done = ++job.done;
    // A total of 0 never matches here, which makes the repeat endless.
    if (job.total > 0 && done >= job.total) {
        finish(running);
        return;
    }
    // Each repeat is due a whole number of periods after the first, so errors never add up, and
    // to the microsecond, so that a period is not off by the rounding of a millisecond timer.
    running.timer->startAt(running.startUs + done * running.periodUs);
}

void SendJobs::tickFile(Running& running) {
    SendJob& job = *running.job;
    const QByteArray& bytes = running.bytes;
    // An empty file ends here without a write.
    if (job.stopAsked || running.position >= bytes.size()) {
        finish(running);
        return;
    }
    int waitMs = 1;
    if (running.byteDelayMs > 0) {
        // Looked up before position moves, so that end equals the new position only if this byte
        // closed the line. With delays of 5 and 100 ms, "A\r\nB" waits 5, 5 and 105 ms.
        const qsizetype end = lineEnd(bytes, running.position);
        m_write(bytes.sliced(running.position, 1));
        ++running.position;
        waitMs = running.byteDelayMs + (end == running.position ? running.lineDelayMs : 0);
    } else if (running.lineDelayMs > 0) {
        const qsizetype end = lineEnd(bytes, running.position);
        // A last line without an end goes out as the rest of the file.
        const qsizetype stop = end < 0 ? bytes.size() : end;
        m_write(bytes.sliced(running.position, stop - running.position));
        running.position = stop;
        waitMs = running.lineDelayMs;
    } else {
        // A piece may be added just below the mark, so the queue can reach almost twice
        // fileLowWater. When it is full, nothing is written and the next look comes after 1 ms.
        while (running.position < bytes.size() && m_queued() < fileLowWater) {
            const qsizetype piece =
                std::min<qsizetype>(fileLowWater, bytes.size() - running.position);
            m_write(bytes.sliced(running.position, piece));
            running.position += piece;
        }
    }
    job.done = running.position;
    if (running.position >= bytes.size()) {
        finish(running);
        return;
    }
    running.timer->startIn(waitMs * MsUs);
}

void SendJobs::finish(Running& running) {
    running.job->running = false;
    running.timer->stop();
    // finish may run inside this timer's own callback, so the timer is stopped now but deleted
    // later, from the event loop.
    running.timer->deleteLater();
    const auto it = std::find_if(m_running.begin(), m_running.end(),
                                 [&](const auto& r) { return r.get() == &running; });
    if (it != m_running.end())
        m_running.erase(it);
}

QString SendEntry::check() const {
    const ByteNotation::Parsed parsed = ByteNotation::parse(bytes);
    if (!parsed.ok())
        return QStringLiteral("the bytes: %1").arg(parsed.error);
    if (parsed.hasWildcard())
        return QStringLiteral("the bytes hold \"??\", which only a pattern may");
    if (parsed.bytes().isEmpty())
        return QStringLiteral("the bytes are empty");
    if (repeatMs < 0)
        return QStringLiteral("the repeat period must be 1 ms or more, or 0 for none");
    // tickRepeat would take a negative total as endless, just like 0.
    if (times < 0)
        return QStringLiteral("the repeat count must be 0 (until stopped) or more");
    return {};
}
