#pragma once

#include "serial/Links.h"
#include "serial/SerialLink.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

// A link that is only memory, for the control's own tests where a device adds nothing: the
// test feeds what it "receives", lets its queue go out when it likes, and reads what it was
// given. The test holds a FakeLine; the control's factory makes the link on it in the I/O
// thread, and every change the test asks for runs in that thread.
class FakeLine {
public:
    // What open answers; empty opens.
    QString openRefusal;
    // What apply answers while refusing is set; empty takes the settings.
    QString applyRefusal;
    QString identity = QStringLiteral("fake");
    // How many bytes writeNow takes of each write, at most.
    qint64 takenAtOnce = 0;
    // While false, bytes given to write wait in the link's queue until send() lets them go.
    bool sendsAtOnce = true;
    static constexpr qsizetype readSize = 64 * 1024;
    // What the link says of its close's count, as a network port that lost its server does.
    bool unsentMayBeMore = false;

    // The maker to give MSComm::setLinkMaker.
    LinkMaker maker();

    // Test thread: delivers bytes as read from the line (held while reading is off).
    void receive(const QByteArray& bytes);
    // Test thread: the line fails with cause.
    void fail(const QString& cause);
    // Test thread: lets up to count queued bytes go out.
    void send(qint64 count);
    // Test thread: the device drives its four lines so (the outputs stay as set).
    void driveInputs(const ModemLines& inputs);
    // Test thread: the line reports a BREAK or an error.
    void lineEvent(const LineEvent& event);

    // The calls on the control lines, in order: "dtr 1", "rts 0", "break 1", and the choice
    // the open took: "open dtr Raise rts Keep".
    [[nodiscard]] QStringList controls() const {
        QMutexLocker lock(&m_mutex);
        return m_controls;
    }

    [[nodiscard]] QByteArray written() const {
        QMutexLocker lock(&m_mutex);
        return m_written;
    }
    [[nodiscard]] bool reading() const {
        QMutexLocker lock(&m_mutex);
        return m_reading;
    }
    // The settings applied, in order, as "baud/handshaking".
    [[nodiscard]] QStringList applied() const {
        QMutexLocker lock(&m_mutex);
        return m_applied;
    }

private:
    friend class FakeLink;
    void inLinkThread(const std::function<void()>& action);

    mutable QMutex m_mutex;
    QObject* m_link = nullptr;
    QByteArray m_written;
    QStringList m_applied;
    QStringList m_controls;
    bool m_reading = true;
    class FakeLink* m_fake = nullptr;
};

class FakeLink : public QObject, public SerialLink {
public:
    FakeLink(FakeLine& line, LinkEvents events) : m_line(line), m_events(std::move(events)) {}
    ~FakeLink() override {
        QMutexLocker lock(&m_line.m_mutex);
        m_line.m_link = nullptr;
        m_line.m_fake = nullptr;
    }

    QString identity() const override { return m_line.identity; }
    QString open(const LineSettings& line, int handshaking) override {
        if (!m_line.openRefusal.isEmpty())
            return m_line.openRefusal;
        m_open = true;
        record(line, handshaking);
        static const char* const choices[] = {"Raise", "Lower", "Keep"};
        control(QStringLiteral("open dtr %1 rts %2")
                    .arg(QLatin1String(choices[int(m_atOpen.dtr)]),
                         QLatin1String(choices[int(m_atOpen.rts)])));
        if (m_atOpen.dtr != LineAtOpen::Keep)
            m_lines.dtr = m_atOpen.dtr == LineAtOpen::Raise;
        if (m_atOpen.rts != LineAtOpen::Keep)
            m_lines.rts = m_atOpen.rts == LineAtOpen::Raise;
        if (m_events.modemLines)
            m_events.modemLines(m_lines);
        return {};
    }
    void setLinesAtOpen(const LinesAtOpen& lines) override { m_atOpen = lines; }
    QString setDtr(bool on) override {
        control(QStringLiteral("dtr %1").arg(int(on)));
        m_lines.dtr = on;
        return {};
    }
    QString setRts(bool on) override {
        control(QStringLiteral("rts %1").arg(int(on)));
        m_lines.rts = on;
        return {};
    }
    QString setBreak(bool on) override {
        control(QStringLiteral("break %1").arg(int(on)));
        return {};
    }
    ModemLines modemLines() const override { return m_lines; }
    void driveInputs(const ModemLines& inputs) {
        m_lines.cts = inputs.cts;
        m_lines.dsr = inputs.dsr;
        m_lines.dcd = inputs.dcd;
        m_lines.ri = inputs.ri;
        if (m_events.modemLines)
            m_events.modemLines(m_lines);
    }
    void lineEvent(const LineEvent& event) {
        if (m_events.lineEvent)
            m_events.lineEvent(event);
    }
    QString apply(const LineSettings& line, int handshaking) override {
        record(line, handshaking);
        return m_line.applyRefusal;
    }
    void write(const QByteArray& bytes, qsizetype offset) override {
        if (!m_open) {
            m_lost += bytes.size() - offset;
            return;
        }
        {
            QMutexLocker lock(&m_line.m_mutex);
            m_queue += bytes.mid(offset);
        }
        if (m_line.sendsAtOnce)
            sendQueued(bytes.size());
    }
    qint64 writeNow(const char* data, qint64 size) override {
        QMutexLocker lock(&m_line.m_mutex);
        if (!m_open || !m_queue.isEmpty())
            return 0;
        const qint64 taken = std::min(size, m_line.takenAtOnce);
        m_line.m_written.append(data, taken);
        return taken;
    }
    qint64 bytesToWrite() const override {
        QMutexLocker lock(&m_line.m_mutex);
        return m_queue.size();
    }
    qint64 close(int) override {
        m_open = false;
        QMutexLocker lock(&m_line.m_mutex);
        return std::exchange(m_lost, 0) + std::exchange(m_queue, {}).size();
    }
    bool isOpen() const override { return m_open; }
    bool unsentMayBeMore() const override { return m_line.unsentMayBeMore; }
    void setReading(bool reading) override {
        {
            QMutexLocker lock(&m_line.m_mutex);
            m_line.m_reading = reading && !m_finished;
        }
        if (reading && !m_finished)
            deliver();
    }
    void finishReading() override {
        m_finished = true;
        setReading(false);
        if (!m_held.isEmpty())
            m_events.received(std::exchange(m_held, {}));
    }
    QString signature() const override { return {}; }

    void receive(const QByteArray& bytes) {
        m_held += bytes;
        deliver();
    }
    void fail(const QString& cause) {
        m_open = false;
        {
            QMutexLocker lock(&m_line.m_mutex);
            m_lost += std::exchange(m_queue, {}).size();
        }
        m_events.failed(cause);
    }
    void sendQueued(qint64 count) {
        qsizetype sent = 0;
        {
            QMutexLocker lock(&m_line.m_mutex);
            const QByteArray out = m_queue.left(count);
            m_queue.remove(0, out.size());
            m_line.m_written += out;
            sent = out.size();
        }
        if (sent > 0)
            m_events.sent();
    }

private:
    // A read takes at most readSize, as a device's or a socket's does, so that a host that
    // stops reading stops within one read.
    void deliver() {
        while (!m_held.isEmpty() && m_line.reading()) {
            const QByteArray read = m_held.left(FakeLine::readSize);
            m_held.remove(0, read.size());
            m_events.received(read);
        }
    }
    void control(const QString& call) {
        QMutexLocker lock(&m_line.m_mutex);
        m_line.m_controls.append(call);
    }
    void record(const LineSettings& line, int handshaking) {
        QMutexLocker lock(&m_line.m_mutex);
        m_line.m_applied.append(QStringLiteral("%1/%2").arg(line.baud).arg(handshaking));
    }

    FakeLine& m_line;
    LinkEvents m_events;
    std::atomic<bool> m_open{false};
    bool m_finished = false;
    // Guarded by the line's mutex, as writeNow reads it from the user-interface thread.
    QByteArray m_queue;
    QByteArray m_held;
    qint64 m_lost = 0;
    LinesAtOpen m_atOpen;
    ModemLines m_lines;
};

inline LinkMaker FakeLine::maker() {
    return [this](const LinkName&, LinkEvents events) {
        auto link = std::make_unique<FakeLink>(*this, std::move(events));
        QMutexLocker lock(&m_mutex);
        m_link = link.get();
        m_fake = link.get();
        m_reading = true;
        return link;
    };
}

inline void FakeLine::inLinkThread(const std::function<void()>& action) {
    QObject* link = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        link = m_link;
    }
    if (link)
        QMetaObject::invokeMethod(link, action, Qt::BlockingQueuedConnection);
}

inline void FakeLine::receive(const QByteArray& bytes) {
    inLinkThread([=, this] { m_fake->receive(bytes); });
}

inline void FakeLine::fail(const QString& cause) {
    inLinkThread([=, this] { m_fake->fail(cause); });
}

inline void FakeLine::send(qint64 count) {
    inLinkThread([=, this] { m_fake->sendQueued(count); });
}

inline void FakeLine::driveInputs(const ModemLines& inputs) {
    inLinkThread([=, this] { m_fake->driveInputs(inputs); });
}

inline void FakeLine::lineEvent(const LineEvent& event) {
    inLinkThread([=, this] { m_fake->lineEvent(event); });
}
