#pragma once

#include "serial/ByteNotation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>
#include <QString>

#include <deque>
#include <vector>

// The port a rule watches: the main port, or the pass-through port.
enum class RuleSide { Main, Pass };

// One answer rule as the user writes it: bytes in ByteNotation, answered on the port they came
// from.
struct AnswerRule {
    enum class Limit { Always, Once, AtMost };

    QString name;
    RuleSide side = RuleSide::Main;
    QString pattern;
    QString answer;
    int delayMs = 0;
    Limit limit = Limit::Always;
    // For AtMost.
    int maxFires = 1;
    // With a pass-through port: the request goes on to the other port (true) or is held back.
    bool passOn = true;
    bool enabled = true;

    friend bool operator==(const AnswerRule&, const AnswerRule&) = default;
};

// The rules that answer what a port receives, matched on each port's byte stream as the I/O
// threads read it: a pattern split over reads matches once, its bytes are consumed, the first
// rule in the list that a byte completes wins, and the halves of a pattern that came on two
// ports never match. Every member may be called from any thread and blocks only for the short
// lock it shares with the others.
class AnswerRules {
public:
    static constexpr int maxDelayMs = 60000;
    static constexpr int defaultRateLimit = 100;
    // A request that may still be held back waits at most this long for its next byte.
    static constexpr int holdTimeoutMs = 1000;

    // Why the rule cannot be used, naming the field; empty when it can.
    [[nodiscard]] static QString check(const AnswerRule& rule);

    // Replaces the rules and clears their counts; refused (nothing changed) with the first
    // bad rule's number and reason.
    [[nodiscard]] QString setRules(const std::vector<AnswerRule>& rules);
    [[nodiscard]] std::vector<AnswerRule> rules() const;
    void setEnabled(int index, bool enabled);
    // How many times each rule answered.
    [[nodiscard]] std::vector<qint64> fireCounts() const;
    void resetCounts();

    // At most this many answers in any second, on both ports together; the guard's matches
    // are consumed without an answer.
    void setRateLimit(int answersPerSecond);
    [[nodiscard]] int rateLimit() const;
    // Matches the guard left unanswered since the counts were last cleared.
    [[nodiscard]] qint64 guarded() const;

    struct Answer {
        QByteArray bytes;
        int delayMs = 0;
        int rule = 0;
    };
    struct Outcome {
        // What may go on to the other port now, in order.
        QByteArray pass;
        std::vector<Answer> answers;
    };
    // The I/O thread of the port on side, with what it read at nowUs (monotonic).
    [[nodiscard]] Outcome feed(RuleSide side, const QByteArray& bytes, qint64 nowUs);
    // Bytes held back as the start of a request that has waited holdTimeoutMs for its next
    // byte: they go on after all.
    [[nodiscard]] QByteArray release(RuleSide side, qint64 nowUs);
    // Whether bytes are held back on side, to be released by release.
    [[nodiscard]] bool holding(RuleSide side) const;
    // Forgets what the side received so far, as when its port opens.
    void reset(RuleSide side);

private:
    struct Compiled {
        QList<ByteNotation::Item> pattern;
        Checksum::Kind check = Checksum::Kind::None;
        QByteArray answer;
        [[nodiscard]] qsizetype length() const { return pattern.size() + Checksum::width(check); }
    };
    struct Stream {
        QByteArray window;
        // The last `held` bytes of window have not gone on to the other port yet.
        qsizetype held = 0;
        qint64 heldSinceUs = 0;
    };

    [[nodiscard]] bool matchesEnd(const Compiled& rule, const QByteArray& window) const;
    [[nodiscard]] bool mayBecome(const Compiled& rule, QByteArrayView tail) const;
    [[nodiscard]] bool mayFire(std::size_t index) const;
    [[nodiscard]] bool guardAllows(qint64 nowUs);
    void step(RuleSide side, Stream& stream, char byte, qint64 nowUs, Outcome& outcome);
    [[nodiscard]] Stream& stream(RuleSide side) { return m_streams[side == RuleSide::Pass]; }

    mutable QMutex m_mutex;
    std::vector<AnswerRule> m_rules;
    std::vector<Compiled> m_compiled;
    std::vector<qint64> m_fires;
    Stream m_streams[2];
    int m_rateLimit = defaultRateLimit;
    std::deque<qint64> m_recentUs;
    qint64 m_guarded = 0;
};
