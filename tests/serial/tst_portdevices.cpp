#include "serial/PortDevices.h"
#include "support/PtyPair.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

void clearComVariables() {
    for (int port = 0; port <= 7; ++port)
        qunsetenv(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)));
}

dev_t deviceNumber(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_rdev : 0;
}

} // namespace

class TestPortDevices : public QObject {
    Q_OBJECT

private slots:
    void init() { clearComVariables(); }
    void cleanup() { clearComVariables(); }

    void consoleList_data();
    void consoleList();
    void environmentNamesTheDevice();
    void emptyEnvironmentFallsBackToTheList();
    void numbersOutOfRange();
    void listedDevicesAreSortedAndLeaveOutTheConsole();
    void numbersFollowTheList();
    void describeADevice();
    void describeNoDevice();
};

void TestPortDevices::consoleList_data() {
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("devices");

    QTest::newRow("virtual and serial") << "tty0 ttyS0\n" << QStringList{"/dev/tty0", "/dev/ttyS0"};
    QTest::newRow("serial only") << "ttyS0\n" << QStringList{"/dev/ttyS0"};
    QTest::newRow("usb console") << "ttyUSB0 ttyAMA0"
                                 << QStringList{"/dev/ttyUSB0", "/dev/ttyAMA0"};
    QTest::newRow("extra blanks") << "  tty0   ttyS1  \n" << QStringList{"/dev/tty0", "/dev/ttyS1"};
    QTest::newRow("none") << "" << QStringList{};
}

void TestPortDevices::consoleList() {
    QFETCH(QString, active);
    QFETCH(QStringList, devices);
    QCOMPARE(PortDevices::consoleDevices(active), devices);
}

void TestPortDevices::environmentNamesTheDevice() {
    PtyPair pty;
    for (int port = 1; port <= 6; ++port) {
        const QString path = QStringLiteral("/dev/quillon-test-%1").arg(port);
        qputenv(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)), path.toLocal8Bit());
        QCOMPARE(PortDevices::devicePath(port), std::optional<QString>(path));
    }
    qputenv("QUILLON_COM3", pty.slavePath().toLocal8Bit());
    QCOMPARE(PortDevices::devicePath(3), std::optional<QString>(pty.slavePath()));
}

void TestPortDevices::emptyEnvironmentFallsBackToTheList() {
    const std::optional<QString> unset = PortDevices::devicePath(1);
    qputenv("QUILLON_COM1", "");
    QCOMPARE(PortDevices::devicePath(1), unset);
}

void TestPortDevices::numbersOutOfRange() {
    qputenv("QUILLON_COM0", "/dev/null");
    qputenv("QUILLON_COM7", "/dev/null");
    for (int port : {-1, 0, 7, 100})
        QCOMPARE(PortDevices::devicePath(port), std::nullopt);
}

void TestPortDevices::listedDevicesAreSortedAndLeaveOutTheConsole() {
    const QStringList listed = PortDevices::listedDevices();
    QStringList sorted = listed;
    sorted.sort();
    QCOMPARE(listed, sorted);

    const QStringList consoles = PortDevices::systemConsoleDevices();
    qInfo("console: %s; listed: %s", qPrintable(consoles.join(u' ')),
          qPrintable(listed.join(u' ')));
    for (const QString& device : listed) {
        QVERIFY2(!consoles.contains(device), qPrintable(device));
        for (const QString& console : consoles) {
            const dev_t number = deviceNumber(console);
            QVERIFY2(number == 0 || deviceNumber(device) != number, qPrintable(device));
        }
    }

    // Every port the system lists is there, unless it is a console.
    const auto ports = QSerialPortInfo::availablePorts();
    int consolesLeftOut = 0;
    for (const QSerialPortInfo& info : ports) {
        if (consoles.contains(info.systemLocation()))
            ++consolesLeftOut;
        else
            QVERIFY2(listed.contains(info.systemLocation()), qPrintable(info.systemLocation()));
    }
    QCOMPARE(listed.size() + consolesLeftOut, ports.size());
    if (consolesLeftOut == 0)
        qInfo("no listed port serves as the console on this machine");
}

void TestPortDevices::numbersFollowTheList() {
    const QStringList listed = PortDevices::listedDevices();
    for (int port = 1; port <= 6; ++port) {
        const std::optional<QString> expected =
            port <= listed.size() ? std::optional<QString>(listed.at(port - 1)) : std::nullopt;
        QCOMPARE(PortDevices::devicePath(port), expected);
    }
}

void TestPortDevices::describeADevice() {
    PtyPair pty;
    qputenv("QUILLON_COM2", pty.slavePath().toLocal8Bit());
    const QString text = PortDevices::describe(2);
    QVERIFY2(text.startsWith(QStringLiteral("COM 2: ") + pty.slavePath()), qPrintable(text));
    QVERIFY2(text.contains(u"QUILLON_COM2"), qPrintable(text));
    QVERIFY2(text.contains(u"pseudo-terminal"), qPrintable(text));

    const QStringList listed = PortDevices::listedDevices();
    if (!listed.isEmpty()) {
        const QString first = PortDevices::describe(1);
        QVERIFY2(first.startsWith(QStringLiteral("COM 1: ") + listed.first()), qPrintable(first));
    }
}

void TestPortDevices::describeNoDevice() {
    const int beyond = int(PortDevices::listedDevices().size()) + 1;
    if (beyond > 6)
        QSKIP("this machine lists six serial ports");
    const QString text = PortDevices::describe(beyond);
    QCOMPARE(text, QStringLiteral("COM %1: no device is behind this number.").arg(beyond));
}

QTEST_GUILESS_MAIN(TestPortDevices)
#include "tst_portdevices.moc"
