/*
 * Runs a real ser2net process in front of a pty, so that a test can reach one serial device both
 * through RFC 2217 and through raw TCP. The constructor picks the ports, writes the YAML
 * configuration into a temporary directory and ends in start(), which leaves a listening server or
 * a reason in m_problem. Ports, pty and configuration belong to the object and not to the process,
 * so stop() followed by start() brings the server back at the same addresses. Tests normally enter
 * through REQUIRE_SER2NET, which turns a reason into a skip.
 */
#pragma once

#include "serial/RemoteLink.h"
#include "support/Loopback.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A ser2net with two accepters on the loopback, one Telnet with RFC 2217 and one raw TCP,
// both in front of the slave of a pty whose master the test holds.
class Ser2net {
public:
    // Goes into the options of the Telnet accepter; the raw accepter gets no signature.
    static constexpr char signatureText[] = "Quillon test bench";

    Ser2net() : m_telnetPort(loopback::freePort()), m_rawPort(loopback::freePort()) {
        if (!m_pty.isValid() || !m_dir.isValid()) {
            m_problem = QStringLiteral("no pty or temporary directory");
            return;
        }
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        // Leaving here keeps m_program empty, which makes a later start() do nothing and keep this
        // reason.
        if (program.isEmpty()) {
            m_problem = QStringLiteral("ser2net is not installed (make test installs it)");
            return;
        }
        m_program = program;
        m_config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(m_config);
        file.open(QIODevice::WriteOnly);
        const QString device = m_pty.slavePath() + QStringLiteral(",9600n81,local");
        // The chained arg calls fill %1 and %2, and the last one fills %3 and %4 together, with %3
        // used by both connectors. The % of %YAML has no digit after it, so arg leaves it alone.
        file.write(QStringLiteral("%YAML 1.1\n---\n"
                                  "connection: &telnet\n"
                                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%3\n"
                                  "  options:\n"
                                  "    signature: \"%4\"\n"
                                  "connection: &raw\n"
                                  "  accepter: tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3\n")
                       .arg(m_telnetPort)
                       .arg(m_rawPort)
                       .arg(device, QLatin1String(signatureText))
                       .toUtf8());
        // Closing flushes the text to disk; ser2net reads the file as soon as start() runs it.
        file.close();
        start();
    }
    ~Ser2net() { stop(); }

    // Empty while ser2net runs; otherwise why it does not.
    [[nodiscard]] QString problem() const { return m_problem; }
    PtyPair& pty() { return m_pty; }

    [[nodiscard]] RemoteAddress address(RemoteProtocol protocol) const {
        return RemoteAddress{protocol, QStringLiteral("127.0.0.1"),
                             protocol == RemoteProtocol::Rfc2217 ? m_telnetPort : m_rawPort};
    }

    // The URL a COM n mapping names the accepter by.
    [[nodiscard]] QString url(RemoteProtocol protocol) const { return address(protocol).url(); }

    // Call stop() first if a process is running: the new QProcess replaces the old one, and
    // QProcess kills a running child when it is destroyed.
    void start() {
        if (m_program.isEmpty())
            return;
        m_process = std::make_unique<QProcess>();
        // With the channels merged, readAll below also returns what ser2net wrote to its error
        // output.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(m_program, {QStringLiteral("-n"), QStringLiteral("-d"),
                                     QStringLiteral("-u"), QStringLiteral("-c"), m_config});
        if (!m_process->waitForStarted(5000)) {
            m_problem = QStringLiteral("ser2net did not start: ") + m_process->errorString();
            return;
        }
        // The wait also ends when the process exits, so a rejected configuration does not cost the
        // full 10 seconds. That is why the state is tested again afterwards: up is true in both
        // cases.
        const bool up = QTest::qWaitFor(
            [&] {
                return (loopback::listening(m_telnetPort) && loopback::listening(m_rawPort)) ||
                       m_process->state() == QProcess::NotRunning;
            },
            10000);
        if (!up || m_process->state() == QProcess::NotRunning)
            m_problem = QStringLiteral("ser2net did not listen: ") +
                        QString::fromLocal8Bit(m_process->readAll());
        else
            m_problem.clear();
    }

    // Asks first, kills after 5 seconds, then waits so that the child is gone on return. The reset
    // makes a second call, such as the destructor's, do nothing.
    void stop() {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }

private:
    PtyPair m_pty;
    QTemporaryDir m_dir;
    quint16 m_telnetPort;
    quint16 m_rawPort;
    QString m_program;
    QString m_config;
    QString m_problem;
    std::unique_ptr<QProcess> m_process;
};

// Starts a ser2net for the test, or skips the test with the reason it could not start.
#define REQUIRE_SER2NET(server)                                                                    \
    auto server = std::make_unique<Ser2net>();                                                     \
    if (!server->problem().isEmpty())                                                              \
        QSKIP(qPrintable(server->problem()));
