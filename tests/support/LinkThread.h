#pragma once

#include "serial/Links.h"
#include "serial/SerialLink.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A link made by the factory in a thread of its own with an event loop, as the control runs
// it. Calls are posted to that thread while the test's thread keeps its own event loop (and so
// the test's servers) going, and may drain a pty meanwhile. Link is the kind the test expects.
template <typename Link = SerialLink> class LinkThread {
public:
    static constexpr int waitMs = 120000;

    explicit LinkThread(const QString& device, LinkOptions options = {}) : m_name{1, device} {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        LinkEvents events;
        events.received = [this](const QByteArray& bytes) {
            QMutexLocker lock(&m_mutex);
            m_received += bytes;
        };
        events.failed = [this](const QString& cause) {
            QMutexLocker lock(&m_mutex);
            m_failures.append(cause);
        };
        events.modemLines = [this](const ModemLines& lines) {
            QMutexLocker lock(&m_mutex);
            m_lines.push_back(lines);
        };
        events.lineEvent = [this](const LineEvent& event) {
            QMutexLocker lock(&m_mutex);
            m_lineEvents.push_back(event);
        };
        m_made = call([&]() -> QString {
            try {
                m_link = static_cast<Link*>(makeLink(m_name, events, options).release());
            } catch (const std::exception& error) {
                return QString::fromStdString(error.what());
            }
            return {};
        });
    }
    ~LinkThread() {
        call([this] {
            if (m_link)
                (void)m_link->close(0);
            delete m_link;
            return 0;
        });
        m_thread.quit();
        m_thread.wait();
    }
    LinkThread(const LinkThread&) = delete;
    LinkThread& operator=(const LinkThread&) = delete;

    // Why the factory made no link, or empty.
    [[nodiscard]] QString made() const { return m_made; }
    [[nodiscard]] const LinkName& name() const { return m_name; }

    // Runs function in the link's thread and returns its result; whileWaiting runs here in the
    // meantime.
    template <typename Function>
    auto call(Function function, const std::function<void()>& whileWaiting = {}) {
        using Result = std::invoke_result_t<Function>;
        auto result = std::make_shared<std::optional<Result>>();
        QMetaObject::invokeMethod(
            &m_context, [result, function] { *result = function(); }, Qt::QueuedConnection);
        const bool done = QTest::qWaitFor(
            [&] {
                if (whileWaiting)
                    whileWaiting();
                return result->has_value();
            },
            waitMs);
        if (!done)
            qFatal("the link's thread did not answer");
        return **result;
    }

    QString open(const LineSettings& settings = {}, int handshaking = 0) {
        return tail(call([=, this] { return m_link->open(settings, handshaking); }));
    }
    QString apply(const LineSettings& settings, int handshaking) {
        return tail(call([=, this] { return m_link->apply(settings, handshaking); }));
    }
    void write(const QByteArray& bytes) {
        call([=, this] {
            m_link->write(bytes, 0);
            return 0;
        });
    }
    void setReading(bool reading) {
        call([=, this] {
            m_link->setReading(reading);
            return 0;
        });
    }
    void finishReading() {
        call([this] {
            m_link->finishReading();
            return 0;
        });
    }
    qint64 close(const std::function<void()>& whileWaiting = {}) {
        return call([this] { return m_link->close(1000); }, whileWaiting);
    }
    template <typename Query> auto query(Query query) {
        return call([=, this] { return query(*m_link); });
    }

    // What came until count bytes did, a failure was reported or the wait ran out.
    QByteArray receivedUntil(qsizetype count, int timeoutMs = waitMs) {
        (void)QTest::qWaitFor(
            [&] {
                QMutexLocker lock(&m_mutex);
                return m_received.size() >= count || !m_failures.isEmpty();
            },
            timeoutMs);
        return takeReceived();
    }
    QByteArray takeReceived() {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_received, {});
    }
    QStringList failures() {
        QMutexLocker lock(&m_mutex);
        return m_failures;
    }
    // The modem lines and line events reported so far, taken.
    std::vector<ModemLines> takeLines() {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_lines, {});
    }
    std::vector<LineEvent> takeLineEvents() {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_lineEvents, {});
    }
    // Waits until the lines reported last satisfy test; returns whether they did.
    bool linesBecome(const std::function<bool(const ModemLines&)>& test, int timeoutMs = 5000) {
        return QTest::qWaitFor(
            [&] {
                QMutexLocker lock(&m_mutex);
                return !m_lines.empty() && test(m_lines.back());
            },
            timeoutMs);
    }

private:
    // A reason begins with the port and its device and ends with a full stop; the tests compare
    // what lies between.
    QString tail(const QString& reason) const {
        const QString head = m_name.where() + u' ';
        if (reason.isEmpty())
            return reason;
        if (!reason.startsWith(head) || !reason.endsWith(u'.'))
            return QStringLiteral("(not a sentence about %1) %2").arg(m_name.where(), reason);
        return reason.mid(head.size()).chopped(1);
    }

    LinkName m_name;
    QThread m_thread;
    QObject m_context;
    Link* m_link = nullptr;
    QString m_made;
    QMutex m_mutex;
    QByteArray m_received;
    QStringList m_failures;
    std::vector<ModemLines> m_lines;
    std::vector<LineEvent> m_lineEvents;
};
