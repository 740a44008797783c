/*
 * Answers byte requests seen on a stream by matching them against a list of rules, and decides
 * which bytes travel on to the other end. Each side has its own stream, whose window holds recent
 * bytes; the last `held` of them have not been passed on yet. feed() runs each byte through step()
 * and returns the bytes to pass and the answers due, which the caller must deliver. release() must
 * be called as time goes by, or the start of an unfinished request stays held until more bytes
 * arrive. m_rules, m_compiled and m_fires run parallel by index, and public methods touching
 * members lock m_mutex.
 */
#include "serial/AnswerRules.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr qint64 SecondUs = 1000000;

} // namespace

// Returns an empty string for a usable rule, otherwise the reason, worded to fit into the sentence
// setRules() builds.
QString AnswerRules::check(const AnswerRule& rule) {
    const ByteNotation::Parsed pattern = ByteNotation::parse(rule.pattern);
    if (!pattern.ok())
        return QStringLiteral("the pattern: %1").arg(pattern.error);
    // An empty pattern would match after every byte.
    if (pattern.items.isEmpty())
        return QStringLiteral("the pattern is empty");
    const ByteNotation::Parsed answer = ByteNotation::parse(rule.answer);
    if (!answer.ok())
        return QStringLiteral("the answer: %1").arg(answer.error);
    if (answer.hasWildcard())
        return QStringLiteral("the answer holds \"??\", which only a pattern may; write \\?\\? "
                              "for two question marks");
    if (answer.items.isEmpty() && answer.checksum == Checksum::Kind::None)
        return QStringLiteral("the answer is empty");
    if (rule.delayMs < 0 || rule.delayMs > maxDelayMs)
        return QStringLiteral("the delay must be 0 to %1 ms").arg(maxDelayMs);
    if (rule.limit == AnswerRule::Limit::AtMost && rule.maxFires < 1)
        return QStringLiteral("\"at most\" needs a count of 1 or more");
    return {};
}

// All rules are checked and compiled before the lock is taken, so one bad rule leaves the old set
// working. Held bytes and the recent answer times survive the change; the counts start again.
QString AnswerRules::setRules(const std::vector<AnswerRule>& rules) {
    std::vector<Compiled> compiled;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (const QString reason = check(rules[i]); !reason.isEmpty())
            return QStringLiteral("Rule %1 (%2): %3.").arg(i + 1).arg(rules[i].name, reason);
        const ByteNotation::Parsed pattern = ByteNotation::parse(rules[i].pattern);
        compiled.push_back(
            {pattern.items, pattern.checksum, ByteNotation::parse(rules[i].answer).bytes()});
    }
    QMutexLocker lock(&m_mutex);
    m_rules = rules;
    m_compiled = std::move(compiled);
    m_fires.assign(m_rules.size(), 0);
    m_guarded = 0;
    return {};
}

std::vector<AnswerRule> AnswerRules::rules() const {
    QMutexLocker lock(&m_mutex);
    return m_rules;
}

// Bytes already held for a rule being switched off stay held until the next feed() or a timed
// release().
void AnswerRules::setEnabled(int index, bool enabled) {
    QMutexLocker lock(&m_mutex);
    if (index >= 0 && std::size_t(index) < m_rules.size())
        m_rules[std::size_t(index)].enabled = enabled;
}

std::vector<qint64> AnswerRules::fireCounts() const {
    QMutexLocker lock(&m_mutex);
    return m_fires;
}

void AnswerRules::resetCounts() {
    QMutexLocker lock(&m_mutex);
    std::fill(m_fires.begin(), m_fires.end(), 0);
    m_guarded = 0;
}

void AnswerRules::setRateLimit(int answersPerSecond) {
    QMutexLocker lock(&m_mutex);
    // A limit of 0 would make guardAllows() refuse every answer.
    m_rateLimit = std::max(1, answersPerSecond);
}

int AnswerRules::rateLimit() const {
    QMutexLocker lock(&m_mutex);
    return m_rateLimit;
}

qint64 AnswerRules::guarded() const {
    QMutexLocker lock(&m_mutex);
    return m_guarded;
}

AnswerRules::Outcome AnswerRules::feed(RuleSide side, const QByteArray& bytes, qint64 nowUs) {
    Outcome outcome;
    QMutexLocker lock(&m_mutex);
    Stream& s = stream(side);
    const bool watched = std::any_of(m_rules.begin(), m_rules.end(), [side](const AnswerRule& r) {
        return r.enabled && r.side == side;
    });
    if (!watched) {
        // Nothing can match: whatever was held goes on first, then the bytes, untouched and
        // shared rather than copied, as this runs on every read of a port.
        outcome.pass = s.held > 0 ? s.window.right(s.held) + bytes : bytes;
        s = {};
        return outcome;
    }
    for (const char byte : bytes)
        step(side, s, byte, nowUs, outcome);
    return outcome;
}

// Only held bytes time out. The start of a request that was passed on stays in the window, so its
// rest may still match after any pause.
QByteArray AnswerRules::release(RuleSide side, qint64 nowUs) {
    QMutexLocker lock(&m_mutex);
    Stream& s = stream(side);
    if (s.held == 0 || nowUs - s.heldSinceUs < holdTimeoutMs * 1000LL)
        return {};
    // The request was abandoned half way: it goes on, and its start can match no more.
    const QByteArray pass = s.window.right(s.held);
    s = {};
    return pass;
}

bool AnswerRules::holding(RuleSide side) const {
    QMutexLocker lock(&m_mutex);
    return m_streams[side == RuleSide::Pass].held > 0;
}

// Held bytes are dropped here, not handed back as release() does.
void AnswerRules::reset(RuleSide side) {
    QMutexLocker lock(&m_mutex);
    stream(side) = {};
}

// Call with m_mutex held.
bool AnswerRules::matchesEnd(const Compiled& rule, const QByteArray& window) const {
    const qsizetype length = rule.length();
    if (window.size() < length)
        return false;
    const qsizetype start = window.size() - length;
    for (qsizetype i = 0; i < rule.pattern.size(); ++i) {
        const ByteNotation::Item item = rule.pattern.at(i);
        if (item != ByteNotation::anyByte && item != quint8(window.at(start + i)))
            return false;
    }
    if (rule.check == Checksum::Kind::None)
        return true;
    // The checksum is taken over the bytes received, since wildcards leave the pattern without
    // fixed values.
    const QByteArrayView body(window.constData() + start, rule.pattern.size());
    return Checksum::of(rule.check, body) == QByteArrayView(window).sliced(start + body.size());
}

// Whether tail, shorter than the rule, may be the start of a match. Call with m_mutex held.
bool AnswerRules::mayBecome(const Compiled& rule, QByteArrayView tail) const {
    const qsizetype items = std::min<qsizetype>(tail.size(), rule.pattern.size());
    for (qsizetype i = 0; i < items; ++i) {
        const ByteNotation::Item item = rule.pattern.at(i);
        if (item != ByteNotation::anyByte && item != quint8(tail.at(i)))
            return false;
    }
    if (tail.size() <= rule.pattern.size())
        return true;
    // Past the pattern, the checksum is already determined, so even its first byte can rule a
    // match out.
    const QByteArray sum = Checksum::of(rule.check, tail.first(rule.pattern.size()));
    return sum.startsWith(tail.sliced(rule.pattern.size()));
}

// Call with m_mutex held.
bool AnswerRules::mayFire(std::size_t index) const {
    const AnswerRule& rule = m_rules[index];
    switch (rule.limit) {
    case AnswerRule::Limit::Always:
        return true;
    case AnswerRule::Limit::Once:
        // Only answers given are counted, so a match stopped by the rate guard does not use up the
        // rule.
        return m_fires[index] < 1;
    case AnswerRule::Limit::AtMost:
        return m_fires[index] < rule.maxFires;
    }
    return false;
}

// Call with m_mutex held.
bool AnswerRules::guardAllows(qint64 nowUs) {
    // A sliding second shared by both sides and all rules. With a limit of 2 and answers at 0 and
    // 400000 us, a match at 900000 is refused, and one at 1000000 is allowed because the first has
    // expired.
    while (!m_recentUs.empty() && nowUs - m_recentUs.front() >= SecondUs)
        m_recentUs.pop_front();
    if (qsizetype(m_recentUs.size()) >= m_rateLimit)
        return false;
    m_recentUs.push_back(nowUs);
    return true;
}

// Call with m_mutex held.
void AnswerRules::step(RuleSide side, Stream& s, char byte, qint64 nowUs, Outcome& outcome) {
    s.window.append(byte);
    ++s.held;
    qsizetype longest = 0;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const AnswerRule& rule = m_rules[i];
        // A rule that has used up its count neither matches nor holds bytes, which lets a later
        // rule take the request.
        if (!rule.enabled || rule.side != side || !mayFire(i))
            continue;
        const Compiled& compiled = m_compiled[i];
        longest = std::max(longest, compiled.length());
        if (!matchesEnd(compiled, s.window))
            continue;
        // The first matching rule in list order settles the request, even when the guard refuses
        // the answer.
        if (guardAllows(nowUs)) {
            ++m_fires[i];
            outcome.answers.push_back({compiled.answer, rule.delayMs, int(i)});
        } else {
            ++m_guarded;
        }
        // The bytes before the request were never part of it and go on in any case.
        const qsizetype kept = rule.passOn ? 0 : std::min(s.held, compiled.length());
        // With holding rules 01 02 03 and 02 05, the input 01 02 05 matches the second while three
        // bytes are held: 01 goes on and 02 05 is kept back.
        outcome.pass += s.window.right(s.held).chopped(kept);
        // Starting afresh keeps a byte from serving in two requests.
        s = {};
        return;
    }
    // Held back: the longest end of the stream that may still grow into a request to hold.
    qsizetype mayHold = 0;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const AnswerRule& rule = m_rules[i];
        if (!rule.enabled || rule.side != side || rule.passOn || !mayFire(i))
            continue;
        const qsizetype most = std::min(m_compiled[i].length() - 1, s.window.size());
        // Longest first, down to what an earlier rule already needs. For the pattern 01 01 02,
        // after 01 01 01 the last two bytes may still grow into a match, so only the first is let
        // go.
        for (qsizetype k = most; k > mayHold; --k)
            if (mayBecome(m_compiled[i], QByteArrayView(s.window).last(k))) {
                mayHold = k;
                break;
            }
    }
    if (s.held > mayHold) {
        outcome.pass += s.window.right(s.held).chopped(mayHold);
        s.held = mayHold;
    }
    // Restarted by each byte that leaves something held, so the timeout measures the silence since
    // the last byte, not the age of the request.
    if (s.held > 0)
        s.heldSinceUs = nowUs;
    // Only the last bytes can still be the start of a match.
    if (s.window.size() >= longest)
        s.window.remove(0, s.window.size() - std::max<qsizetype>(longest - 1, s.held));
}
