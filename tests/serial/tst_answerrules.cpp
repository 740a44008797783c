/*
 * Feeds request bytes to AnswerRules in different cuts and checks which answers come back, which
 * bytes are passed on and how often a rule has fired. The tests make up the clock themselves, in
 * microseconds, so nothing waits, and timeouts and rate limits can be met exactly. Each test
 * builds its own AnswerRules and loads it with setRules, which returns an empty string when it
 * accepts the rules. Matching state lives in that object, so successive feeds within a test
 * continue the same stream.
 */
#include "support/Modbus.h"

#include "serial/AnswerRules.h"

#include <QTest>

namespace {

// A Modbus read of two registers from register 0 of device 1; the last two bytes are the CRC, low
// byte first.
const QByteArray Request = QByteArray::fromHex("010300000002C40B");
// Four data bytes, the register values 1 and 2, with the CRC added by the test helper instead of
// the rule's own field.
const QByteArray Reply = Modbus::withCrc(QByteArray::fromHex("01030400010002"));

// Side and passOn keep their defaults, and tests rely on that: the rule listens on the main port
// and lets the request go on.
AnswerRule modbusRule() {
    AnswerRule rule;
    rule.name = QStringLiteral("read two");
    rule.pattern = QStringLiteral("hex: 01 03 00 00 00 02 C4 0B");
    rule.answer = QStringLiteral("hex: 01 03 04 00 01 00 02 {crc16modbus}");
    return rule;
}

// The pattern doubles as the name, because setRules quotes the name when it refuses a rule.
AnswerRule textRule(const QString& pattern, const QString& answer) {
    AnswerRule rule;
    rule.name = pattern;
    rule.pattern = pattern;
    rule.answer = answer;
    return rule;
}

// The passed bytes are joined over all reads, so a test sees what went on but not in which read;
// the answers stay apart so that they can be counted.
struct Fed {
    QByteArray pass;
    QList<QByteArray> answers;
};

// Feeds the pieces one read after another, 1 ms apart.
Fed feedPieces(AnswerRules& rules, const QList<QByteArray>& pieces,
               RuleSide side = RuleSide::Main) {
    Fed fed;
    // The clock starts over on every call while the rules keep their state: the first piece is
    // stamped 1001000, the second 1002000. A test that depends on the time between feeds must call
    // feed itself, as the rate and timeout tests do.
    qint64 now = 1000000;
    for (const QByteArray& piece : pieces) {
        const AnswerRules::Outcome outcome = rules.feed(side, piece, now += 1000);
        fed.pass += outcome.pass;
        for (const AnswerRules::Answer& answer : outcome.answers)
            fed.answers.append(answer.bytes);
    }
    return fed;
}

QList<QByteArray> bytewise(const QByteArray& bytes) {
    QList<QByteArray> pieces;
    for (const char c : bytes)
        pieces.append(QByteArray(1, c));
    return pieces;
}

} // namespace

class tst_AnswerRules : public QObject {
    Q_OBJECT

private slots:
    void theReplyIsTheModbusAnswer() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({modbusRule()}), QString());
        QCOMPARE(feedPieces(rules, {Request}).answers, QList<QByteArray>{Reply});
    }

    // The 8-byte request is cut after 1 to 7 bytes. Fresh rules for each cut keep the expected
    // fire count at 1 and leave no half match from the cut before.
    void splitAtEveryPointAnswersOnce() {
        for (qsizetype cut = 1; cut < Request.size(); ++cut) {
            AnswerRules rules;
            QCOMPARE(rules.setRules({modbusRule()}), QString());
            const Fed fed = feedPieces(rules, {Request.first(cut), Request.sliced(cut)});
            QCOMPARE(fed.answers, QList<QByteArray>{Reply});
            QCOMPARE(fed.pass, Request);
            QCOMPARE(rules.fireCounts(), std::vector<qint64>{1});
        }
        AnswerRules rules;
        QCOMPARE(rules.setRules({modbusRule()}), QString());
        QCOMPARE(feedPieces(rules, bytewise(Request)).answers, QList<QByteArray>{Reply});
    }

    void wildcardMatchesAnyAddress_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("register 0") << QByteArray::fromHex("010300000002");
        QTest::newRow("register 10") << QByteArray::fromHex("0103000A0002");
        QTest::newRow("register FFFF") << QByteArray::fromHex("0103FFFF0002");
    }
    void wildcardMatchesAnyAddress() {
        QFETCH(QByteArray, request);
        AnswerRules rules;
        QCOMPARE(rules.setRules({textRule("hex: 01 03 ?? ?? 00 02", "hex: 06")}), QString());
        QCOMPARE(feedPieces(rules, bytewise(request)).answers, QList<QByteArray>{"\x06"});
        // Function 04 instead of 03 breaks a fixed byte, so the wildcards must not loosen the rest
        // of the pattern.
        QCOMPARE(feedPieces(rules, {QByteArray::fromHex("010400000002")}).answers.size(), 0);
    }

    // A pattern ending in a checksum matches only frames whose checksum is right.
    void checksumInPatternChecksTheFrame() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({textRule("hex: 01 03 ?? ?? 00 02 {crc16modbus}", "hex: 06")}),
                 QString());
        QCOMPARE(feedPieces(rules, {QByteArray::fromHex("0103000A0002E409")}).answers.size(), 1);
        // The last byte is 08 instead of 09, so the fixed bytes and wildcards still fit and the
        // checksum alone can refuse the frame.
        QCOMPARE(feedPieces(rules, {QByteArray::fromHex("0103000A0002E408")}).answers.size(), 0);
    }

    void halvesOnTwoPortsDoNotMatch() {
        AnswerRules rules;
        AnswerRule main = modbusRule();
        AnswerRule pass = modbusRule();
        pass.side = RuleSide::Pass;
        QCOMPARE(rules.setRules({main, pass}), QString());
        // The two halves would make a whole request if the ports shared one buffer; neither rule
        // may fire, so both counts stay 0.
        QCOMPARE(feedPieces(rules, {Request.first(4)}, RuleSide::Main).answers.size(), 0);
        QCOMPARE(feedPieces(rules, {Request.sliced(4)}, RuleSide::Pass).answers.size(), 0);
        QCOMPARE(rules.fireCounts(), (std::vector<qint64>{0, 0}));
        // Each port's own stream still matches whole.
        QCOMPARE(feedPieces(rules, {Request}, RuleSide::Pass).answers.size(), 1);
    }

    void allByteValuesInPatternAndAnswer() {
        QByteArray all;
        for (int value = 0; value < 256; ++value)
            all.append(char(value));
        AnswerRules rules;
        const QString text = ByteNotation::render(all);
        QCOMPARE(rules.setRules({textRule(text, text)}), QString());
        // The match must start after five bytes of noise and run across two reads of 105 and 156
        // bytes. Using the rendered text on both sides also checks that the notation reads back to
        // the same bytes, zero included.
        const Fed fed = feedPieces(rules, {QByteArray("noise") + all.first(100), all.sliced(100)});
        QCOMPARE(fed.answers, QList<QByteArray>{all});
    }

    void matchedBytesAreConsumed() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({textRule("AA", "x")}), QString());
        // AAA holds AA at two overlapping places but gives one answer, with one A left over. The
        // next A completes a second match with it, which leaves nothing over, so six more give
        // exactly three.
        QCOMPARE(feedPieces(rules, {"AAA"}).answers.size(), 1);
        QCOMPARE(feedPieces(rules, {"A"}).answers.size(), 1);
        QCOMPARE(feedPieces(rules, bytewise("AAAAAA")).answers.size(), 3);
    }

    void firstRuleWins() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({textRule("R????", "first"), textRule("R1", "second"),
                                 textRule("R12", "third")}),
                 QString());
        // R1 completes the second rule before the first (R and any two bytes) could.
        QCOMPARE(feedPieces(rules, {"R1"}).answers, QList<QByteArray>{"second"});
        // R1 was consumed by its match, so this starts afresh: X rules out the other two patterns
        // and the 2 completes the first. R12 stays at 0 because R1 is complete one byte earlier.
        QCOMPARE(feedPieces(rules, {"RX2"}).answers, QList<QByteArray>{"first"});
        QCOMPARE(rules.fireCounts(), (std::vector<qint64>{1, 1, 0}));
    }

    void disabledRuleDoesNotAnswer() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({modbusRule()}), QString());
        rules.setEnabled(0, false);
        const Fed fed = feedPieces(rules, {Request});
        QCOMPARE(fed.answers.size(), 0);
        QCOMPARE(fed.pass, Request);
        rules.setEnabled(0, true);
        // One answer, not two: the request that arrived while the rule was off is not answered
        // late.
        QCOMPARE(feedPieces(rules, {Request}).answers.size(), 1);
    }

    // The limit travels as an int and is cast back in the test. In the first two rows maxFires is
    // 0, which must not be taken as a limit of no answers.
    void fireLimits_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("maxFires");
        QTest::addColumn<int>("answers");
        QTest::newRow("every time") << int(AnswerRule::Limit::Always) << 0 << 10;
        QTest::newRow("once") << int(AnswerRule::Limit::Once) << 0 << 1;
        QTest::newRow("at most 3") << int(AnswerRule::Limit::AtMost) << 3 << 3;
    }
    void fireLimits() {
        QFETCH(int, limit);
        QFETCH(int, maxFires);
        QFETCH(int, answers);
        AnswerRule rule = modbusRule();
        rule.limit = AnswerRule::Limit(limit);
        rule.maxFires = maxFires;
        AnswerRules rules;
        QCOMPARE(rules.setRules({rule}), QString());
        QList<QByteArray> requests;
        for (int i = 0; i < 10; ++i)
            requests.append(Request);
        QCOMPARE(feedPieces(rules, requests).answers.size(), answers);
        QCOMPARE(rules.fireCounts(), std::vector<qint64>{answers});
        rules.resetCounts();
        // After resetCounts even a rule that had used up its limit answers again.
        QCOMPARE(feedPieces(rules, {Request}).answers.size(), 1);
    }

    // The requests run from 10 ms to 1000 ms, 0.99 s from first to last, so the allowance of 5
    // does not renew within the loop. The other 95 must show up in guarded, so that no request
    // goes uncounted.
    void rateGuardHoldsAnswersPerSecond() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({textRule("?", "!")}), QString());
        rules.setRateLimit(5);
        qint64 now = 0;
        int answered = 0;
        // 100 requests in one second, 10 ms apart.
        for (int i = 0; i < 100; ++i)
            answered += int(rules.feed(RuleSide::Main, "?", now += 10000).answers.size());
        QCOMPARE(answered, 5);
        QCOMPARE(rules.guarded(), 95);
        // A second later the guard lets answers through again.
        QCOMPARE(rules.feed(RuleSide::Main, "?", now + 1000000).answers.size(), 1u);
    }

    void passOnRelaysTheRequestAtOnce() {
        AnswerRules rules;
        QCOMPARE(rules.setRules({modbusRule()}), QString());
        const AnswerRules::Outcome first = rules.feed(RuleSide::Main, Request.first(3), 0);
        // The first three bytes go on in the same call, though the match is still undecided; the
        // second call must return the remaining five without repeating them.
        QCOMPARE(first.pass, Request.first(3));
        QCOMPARE(rules.feed(RuleSide::Main, Request.sliced(3), 1000).pass, Request.sliced(3));
    }

    // A held request does not go on; what came before it, and a start that came to nothing, do.
    void holdBackKeepsOnlyTheRequest() {
        AnswerRule rule = modbusRule();
        rule.passOn = false;
        AnswerRules rules;
        QCOMPARE(rules.setRules({rule}), QString());
        const Fed fed = feedPieces(rules, bytewise(QByteArray("ab") + Request + "cd"));
        QCOMPARE(fed.answers.size(), 1);
        QCOMPARE(fed.pass, QByteArray("abcd"));

        // Five bytes match and are held, then z breaks the match: the held bytes must come out
        // ahead of it, in their old order.
        const QByteArray broken = Request.first(5) + "z";
        QCOMPARE(feedPieces(rules, bytewise(broken)).pass, broken);
    }

    void heldStartGoesOnAfterTheTimeout() {
        AnswerRule rule = modbusRule();
        rule.passOn = false;
        AnswerRules rules;
        QCOMPARE(rules.setRules({rule}), QString());
        QCOMPARE(rules.feed(RuleSide::Main, Request.first(4), 0).pass, QByteArray());
        QVERIFY(rules.holding(RuleSide::Main));
        // The bytes were held at time 0, so one microsecond short of the timeout releases nothing,
        // while the timeout itself already counts as expired.
        QCOMPARE(rules.release(RuleSide::Main, AnswerRules::holdTimeoutMs * 1000 - 1),
                 QByteArray());
        QCOMPARE(rules.release(RuleSide::Main, AnswerRules::holdTimeoutMs * 1000),
                 Request.first(4));
        QVERIFY(!rules.holding(RuleSide::Main));
        // The abandoned start cannot complete a request any more.
        QCOMPARE(rules.feed(RuleSide::Main, Request.sliced(4), 2000000).answers.size(), 0u);
    }

    void badRuleRefusedWithItsNumber_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty pattern") << ""
                                       << "x" << 0 << "the pattern is empty";
        QTest::newRow("wildcard answer") << "a"
                                         << "??" << 0 << "the answer holds \"??\"";
        QTest::newRow("bad escape") << "\\q"
                                    << "x" << 0 << "the pattern: \"\\q\" is no escape";
        // The text stops before the upper bound, so that bound can change without touching this
        // row.
        QTest::newRow("negative delay") << "a"
                                        << "x" << -1 << "the delay must be 0 to";
    }
    void badRuleRefusedWithItsNumber() {
        QFETCH(QString, pattern);
        QFETCH(QString, answer);
        QFETCH(int, delay);
        QFETCH(QString, reason);
        AnswerRules rules;
        QCOMPARE(rules.setRules({modbusRule()}), QString());
        AnswerRule bad = textRule(pattern, answer);
        bad.name = QStringLiteral("bad");
        bad.delayMs = delay;
        // A good rule goes first, so the refusal must count from 1 and name the second rule, not
        // its index.
        const QString refused = rules.setRules({modbusRule(), bad});
        QVERIFY2(refused.startsWith(QStringLiteral("Rule 2 (bad): ")), qPrintable(refused));
        QVERIFY2(refused.contains(reason), qPrintable(refused));
        // A refusal is all or nothing: the set loaded before stays in force, without the good rule
        // of the refused list being added.
        QCOMPARE(rules.rules(), std::vector<AnswerRule>{modbusRule()});
    }
};

// No application object is needed, since the rules get their time as an argument and no test runs
// an event loop.
QTEST_APPLESS_MAIN(tst_AnswerRules)
#include "tst_answerrules.moc"
