#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// One repeated send or file send, watched from the user-interface thread while the port's I/O
// thread runs it.
struct SendJob {
    // Repeats sent, or the file's bytes handed to the port.
    std::atomic<qint64> done{0};
    // The repeats asked for (0 until stopped), or the file's size.
    std::atomic<qint64> total{0};
    std::atomic<bool> running{true};
    std::atomic<bool> stopAsked{false};
};

// The repeats and file sends of one port, run in its I/O thread by timers of their own so that
// a busy user-interface thread neither delays nor bunches them. Each write goes out whole,
// behind the output already queued. Destroyed with the port's host, which ends every job.
class SendJobs : public QObject {
public:
    using Write = std::function<void(const QByteArray& bytes)>;
    using Queued = std::function<qint64()>;

    // write queues bytes on the port; queued tells how many bytes wait there.
    SendJobs(Write write, Queued queued, QObject* parent);
    ~SendJobs() override;

    // A repeat waits while this much output waits on the port, so that a line held by flow
    // control does not queue without end.
    static constexpr qint64 queueLimit = 2 * 1024 * 1024;
    // A file is fed while less than this waits on the port.
    static constexpr qint64 fileLowWater = 64 * 1024;

    // I/O thread, never blocks: bytes now, and then every periodMs, count times in all
    // (0: until stopped).
    void repeat(std::shared_ptr<SendJob> job, QByteArray bytes, int periodMs, qint64 count);
    // I/O thread, never blocks: the bytes as they are, byteDelayMs after each byte and
    // lineDelayMs more after each line end (LF, or a CR not followed by LF).
    void file(std::shared_ptr<SendJob> job, QByteArray bytes, int byteDelayMs, int lineDelayMs);
    // I/O thread: ends the job now.
    void stop(const std::shared_ptr<SendJob>& job);
    // I/O thread: ends every job, as the port closes.
    void stopAll();

private:
    struct Running;
    void tickRepeat(Running& running);
    void tickFile(Running& running);
    void finish(Running& running);

    Write m_write;
    Queued m_queued;
    std::vector<std::unique_ptr<Running>> m_running;
};

// One entry of the send list: bytes in ByteNotation, sent out of the main port at a click or
// repeated.
struct SendEntry {
    QString name;
    QString bytes;
    // 0: no repeat; otherwise the period, from 1 ms.
    int repeatMs = 0;
    // Repeats in all; 0 until stopped.
    qint64 times = 0;
    // The repeat starts when the ports open.
    bool onOpen = false;

    friend bool operator==(const SendEntry&, const SendEntry&) = default;

    // Why the entry cannot be used, naming the field; empty when it can.
    [[nodiscard]] QString check() const;
};
