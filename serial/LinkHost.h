#pragma once

#include "serial/AnswerRules.h"
#include "serial/ByteQueue.h"
#include "serial/LineState.h"
#include "serial/Playout.h"
#include "serial/SendJobs.h"
#include "serial/SerialLink.h"
#include "serial/Stamp.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class DeadlineTimer;
class LinkHost;
class QTimer;

// Bytes the host wrote out of its port by itself: an answer, or a repeat or file send.
struct OwnWrite {
    QByteArray bytes;
    Stamp stamp;
    bool answer = false;
};

// The way into one port for the I/O thread of the port that relays to it; it outlives the
// port's opens, and takes bytes only while a host serves the port.
class RelayInlet {
public:
    // Any thread; blocks no longer than the host's output: hands on the bytes, read at arrivedUs
    // on the monotonic clock, or returns false when the port is not open.
    bool write(const QByteArray& bytes, qint64 arrivedUs);
    // User-interface thread: the host that serves the port from now on, or none before it
    // closes.
    void attach(LinkHost* host);
    // Any thread, never blocks: as a breakout box, the port's DTR and RTS follow the other
    // port's DSR and CTS, and a BREAK received there goes out here.
    void follow(const ModemLines& other);
    void passBreak();
    // A BREAK passed across lasts this long: the one received is marked without its length.
    static constexpr int passedBreakMs = 250;
    // The bytes on their way out of the port: its queue and its link's.
    std::atomic<qint64> queued{0};
    // Any thread: call runs once, in the thread that makes room, when the queue next falls
    // below the relay's bound; an empty one cancels the last.
    void whenRoom(std::function<void()> call);
    // Any thread: the queue fell.
    void madeRoom();

private:
    QMutex m_mutex;
    LinkHost* m_host = nullptr;
    // Apart from m_mutex, which a write holds while the host takes its output lock.
    QMutex m_roomMutex;
    std::function<void()> m_whenRoom;
};

// Serves any link in the control's I/O thread: keeps what the link received until the control
// takes it, hands the control's output to it, holds its reading while the port it relays to
// is full, and keeps its fault. Made in the user-interface thread and moved to the I/O thread,
// where it is destroyed; each member says which thread calls it. What the link receives goes
// out of the port it relays to at once, from this thread, as on a wire; the user-interface
// thread takes it afterwards for the logs.
class LinkHost : public QObject {
public:
    // inlet is this port's own, whose count of queued bytes the host keeps; the port that
    // relays into this one writes and reads it. relayTarget is the inlet of the port this one's
    // input is relayed to, or none; while the bytes on their way there reach bound, or those not
    // yet taken here reach intakeBound, the link is not read.
    LinkHost(LinkName name, std::shared_ptr<RelayInlet> inlet,
             std::shared_ptr<RelayInlet> relayTarget);
    ~LinkHost() override;

    // I/O thread: the events a link made for this host reports through.
    [[nodiscard]] LinkEvents events();
    // I/O thread: takes the link it serves from now on.
    void attach(std::unique_ptr<SerialLink> link);

    // I/O thread; blocks as the link's open and apply do.
    [[nodiscard]] QString open(const LineSettings& line, int handshaking,
                               const LinesAtOpen& lines = {});
    [[nodiscard]] QString apply(const LineSettings& line, int handshaking);

    struct Closed {
        // Bytes given to output that were never sent.
        qint64 unsent = 0;
        // Why the device was gone when it closed ("device disconnected"); empty when it was not.
        QString cause;
        // unsent is a lower bound: the far end took bytes it may never have put on its line.
        bool unsentMayBeMore = false;
    };
    // I/O thread; blocks at most waitMs, as the link's close does.
    [[nodiscard]] Closed close(int waitMs);
    // I/O thread: takes what the link holds now, then reads no more.
    void finishReading();

    // Any thread, never blocks.
    [[nodiscard]] QString identity() const;
    // User-interface thread, never blocks: everything received and not yet taken. Throws the
    // fault once the link failed and everything received before it was taken.
    [[nodiscard]] QByteArray take();
    // User-interface thread; blocks no longer than the link's writeNow: queues the bytes in
    // order.
    void output(const QByteArray& bytes);
    // Any thread: as output, for bytes relayed from the other port, read there at arrivedUs,
    // whose bursts may start a moment late so that they leave back to back.
    void relay(const QByteArray& bytes, qint64 arrivedUs);
    static constexpr qint64 bound = 2 * 1024 * 1024;
    // What the poll has not taken yet is held apart from the relay's bound: a tick that flashes
    // for a while must not slow the wire, and a stalled one must not take all memory.
    static constexpr qint64 intakeBound = 8 * 1024 * 1024;
    // User-interface thread, never blocks: the reads that make up what take returned last.
    [[nodiscard]] std::vector<ReadStamp> lastReads() const { return m_lastReads; }
    // User-interface thread, never blocks: how many of the bytes take returned since the last
    // call went out of the relay's target.
    [[nodiscard]] qint64 takeRelayed() { return std::exchange(m_relayedTaken, 0); }
    // User-interface thread, before the host moves to the I/O thread: the rules that watch
    // what this port receives, as the port on side.
    void setAnswerRules(std::shared_ptr<AnswerRules> rules, RuleSide side);
    // I/O thread: this port's repeats and file sends.
    [[nodiscard]] SendJobs& jobs() { return *m_jobs; }
    // User-interface thread, never blocks: the answers, repeats and file sends written since
    // the last call.
    [[nodiscard]] std::vector<OwnWrite> takeOwnWrites();
    // I/O thread; blocks as the link's calls do. A pulse turns the line over for ms and back;
    // a BREAK of ms > 0 ends by itself, one of 0 holds until setBreak(false).
    [[nodiscard]] QString setDtr(bool on);
    [[nodiscard]] QString setRts(bool on);
    [[nodiscard]] QString pulse(bool dtr, int ms);
    [[nodiscard]] QString setBreak(bool on, int ms = 0);
    // Any thread, never blocks: the lines as last reported, and whether a BREAK is being sent.
    [[nodiscard]] ModemLines modemLines() const;
    [[nodiscard]] bool sendingBreak() const { return m_sendingBreak; }
    // User-interface thread, never blocks: what the lines did since the last call.
    [[nodiscard]] std::vector<LineNews> takeLineNews();
    // Any thread: whether this port acts as half of a breakout box from now on.
    void setBreakout(bool on) { m_breakout = on; }

    // Any thread, never blocks.
    [[nodiscard]] bool faulted() const { return m_faulted; }
    [[nodiscard]] QString fault() const;

private:
    void store(const QByteArray& bytes);
    // What of bytes goes on to the relay's target, once the rules have seen them.
    [[nodiscard]] QByteArray watch(const QByteArray& bytes, Stamp read);
    void writeOwn(const QByteArray& bytes, bool answer);
    void releaseHeld();
    void failed(const QString& cause);
    void flush();
    // Call with m_writeMutex held.
    void outputLocked(const QByteArray& bytes);
    // The line the relayed bytes leave on, which times their hold.
    void setPlayoutLine(const LineSettings& line);
    void account(qint64 handed);
    void resume();
    void resumeIfRoom();
    [[nodiscard]] bool full() const;
    void linesChanged(const ModemLines& lines);
    void lineEvent(const LineEvent& event);

    LinkName m_name;
    std::unique_ptr<SerialLink> m_link;

    // Guards what the link received and the fault, which the user-interface thread takes.
    mutable QMutex m_mutex;
    QByteArray m_received;
    // The size of the chunk take returned last, which the poll holds until it relayed it.
    qint64 m_taken = 0;
    QString m_fault;
    QString m_cause;
    // Fixed for the host's life, so that the receive path reads it without a lock.
    const std::shared_ptr<RelayInlet> m_relayTarget;
    ModemLines m_lines;
    // The link reported its lines once since the open; that first report is the state at open,
    // no change.
    bool m_linesKnown = false;
    std::vector<LineNews> m_news;
    // I/O thread only: the timers that end a pulse or a timed BREAK.
    QTimer* m_pulseEnd[2] = {nullptr, nullptr};
    QTimer* m_breakEnd = nullptr;
    std::atomic<bool> m_sendingBreak{false};
    std::atomic<bool> m_breakout{false};
    // The reads of the bytes received and not yet taken, and of those take returned last (the
    // latter user-interface thread only).
    std::vector<ReadStamp> m_reads;
    std::vector<ReadStamp> m_lastReads;
    // Relayed bytes among those received and not yet taken.
    qint64 m_relayedWaiting = 0;
    // Relayed bytes among those taken; user-interface thread only.
    qint64 m_relayedTaken = 0;
    // The link was left unread for a full relay queue.
    bool m_held = false;
    bool m_finished = false;
    // Set before the host moves to the I/O thread, and fixed from then on.
    std::shared_ptr<AnswerRules> m_rules;
    RuleSide m_side = RuleSide::Main;
    // Lets go of a request's start held back for the rules when no more of it comes.
    QTimer* m_holdTimer = nullptr;
    SendJobs* m_jobs = nullptr;
    // What the host wrote by itself, not yet taken; guarded by m_mutex.
    std::vector<OwnWrite> m_ownWrites;
    // Set after the fault's texts, which are complete once it reads true.
    std::atomic<bool> m_faulted{false};

    // Guards the output not yet handed to the link, and keeps the link's own queue in order
    // with what output writes straight to it.
    QMutex m_writeMutex;
    ByteQueue m_inbox;
    // A flush is posted to the I/O thread and has not run yet.
    bool m_flushPosted = false;
    // The start of a relayed burst waits in m_inbox until the timer's flush.
    Playout m_playout;
    DeadlineTimer* m_holdEnd = nullptr;
    std::shared_ptr<RelayInlet> m_inlet;
    std::atomic<qint64>& m_queued;
    // The link's bytesToWrite as last counted into m_queued; I/O thread only.
    qint64 m_reported = 0;
};
