#include "support/CoreFixture.h"
#include "support/PtyPair.h"

#include "serial/SignalWatcher.h"
#include "serial/modCommPortCalls.h"
#include "serial/modCoreCalls.h"
#include "serial/modGlobalVars.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

using namespace modGlobalVars;

namespace {

// With this variable set the test program opens COM 1 and COM 2 as the program does, says
// so, and waits for a signal; the test sends it one.
constexpr char childVariable[] = "TST_SIGNALS_OPEN_AND_WAIT";

// The front end of the child: ending the program ends the process, as the windows' does.
class EndingFrontend : public FakeFrontend {
public:
    void endProgram() override {
        std::fflush(nullptr);
        ::_exit(0);
    }
};

int openAndWait() {
    EndingFrontend ui;
    MSComm comm1;
    MSComm comm2;
    Ui = &ui;
    MSComm1 = &comm1;
    MSComm2 = &comm2;
    modCommPortCalls::SetDefaultPortConfiguration();
    ui.selection = {0, 5, 1, 0, 0, 2, 0, 1};
    modCommPortCalls::ApplyPortSettings();
    modCommPortCalls::OpenPorts();
    if (!ui.messages.empty() || !comm1.PortOpen() || !comm2.PortOpen()) {
        std::puts("not opened");
        return 1;
    }
    const SignalWatcher watcher([](int) { modCoreCalls::ShutDownProgram(); });
    std::puts("opened");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

QString lockFileOf(const QString& device) {
    return QStringLiteral("/var/lock/LCK..") + device.mid(5).replace(u'/', u'_');
}

// A line set up as a login terminal would be: 1200 baud, echo, canonical input.
void cook(PtyPair& pty) {
    termios tio = pty.attributes();
    tio.c_lflag |= ECHO | ICANON | ISIG;
    tio.c_iflag |= ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    ::cfsetispeed(&tio, B1200);
    ::cfsetospeed(&tio, B1200);
    pty.setAttributes(tio);
}

bool sameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

} // namespace

class tst_Signals : public QObject {
    Q_OBJECT

private slots:
    void endsAsExitDoes_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // Told to end by a signal with both ports open, the program closes them: no lock file
    // is left, and each device has its line settings back.
    void endsAsExitDoes() {
        QFETCH(int, signal);
        PtyPair main;
        PtyPair pass;
        cook(main);
        cook(pass);
        const termios mainBefore = main.attributes();
        const termios passBefore = pass.attributes();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUILLON_COM1"), main.slavePath());
        environment.insert(QStringLiteral("QUILLON_COM2"), pass.slavePath());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("opened"));

        const bool lockDirectory = QFile::exists(QStringLiteral("/var/lock"));
        if (lockDirectory) {
            QVERIFY(QFile::exists(lockFileOf(main.slavePath())));
            QVERIFY(QFile::exists(lockFileOf(pass.slavePath())));
        }
        QVERIFY(!sameLine(main.attributes(), mainBefore));
        QVERIFY(!sameLine(pass.attributes(), passBefore));

        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), signal), 0);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QVERIFY(!QFile::exists(lockFileOf(main.slavePath())));
        QVERIFY(!QFile::exists(lockFileOf(pass.slavePath())));
        QVERIFY(sameLine(main.attributes(), mainBefore));
        QVERIFY(sameLine(pass.attributes(), passBefore));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return openAndWait();
    tst_Signals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signals.moc"
