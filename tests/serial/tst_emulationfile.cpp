/*
 * Checks the text form of answer rules and send lists without ports or files on disk. Values are
 * written to text and read back, and must come out equal. Malformed text must give no value at
 * all, and a reason that begins with the number of the offending line.
 */
#include "serial/EmulationFile.h"

#include <QTest>

namespace {

// Fills the rule with values that are hard to carry through text: quotes in the name, and
// backslashes in the answer that must not be taken for the file's own escapes.
AnswerRule sample() {
    AnswerRule rule;
    rule.name = QStringLiteral("read \"two\"");
    rule.side = RuleSide::Pass;
    rule.pattern = QStringLiteral("hex: 01 03 ?? ?? 00 02 {crc16modbus}");
    rule.answer = QStringLiteral("\\x06OK\\x0D");
    rule.delayMs = 25;
    rule.limit = AnswerRule::Limit::AtMost;
    rule.maxFires = 7;
    rule.passOn = false;
    rule.enabled = false;
    return rule;
}

} // namespace

class tst_EmulationFile : public QObject {
    Q_OBJECT

private slots:
    void rulesReadBack() {
        // The copy differs from sample() in its limit alone, with maxFires set to match. The third
        // rule of the set leaves its other fields at their defaults, so those must read back too.
        AnswerRule once = sample();
        once.limit = AnswerRule::Limit::Once;
        once.maxFires = 1;
        const EmulationFile::RuleSet set{{sample(), once, AnswerRule{{}, RuleSide::Main, "a", "b"}},
                                         42};
        QString error;
        const auto read = EmulationFile::readRules(EmulationFile::rulesText(set), &error);
        // A failed check leaves the test here, so the empty optional is not dereferenced below.
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->rules, set.rules);
        QCOMPARE(read->rateLimit, 42);
    }

    void sendListReadsBack() {
        const std::vector<SendEntry> entries{
            {"poll", "hex: 01 03 00 00 00 02 {crc16modbus}", 100, 0, true},
            {"hello", "AT\\x0D", 0, 5, false}};
        QString error;
        const auto read = EmulationFile::readSendList(EmulationFile::sendListText(entries), &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, entries);
    }

    void malformedRulesRefusedWithTheirLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray head = "# Quillon answer rules\n{\"rateLimit\": 10}\n";
        const QByteArray good = R"({"pattern": "a", "answer": "b"})"
                                "\n";
        QTest::newRow("no header") << QByteArray(good) << "line 1: the file does not begin with";
        QTest::newRow("empty") << QByteArray() << "line 1: the file is empty";
        QTest::newRow("bad json") << head + good + "{\"pattern\": \n"
                                  << "line 4: ";
        QTest::newRow("missing answer") << head + "\n" + good + R"({"pattern": "a"})"
                                        << "line 5: \"answer\" is missing";
        QTest::newRow("unknown field") << head + R"({"pattern": "a", "answer": "b", "x": 1})"
                                       << "line 3: \"x\" is not a field here";
        QTest::newRow("bad port") << head + R"({"pattern": "a", "answer": "b", "port": "aux"})"
                                  << "line 3: \"port\" must be";
        QTest::newRow("bad fires") << head + R"({"pattern": "a", "answer": "b", "fires": 0})"
                                   << "line 3: \"fires\" must be";
        // The JSON itself is sound here. The refusal comes from the byte notation inside the
        // pattern, so reading checks that as well.
        QTest::newRow("bad notation") << head + good + R"({"pattern": "hex: 0", "answer": "b"})"
                                      << "line 4: the pattern: hex digits go in pairs";
        QTest::newRow("wildcard answer") << head + R"({"pattern": "a", "answer": "??"})"
                                         << "line 3: the answer holds";
        QTest::newRow("negative delay")
            << head + R"({"pattern": "a", "answer": "b", "delayMs": -1})"
            << "line 3: \"delayMs\" must be a whole number";
        QTest::newRow("rate twice") << head + "{\"rateLimit\": 5}\n"
                                    << "line 3: \"rateLimit\" stands alone";
    }
    void malformedRulesRefusedWithTheirLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString reason;
        QVERIFY(!EmulationFile::readRules(text, &reason));
        // The rows hold just the start of the reason, enough to pin the line and the cause.
        QVERIFY2(reason.startsWith(error), qPrintable(reason));
    }

    void malformedSendListRefusedWithItsLine() {
        QString reason;
        const QByteArray text = "# Quillon send list\n"
                                R"({"name": "a", "bytes": "x"})"
                                "\n# a comment\n"
                                R"({"name": "b", "bytes": "x", "repeatMs": 1.5})";
        QVERIFY(!EmulationFile::readSendList(text, &reason));
        QVERIFY2(reason.startsWith("line 4: \"repeatMs\" must be a whole number"),
                 qPrintable(reason));
    }
};

QTEST_APPLESS_MAIN(tst_EmulationFile)
#include "tst_emulationfile.moc"
