/*
 * Runs Quillon inside the test process to check that traffic passing between two pseudo-terminals
 * ends up in a whole capture file. One group of rows feeds --capture values to CommandLine::run
 * and looks at the exit code and message; the other opens the main window, sends a Modbus request
 * and answer through the program, ends the run in six ways and reads the file back with tshark.
 * init installs handlers that record message boxes and the program's end. cleanup has to undo
 * windows, ports and monitor state, because those outlive a single row.
 */
#include "support/Modbus.h"
#include "support/PortMapping.h"
#include "support/PtyPair.h"
#include "support/Tshark.h"

#include "windows/CommandLine.h"
#include "windows/frmMain.h"
#include "windows/frmOptions.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Program.h"

#include "serial/SignalWatcher.h"
#include "serial/modCommPortCalls.h"
#include "serial/modCoreCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modMonitorCalls.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

// An empty result means the command line was accepted and the start goes on; a number is the exit
// code to end with. Standard output is dropped, since the callers compare errors alone.
std::optional<int> runCommandLine(const QStringList& arguments, QString* errors = nullptr) {
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const std::optional<int> code =
        CommandLine::run(QStringList{QStringLiteral("quillon")} + arguments, outStream, errStream);
    if (errors)
        *errors = err;
    return code;
}

} // namespace

class tst_Capture : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        mapDevices(m_device, m_passDevice);
        m_boxes.clear();
        MessageBox::setHandler(
            [this](const QString& text, const QString&, const QString&) { m_boxes << text; });
        m_ended = 0;
        Program::setHandler([this] { ++m_ended; });
        modMonitorCalls::Reset();
    }
    void cleanup() {
        // The option rows never build the main window, so this teardown waits for m_main to be
        // set. It also runs when a check failed midway and left the ports open.
        if (m_main) {
            modCommPortCalls::ClosePorts();
            for (QWidget* window : QApplication::topLevelWidgets())
                window->hide();
            Forms::unload<frmOptions>();
            delete m_main;
            m_main = nullptr;
            // Pending deleteLater calls are carried out now, so that none of them is left to run
            // in the middle of the next row.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        modMonitorCalls::Reset();
        m_device.reset();
        m_passDevice.reset();
    }

    void option_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("error");
        QTest::newRow("pcapng") << QStringList{"--capture", "run.pcapng"} << true << QString();
        QTest::newRow("text, joined by =") << QStringList{"--capture=run.txt"} << true << QString();
        QTest::newRow("raw") << QStringList{"--capture", "run.bin"} << true << QString();
        QTest::newRow("unknown extension")
            << QStringList{"--capture", "run.doc"} << false
            << QStringLiteral("quillon: bad --capture value: 'run.doc' does not end in .pcapng, "
                              ".txt or .bin (see quillon --help)\n");
        QTest::newRow("no file") << QStringList{"--capture"} << false
                                 << QStringLiteral("quillon: missing value after '--capture' "
                                                   "(see quillon --help)\n");
    }
    void option() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, starts);
        QFETCH(QString, error);
        QString errors;
        const std::optional<int> code = runCommandLine(arguments, &errors);
        // A row that starts must yield no code at all; a 0 would end the program.
        QCOMPARE(code.has_value(), !starts);
        if (!starts) {
            QCOMPARE(*code, CommandLine::usageError);
            QCOMPARE(errors, error);
        }
    }

    // The capture starts when the ports open and is complete whichever way the run ends.
    void completeAtEveryEnd_data() {
        QTest::addColumn<QString>("end");
        for (const char* end :
             {"Close Port(s)", "File > Exit", "window closed", "SIGTERM", "SIGINT", "SIGHUP"})
            QTest::newRow(end) << QString::fromLatin1(end);
    }
    void completeAtEveryEnd() {
        if (!Tshark::available())
            QSKIP("tshark is not installed (make test installs it)");
        QFETCH(QString, end);
        const QString path = m_dir.filePath(QStringLiteral("unattended.pcapng"));
        // The rows share m_dir and the file name, so the file of the row before has to go, or the
        // check below that nothing exists yet would fail.
        QFile::remove(path);
        QVERIFY(!runCommandLine({QStringLiteral("--capture"), path}).has_value());
        // The watcher has to exist before kill is called, since the default action of SIGTERM,
        // SIGINT and SIGHUP would end the test process itself.
        const SignalWatcher watcher([](int) { modCoreCalls::ShutDownProgram(); });
        m_main = &Forms::instance<frmMain>();
        m_main->show();
        Forms::instance<frmOptions>().setSelection({0, 5, 1, 0, 0, 2, 0, 0});
        modCommPortCalls::ApplyPortSettings();
        QVERIFY(!QFile::exists(path));
        m_main->menuItem(QStringLiteral("menComm_Open"))->trigger();
        QVERIFY(modGlobalVars::MSComm2->PortOpen());
        QVERIFY(QFile::exists(path));

        const QByteArray request = Modbus::readHoldingRegisters(0, 4);
        const QByteArray answer = Modbus::registersAnswer(4, 7);
        QVERIFY(m_device->writeAll(request));
        // Forwarding is checked on the wire first, so a frame absent from the capture later is not
        // mistaken for bytes that never passed.
        QCOMPARE(arrived(*m_passDevice, request.size()), request);
        QVERIFY(m_passDevice->writeAll(answer));
        QCOMPARE(arrived(*m_device, answer.size()), answer);

        if (end == u"Close Port(s)")
            m_main->menuItem(QStringLiteral("menComm_Close"))->trigger();
        else if (end == u"File > Exit")
            m_main->menuItem(QStringLiteral("menFile_Exit"))->trigger();
        else if (end == u"window closed")
            m_main->close();
        else
            ::kill(::getpid(), end == u"SIGTERM" ? SIGTERM : end == u"SIGINT" ? SIGINT : SIGHUP);
        // Closing the ports leaves the program running, so m_ended is awaited for the other five
        // ends alone. The wait runs the event loop, which lets an end that is carried out later
        // still be counted.
        if (end != u"Close Port(s)")
            QTRY_COMPARE(m_ended, 1);
        QVERIFY(!modGlobalVars::MSComm1->PortOpen());
        QVERIFY(m_boxes.isEmpty());

        const Tshark::Result read = Tshark::read(
            path, {QStringLiteral("_ws.col.Info"), QStringLiteral("frame.comment")}, true);
        QVERIFY2(read.exitCode == 0, qPrintable(read.errors));
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors));
        // Two opens, the request in and out, the answer in and out, two closes.
        QVERIFY2(read.lines.size() == 8, qPrintable(read.lines.join(u'|')));
        QVERIFY(read.lines[0].contains(QStringLiteral("opened")));
        // Counted from 0, entry 2 is the request as received and entry 5 the answer as sent on,
        // which ties both directions to the decoded text.
        QVERIFY(read.lines[2].simplified().contains(QStringLiteral("Query: Unit: 1, Func: 3")));
        QVERIFY(read.lines[5].simplified().contains(QStringLiteral("Response: Unit: 1, Func: 3")));
        QVERIFY(read.lines[7].contains(QStringLiteral("closed")));
    }

private:
    // Collects bytes until count is reached or 5 seconds pass and returns what came, so a timeout
    // shows as a short array in the caller's comparison. qWait keeps the event loop turning, as
    // the program that passes the bytes on lives in this same process. The last read may bring
    // more than count, and surplus bytes fail the comparison too.
    QByteArray arrived(PtyPair& farEnd, qsizetype count) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < 5000) {
            QTest::qWait(1);
            got += farEnd.readAvailable(0);
        }
        return got;
    }

    QTemporaryDir m_dir;
    // The test holds the far ends of both lines for the length of a row; cleanup releases them
    // after the ports are closed.
    std::unique_ptr<PtyPair> m_device;
    std::unique_ptr<PtyPair> m_passDevice;
    frmMain* m_main = nullptr;
    QStringList m_boxes;
    int m_ended = 0;
};

QTEST_MAIN(tst_Capture)
#include "tst_capture.moc"
