#include "serial/LinkHost.h"

#include "serial/CommError.h"
#include "serial/DeadlineTimer.h"

#include <QMutexLocker>
#include <QTimer>

#include <utility>

bool RelayInlet::write(const QByteArray& bytes, qint64 arrivedUs) {
    QMutexLocker lock(&m_mutex);
    if (!m_host)
        return false;
    m_host->relay(bytes, arrivedUs);
    return true;
}

void RelayInlet::follow(const ModemLines& other) {
    QMutexLocker lock(&m_mutex);
    if (!m_host)
        return;
    QMetaObject::invokeMethod(
        m_host,
        [host = m_host, other] {
            (void)host->setDtr(other.dsr);
            (void)host->setRts(other.cts);
        },
        Qt::QueuedConnection);
}

void RelayInlet::passBreak() {
    QMutexLocker lock(&m_mutex);
    if (!m_host)
        return;
    QMetaObject::invokeMethod(
        m_host, [host = m_host] { (void)host->setBreak(true, passedBreakMs); },
        Qt::QueuedConnection);
}

void RelayInlet::attach(LinkHost* host) {
    QMutexLocker lock(&m_mutex);
    m_host = host;
}

void RelayInlet::whenRoom(std::function<void()> call) {
    QMutexLocker lock(&m_roomMutex);
    m_whenRoom = std::move(call);
}

void RelayInlet::madeRoom() {
    QMutexLocker lock(&m_roomMutex);
    if (m_whenRoom && queued < LinkHost::bound)
        std::exchange(m_whenRoom, {})();
}

LinkHost::LinkHost(LinkName name, std::shared_ptr<RelayInlet> inlet,
                   std::shared_ptr<RelayInlet> relayTarget)
    : m_name(std::move(name)), m_relayTarget(std::move(relayTarget)), m_inlet(std::move(inlet)),
      m_queued(m_inlet->queued) {
    m_queued = 0;
    m_jobs = new SendJobs([this](const QByteArray& bytes) { writeOwn(bytes, false); },
                          [this] { return m_queued.load(); }, this);
    m_holdEnd = new DeadlineTimer([this] { flush(); }, this);
}

LinkHost::~LinkHost() {
    if (m_relayTarget)
        m_relayTarget->whenRoom({});
}

LinkEvents LinkHost::events() {
    LinkEvents events;
    events.received = [this](const QByteArray& bytes) { store(bytes); };
    events.failed = [this](const QString& cause) { failed(cause); };
    events.sent = [this] { account(0); };
    events.modemLines = [this](const ModemLines& lines) { linesChanged(lines); };
    events.lineEvent = [this](const LineEvent& event) { lineEvent(event); };
    return events;
}

void LinkHost::attach(std::unique_ptr<SerialLink> link) {
    m_link = std::move(link);
}

QString LinkHost::open(const LineSettings& line, int handshaking, const LinesAtOpen& lines) {
    {
        QMutexLocker lock(&m_mutex);
        m_linesKnown = false;
    }
    m_link->setLinesAtOpen(lines);
    setPlayoutLine(line);
    if (m_rules)
        m_rules->reset(m_side);
    return m_link->open(line, handshaking);
}

QString LinkHost::setDtr(bool on) {
    return m_link->setDtr(on);
}

QString LinkHost::setRts(bool on) {
    return m_link->setRts(on);
}

QString LinkHost::pulse(bool dtr, int ms) {
    const ModemLines now = m_link->modemLines();
    const bool was = dtr ? now.dtr : now.rts;
    if (QString refused = dtr ? setDtr(!was) : setRts(!was); !refused.isEmpty())
        return refused;
    QTimer*& end = m_pulseEnd[dtr ? 0 : 1];
    delete end;
    end = new QTimer(this);
    end->setSingleShot(true);
    // A coarse timer may end up to 5 % early; a pulse and a BREAK last at least their time.
    end->setTimerType(Qt::PreciseTimer);
    connect(end, &QTimer::timeout, this,
            [this, dtr, was] { (void)(dtr ? setDtr(was) : setRts(was)); });
    end->start(ms);
    return {};
}

QString LinkHost::setBreak(bool on, int ms) {
    delete m_breakEnd;
    m_breakEnd = nullptr;
    if (QString refused = m_link->setBreak(on); !refused.isEmpty())
        return refused;
    m_sendingBreak = on;
    if (on && ms > 0) {
        m_breakEnd = new QTimer(this);
        m_breakEnd->setSingleShot(true);
        m_breakEnd->setTimerType(Qt::PreciseTimer);
        connect(m_breakEnd, &QTimer::timeout, this, [this] {
            m_breakEnd->deleteLater();
            m_breakEnd = nullptr;
            (void)m_link->setBreak(false);
            m_sendingBreak = false;
        });
        m_breakEnd->start(ms);
    }
    return {};
}

ModemLines LinkHost::modemLines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

std::vector<LineNews> LinkHost::takeLineNews() {
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_news, {});
}

void LinkHost::linesChanged(const ModemLines& lines) {
    {
        QMutexLocker lock(&m_mutex);
        m_lines = lines;
        if (std::exchange(m_linesKnown, true))
            m_news.push_back({Stamp::now(), lines, std::nullopt});
    }
    if (m_breakout && m_relayTarget)
        m_relayTarget->follow(lines);
}

void LinkHost::lineEvent(const LineEvent& event) {
    {
        QMutexLocker lock(&m_mutex);
        m_news.push_back({Stamp::now(), std::nullopt, event});
    }
    if (m_breakout && m_relayTarget && event.kind == LineEventKind::Break)
        m_relayTarget->passBreak();
}

QString LinkHost::apply(const LineSettings& line, int handshaking) {
    setPlayoutLine(line);
    return m_link->apply(line, handshaking);
}

void LinkHost::setPlayoutLine(const LineSettings& line) {
    QMutexLocker lock(&m_writeMutex);
    m_playout.setLine(line);
}

LinkHost::Closed LinkHost::close(int waitMs) {
    // Repeats and file sends end before the close waits for the queue to drain.
    m_jobs->stopAll();
    // A pulse or a BREAK under way ends with the port.
    for (QTimer*& end : m_pulseEnd) {
        delete end;
        end = nullptr;
    }
    if (m_sendingBreak.exchange(false))
        (void)m_link->setBreak(false);
    delete m_breakEnd;
    m_breakEnd = nullptr;
    // What output still holds goes to the link, which sends it or counts it as not sent.
    flush();
    Closed closed;
    closed.unsent = std::max<qint64>(0, m_link->close(waitMs));
    closed.unsentMayBeMore = closed.unsent > 0 && m_link->unsentMayBeMore();
    m_queued = 0;
    m_reported = 0;
    if (m_faulted) {
        QMutexLocker lock(&m_mutex);
        closed.cause = m_cause;
    }
    return closed;
}

void LinkHost::finishReading() {
    m_finished = true;
    m_link->finishReading();
}

QString LinkHost::identity() const {
    return m_link->identity();
}

QByteArray LinkHost::take() {
    // The link stores its last bytes before it reports the fault; so once the fault is seen
    // here, the buffer taken next holds everything that came before it.
    const bool faulted = m_faulted;
    QByteArray bytes;
    bool resumeNow = false;
    {
        QMutexLocker lock(&m_mutex);
        bytes.swap(m_received);
        m_taken = bytes.size();
        m_relayedTaken += std::exchange(m_relayedWaiting, 0);
        m_lastReads.clear();
        m_lastReads.swap(m_reads);
        resumeNow = m_held && !full();
        if (resumeNow)
            m_held = false;
    }
    // The relay queue has room again: the link is read once more.
    if (resumeNow)
        QMetaObject::invokeMethod(
            this, [this] { resume(); }, Qt::QueuedConnection);
    if (bytes.isEmpty() && faulted)
        throw CommError(fault());
    return bytes;
}

void LinkHost::output(const QByteArray& bytes) {
    QMutexLocker lock(&m_writeMutex);
    outputLocked(bytes);
}

void LinkHost::relay(const QByteArray& bytes, qint64 arrivedUs) {
    QMutexLocker lock(&m_writeMutex);
    const bool holding = m_playout.holding();
    const qint64 due = m_playout.arrive(bytes.size(), arrivedUs);
    if (due <= arrivedUs) {
        outputLocked(bytes);
        return;
    }
    m_inbox.append(bytes, 0);
    m_queued += bytes.size();
    // The timer is a timerfd, which any thread may set; its flush runs in this host's thread.
    if (!holding)
        m_holdEnd->startAt(due);
}

void LinkHost::outputLocked(const QByteArray& bytes) {
    qint64 written = 0;
    if (m_inbox.isEmpty())
        written = m_link->writeNow(bytes.constData(), bytes.size());
    if (written == bytes.size())
        return;
    // What the line did not take now waits behind what it took, in the caller's buffer itself
    // when it is large, so that the hand-over costs nothing in its size.
    m_inbox.append(bytes, written);
    m_queued += bytes.size() - written;
    // A held start goes out when its time comes, and what joins it with it.
    if (!m_playout.holding() && !std::exchange(m_flushPosted, true))
        QMetaObject::invokeMethod(
            this, [this] { flush(); }, Qt::QueuedConnection);
}

QString LinkHost::fault() const {
    QMutexLocker lock(&m_mutex);
    return m_fault;
}

void LinkHost::store(const QByteArray& bytes) {
    // The wire first: the other device must not wait for the logs, the LEDs or the tick.
    // Stamped as read, before the relay's write, which the monitor shows after it.
    const Stamp read = Stamp::now();
    // The rules see the bytes before the relay: an answer leaves at once, and a request they
    // hold back does not go on.
    const QByteArray toRelay = m_rules ? watch(bytes, read) : bytes;
    const bool relayed = m_relayTarget && m_relayTarget->write(toRelay, read.monoUs);
    QMutexLocker lock(&m_mutex);
    m_received.append(bytes);
    m_reads.push_back({bytes.size(), read});
    if (relayed)
        m_relayedWaiting += toRelay.size();
    // The transport's buffer fills, then the line's flow control holds the sender back.
    if (!m_finished && !m_held && full()) {
        m_held = true;
        m_link->setReading(false);
        // Read again as soon as the other port sent enough, not at the next tick.
        if (m_relayTarget)
            m_relayTarget->whenRoom([this] {
                QMetaObject::invokeMethod(
                    this, [this] { resumeIfRoom(); }, Qt::QueuedConnection);
            });
    }
}

void LinkHost::setAnswerRules(std::shared_ptr<AnswerRules> rules, RuleSide side) {
    m_rules = std::move(rules);
    m_side = side;
    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    connect(m_holdTimer, &QTimer::timeout, this, [this] { releaseHeld(); });
}

std::vector<OwnWrite> LinkHost::takeOwnWrites() {
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_ownWrites, {});
}

QByteArray LinkHost::watch(const QByteArray& bytes, Stamp read) {
    const AnswerRules::Outcome outcome = m_rules->feed(m_side, bytes, read.monoUs);
    for (const AnswerRules::Answer& answer : outcome.answers) {
        if (answer.delayMs == 0)
            writeOwn(answer.bytes, true);
        else
            QTimer::singleShot(answer.delayMs, Qt::PreciseTimer, this,
                               [this, bytes = answer.bytes] { writeOwn(bytes, true); });
    }
    if (m_rules->holding(m_side))
        m_holdTimer->start(AnswerRules::holdTimeoutMs);
    return outcome.pass;
}

void LinkHost::writeOwn(const QByteArray& bytes, bool answer) {
    output(bytes);
    QMutexLocker lock(&m_mutex);
    m_ownWrites.push_back({bytes, Stamp::now(), answer});
}

void LinkHost::releaseHeld() {
    const qint64 nowUs = Stamp::now().monoUs;
    const QByteArray pass = m_rules->release(m_side, nowUs);
    if (pass.isEmpty()) {
        if (m_rules->holding(m_side))
            m_holdTimer->start(AnswerRules::holdTimeoutMs / 10);
        return;
    }
    if (m_relayTarget && m_relayTarget->write(pass, nowUs)) {
        QMutexLocker lock(&m_mutex);
        m_relayedWaiting += pass.size();
    }
}

void LinkHost::failed(const QString& cause) {
    {
        QMutexLocker lock(&m_mutex);
        m_cause = cause;
        m_fault = QStringLiteral("%1 failed: %2.").arg(m_name.where(), cause);
    }
    m_faulted = true;
}

// Hands the output waiting here to the link, which queues it behind its own.
void LinkHost::flush() {
    QMutexLocker lock(&m_writeMutex);
    m_flushPosted = false;
    if (m_playout.holding()) {
        m_holdEnd->stop();
        m_playout.released();
    }
    qint64 handed = 0;
    while (!m_inbox.isEmpty()) {
        const auto [bytes, offset] = m_inbox.takeFront();
        handed += bytes.size() - offset;
        m_link->write(bytes, offset);
    }
    account(handed);
}

// The queued count follows the link's own, which falls as the link sends; handed is what just
// moved from the host's queue into the link's.
void LinkHost::account(qint64 handed) {
    const qint64 now = m_link->bytesToWrite();
    m_queued += now - m_reported - handed;
    m_reported = now;
    m_inlet->madeRoom();
}

void LinkHost::resume() {
    if (!m_finished)
        m_link->setReading(true);
}

void LinkHost::resumeIfRoom() {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_held || full())
            return;
        m_held = false;
    }
    resume();
}

// Call with m_mutex held.
bool LinkHost::full() const {
    const qint64 waiting = m_relayTarget ? m_relayTarget->queued.load() : 0;
    return waiting >= bound || m_received.size() + m_taken >= intakeBound;
}
