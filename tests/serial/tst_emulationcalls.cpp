/*
 * Runs the answer rules and the send list against a fixture whose far end is a device the test
 * reads and writes itself. Entries and rules are put in through modEmulationCalls, the ports are
 * then opened, and the result is read at the far end, in the line monitor or in the fixture's
 * messages. The rules and the list outlive a single test, so they are reset before the fixture is
 * built and again after it is gone.
 */
#include "support/CoreFixture.h"

#include "serial/EmulationFile.h"
#include "serial/MonitorText.h"
#include "serial/modEmulationCalls.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace modGlobalVars;

class tst_EmulationCalls : public QObject {
    Q_OBJECT

private slots:
    void init() {
        modEmulationCalls::Reset();
        m_core = std::make_unique<LinkFixture>();
    }
    void cleanup() {
        m_core.reset();
        modEmulationCalls::Reset();
    }

    void composerStringBecomesAnEntry() {
        // The length is given because the text holds a NUL, which would otherwise end it after
        // three bytes. In the entry, the two control bytes turn into the notation \x0D and \x00,
        // and sending must turn them back.
        modCommPortCalls::AddToStringToSend(QByteArray("AT\r\0", 4));
        modEmulationCalls::AddComposerString(QStringLiteral("hello"));
        QCOMPARE(modEmulationCalls::SendList().size(), 1u);
        QCOMPARE(modEmulationCalls::SendList().front().bytes, QStringLiteral("AT\\x0D\\x00"));
        modCommPortCalls::OpenPorts();
        modEmulationCalls::SendEntryNow(0);
        QCOMPARE(m_core->mainDevice.readExactly(4), QByteArray("AT\r\0", 4));
    }

    void closedPortGivesTheSendMessage() {
        modEmulationCalls::SendList().push_back({"a", "x", 10, 0, false});
        modEmulationCalls::StartRepeat(0);
        QCOMPARE(m_core->ui.messages.size(), 1u);
        QCOMPARE(m_core->ui.messages.front().text,
                 QStringLiteral("The com port is not open...you must open the port first!"));
        QVERIFY(!modEmulationCalls::RepeatOf(0));
    }

    void repeatStartsWhenThePortsOpen() {
        // Both entries have an interval of 10 and a count of 3. The true at the end of the first
        // is what makes it start with the ports, while the second stays idle.
        modEmulationCalls::SendList().push_back({"poll", "P\\x0A", 10, 3, true});
        modEmulationCalls::SendList().push_back({"manual", "M", 10, 3, false});
        modCommPortCalls::OpenPorts();
        QCOMPARE(m_core->mainDevice.readExactly(6), QByteArray("P\nP\nP\n"));
        QVERIFY(!modEmulationCalls::RepeatOf(1));
    }

    // An answer shows in the line monitor as the port's own, after the request it answers.
    void answerShowsInTheMonitor() {
        // setRules() returns the reason for a refusal, so an empty string means that the rules
        // were taken.
        QCOMPARE(modEmulationCalls::Rules()->setRules({{"r", RuleSide::Main, "?", "!"}}),
                 QString());
        modCommPortCalls::OpenPorts();
        QVERIFY(m_core->mainDevice.writeAll("?"));
        QCOMPARE(m_core->mainDevice.readExactly(1), QByteArray("!"));
        // The answer can reach the far end before the monitor has its record, so the lambda polls
        // again on each try until the records are in.
        QTRY_VERIFY([] {
            modTimerCalls::PollIncomingData();
            return modMonitorCalls::LineMonitor().recordCount() >= 3;
        }());
        const MonitorLog& log = modMonitorCalls::LineMonitor();
        const MonitorLog::Record answer = log.record(log.recordCount() - 1);
        QCOMPARE(MonitorText::direction(answer), QStringLiteral("COM1 out answer"));
        QCOMPARE(log.bytes(answer), QByteArray("!"));
        QCOMPARE(MonitorText::direction(log.record(log.recordCount() - 2)),
                 QStringLiteral("COM1 in"));
    }

    // A file with a bad line is refused whole: the rules in use stay as they were.
    void malformedFileLoadsNothing() {
        const AnswerRule kept{"kept", RuleSide::Main, "a", "b"};
        QCOMPARE(modEmulationCalls::Rules()->setRules({kept}), QString());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rules.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Quillon answer rules\n"
                   R"({"pattern": "x", "answer": "y"})"
                   "\n"
                   R"({"pattern": "x", "answer": "y", "delayMs": "soon"})"
                   "\n");
        file.close();
        QVERIFY(!modEmulationCalls::LoadRules(path));
        QCOMPARE(m_core->ui.messages.size(), 1u);
        QVERIFY2(m_core->ui.messages.front().text.contains(QStringLiteral("line 3: ")),
                 qPrintable(m_core->ui.messages.front().text));
        QCOMPARE(modEmulationCalls::Rules()->rules(), std::vector<AnswerRule>{kept});
    }

    void savedRulesLoadBack() {
        AnswerRule rule{"poll", RuleSide::Pass, "hex: 01 ??", "hex: 02 {xor8}"};
        rule.passOn = false;
        QCOMPARE(modEmulationCalls::Rules()->setRules({rule}), QString());
        modEmulationCalls::Rules()->setRateLimit(7);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rules.txt"));
        QVERIFY(modEmulationCalls::SaveRules(path));
        // Without this reset the saved rules would still be in memory, and the comparison below
        // would pass even if loading did nothing.
        modEmulationCalls::Reset();
        QVERIFY(modEmulationCalls::LoadRules(path));
        QCOMPARE(modEmulationCalls::Rules()->rules(), std::vector<AnswerRule>{rule});
        QCOMPARE(modEmulationCalls::Rules()->rateLimit(), 7);
    }

private:
    std::unique_ptr<LinkFixture> m_core;
};

QTEST_GUILESS_MAIN(tst_EmulationCalls)
#include "tst_emulationcalls.moc"
