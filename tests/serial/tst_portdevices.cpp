/*
 * Checks how a COM number from 1 to 6 is turned into a device name, and which devices are refused.
 * An option set with setOverride comes first, then the QUILLON_COM variable of that number, then
 * the sorted list of the system's serial ports. The tests feed these sources and compare what
 * mapping, devicePath, describe and unusableReason say about the same number. Variables and
 * overrides are shared by the whole process, so they are cleared before and after each test.
 * Expected values that depend on the machine are worked out at run time.
 */
#include "serial/PortDevices.h"
#include "support/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Goes from 0 to 7 although the valid numbers are 1 to 6, because numbersOutOfRange sets the
// variables on either side of that range.
void clearComVariables() {
    for (int port = 0; port <= 7; ++port)
        qunsetenv(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)));
    PortDevices::clearOverrides();
}

// Gives the number of the device behind a path, following links, so that two names for one device
// compare equal. The result is 0 when the path cannot be examined, and callers must treat 0 as
// unknown.
dev_t deviceNumber(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_rdev : 0;
}

} // namespace

class TestPortDevices : public QObject {
    Q_OBJECT

private slots:
    // Clearing first removes variables inherited from the shell that started the tests; clearing
    // again in cleanup covers a test that a failed check has ended early.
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
    void relativeNamesResolveOnce_data();
    void relativeNamesResolveOnce();
    void optionBeforeVariableBeforeList_data();
    void optionBeforeVariableBeforeList();
    void consoleIsRefusedByName_data();
    void consoleIsRefusedByName();
    void linksNameTheDevice();
    void factsOfAPseudoTerminal();
};

// The input is one line of names parted by blanks. Each name gets "/dev/" in front and keeps its
// place, while repeated blanks and the newline must not produce empty entries: "  tty0   ttyS1  "
// gives two devices.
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
    // The paths are made up, so this also shows that a device named by a variable is returned
    // without having to exist.
    for (int port = 1; port <= 6; ++port) {
        const QString path = QStringLiteral("/dev/quillon-test-%1").arg(port);
        qputenv(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)), path.toLocal8Bit());
        QCOMPARE(PortDevices::devicePath(port), std::optional<QString>(path));
    }
    // COM3 was already looked up above, so getting the new path shows that the variable is read
    // again on each call.
    qputenv("QUILLON_COM3", pty.slavePath().toLocal8Bit());
    QCOMPARE(PortDevices::devicePath(3), std::optional<QString>(pty.slavePath()));
}

void TestPortDevices::emptyEnvironmentFallsBackToTheList() {
    // What the list yields for COM1 differs between machines, so it is recorded before the
    // variable is set to empty.
    const std::optional<QString> unset = PortDevices::devicePath(1);
    qputenv("QUILLON_COM1", "");
    QCOMPARE(PortDevices::devicePath(1), unset);
}

void TestPortDevices::numbersOutOfRange() {
    // With variables set for 0 and 7, naming a path that exists, a missing result can only come
    // from the range check on the number.
    qputenv("QUILLON_COM0", "/dev/null");
    qputenv("QUILLON_COM7", "/dev/null");
    for (int port : {-1, 0, 7, 100})
        QCOMPARE(PortDevices::devicePath(port), std::nullopt);
}

void TestPortDevices::listedDevicesAreSortedAndLeaveOutTheConsole() {
    const QStringList listed = PortDevices::listedDevices();
    QStringList sorted = listed;
    // Plain string order, in which /dev/ttyS10 comes before /dev/ttyS2. COM numbers follow this
    // order.
    sorted.sort();
    QCOMPARE(listed, sorted);

    const QStringList consoles = PortDevices::systemConsoleDevices();
    qInfo("console: %s; listed: %s", qPrintable(consoles.join(u' ')),
          qPrintable(listed.join(u' ')));
    for (const QString& device : listed) {
        QVERIFY2(!consoles.contains(device), qPrintable(device));
        for (const QString& console : consoles) {
            // A console can be listed under a second name, so device numbers are compared as well
            // as names. A number of 0 is skipped, since it would match any other path that could
            // not be examined.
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
    // The loop shows that no port is missing; the sum shows that none was added or listed twice.
    // With four ports of which one is a console, three must be listed.
    QCOMPARE(listed.size() + consolesLeftOut, ports.size());
    if (consolesLeftOut == 0)
        qInfo("no listed port serves as the console on this machine");
}

void TestPortDevices::numbersFollowTheList() {
    const QStringList listed = PortDevices::listedDevices();
    for (int port = 1; port <= 6; ++port) {
        // COM1 is entry 0 of the list. With two devices listed, COM1 and COM2 have one and COM3 to
        // COM6 have none; entries after the sixth get no number.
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
    QVERIFY2(text.contains(u"chosen by QUILLON_COM2"), qPrintable(text));
    QVERIFY2(text.contains(u"pseudo-terminal"), qPrintable(text));

    const QStringList listed = PortDevices::listedDevices();
    // COM1 has no variable here, so its text must name the first listed device. A machine without
    // serial ports has nothing to compare.
    if (!listed.isEmpty()) {
        const QString first = PortDevices::describe(1);
        QVERIFY2(first.startsWith(QStringLiteral("COM 1: ") + listed.first()), qPrintable(first));
    }
}

void TestPortDevices::describeNoDevice() {
    // The first number after the end of the list, for example 3 when two devices are listed. With
    // six or more devices there is no such number within the range, and the test is skipped.
    const int beyond = int(PortDevices::listedDevices().size()) + 1;
    if (beyond > 6)
        QSKIP("this machine lists six serial ports");
    const QString text = PortDevices::describe(beyond);
    QCOMPARE(text, QStringLiteral("COM %1: no device is behind this number.").arg(beyond));
}

void TestPortDevices::relativeNamesResolveOnce_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("resolved");
    const QString here = QDir::currentPath();
    QTest::newRow("bare name") << "ttyUSB0"
                               << "/dev/ttyUSB0";
    QTest::newRow("inside /dev") << "serial/by-id/usb-x"
                                 << "/dev/serial/by-id/usb-x";
    QTest::newRow("pts") << "pts/3"
                         << "/dev/pts/3";
    QTest::newRow("working directory") << "./com1" << here + "/com1";
    QTest::newRow("parent directory") << "../com1" << QDir::cleanPath(here + "/../com1");
    QTest::newRow("absolute") << "/tmp/com1"
                              << "/tmp/com1";
    QTest::newRow("absolute, untidy") << "/tmp//a/../com1"
                                      << "/tmp/com1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("rfc2217 URL") << "rfc2217://device-server:4001"
                                 << "rfc2217://device-server:4001";
    QTest::newRow("socket URL") << "socket://192.168.1.20:2000"
                                << "socket://192.168.1.20:2000";
    QTest::newRow("URL in capitals") << "RFC2217://[fe80::1]:4001"
                                     << "RFC2217://[fe80::1]:4001";
    QTest::newRow("malformed URL") << "socket://host"
                                   << "socket://host";
}

void TestPortDevices::relativeNamesResolveOnce() {
    QFETCH(QString, given);
    QFETCH(QString, resolved);
    QCOMPARE(PortDevices::resolvedName(given), resolved);
    // An empty variable counts as not set, so there would be no name to compare with below.
    if (given.isEmpty())
        return;
    // The variable and the option must resolve a name in the same way, so each is tried on a
    // number of its own.
    qputenv("QUILLON_COM4", given.toLocal8Bit());
    QCOMPARE(PortDevices::mapping(4).device, resolved);
    PortDevices::setOverride(5, given);
    QCOMPARE(PortDevices::mapping(5).device, resolved);
    QCOMPARE(PortDevices::devicePath(5), std::optional<QString>(resolved));
}

// A null QByteArray leaves the variable unset, while QByteArray("") sets it to an empty text; both
// must have the same effect. A source of -1 marks the rows in which neither the option nor the
// variable decides.
void TestPortDevices::optionBeforeVariableBeforeList_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<int>("source");
    QTest::newRow("option alone") << "/tmp/opt" << QByteArray() << int(PortDevices::Source::Option);
    QTest::newRow("variable alone")
        << "" << QByteArray("/tmp/var") << int(PortDevices::Source::Variable);
    QTest::newRow("option wins") << "/tmp/opt" << QByteArray("/tmp/var")
                                 << int(PortDevices::Source::Option);
    QTest::newRow("empty variable is not set") << "" << QByteArray("") << -1;
    QTest::newRow("neither") << "" << QByteArray() << -1;
}

void TestPortDevices::optionBeforeVariableBeforeList() {
    QFETCH(QString, option);
    QFETCH(QByteArray, variable);
    QFETCH(int, source);
    // Taken before anything is set, as the reference for the rows that fall through to the
    // system's list.
    const PortDevices::Mapping unmapped = PortDevices::mapping(1);
    // Rows without an option pass an empty string, which must count as no override and must not
    // hide the variable.
    PortDevices::setOverride(1, option);
    if (!variable.isNull())
        qputenv("QUILLON_COM1", variable);
    const PortDevices::Mapping mapped = PortDevices::mapping(1);
    QCOMPARE(mapped.port, 1);
    if (source < 0) {
        // The system's own list decides, exactly as with nothing set.
        QCOMPARE(mapped.device, unmapped.device);
        QCOMPARE(mapped.source, unmapped.source);
        QVERIFY(mapped.source == PortDevices::Source::SystemList ||
                mapped.source == PortDevices::Source::None);
        return;
    }
    QCOMPARE(int(mapped.source), source);
    const QString expected =
        source == int(PortDevices::Source::Option) ? option : QString(variable);
    QCOMPARE(mapped.device, expected);
    const QString text = PortDevices::describe(1);
    QVERIFY2(text.startsWith("COM 1: " + expected + "\nchosen by " +
                             PortDevices::sourceName(mapped.source, 1)),
             qPrintable(text));
    QVERIFY(PortDevices::sourceName(PortDevices::Source::Option, 1).contains(u"--com 1"));
    QVERIFY(PortDevices::sourceName(PortDevices::Source::Variable, 1).contains(u"QUILLON_COM1"));
}

void TestPortDevices::consoleIsRefusedByName_data() {
    QTest::addColumn<QString>("device");
    QTest::newRow("/dev/console") << "/dev/console";
    QTest::newRow("by its bare name") << "console";
    const QStringList consoles = PortDevices::systemConsoleDevices();
    // The first entry has its own row above and is left out of the loop below. value(0) gives an
    // empty string for an empty list, so this check fails cleanly instead of reading past the end.
    QCOMPARE(consoles.value(0), QStringLiteral("/dev/console"));
    for (const QString& console : consoles.mid(1))
        QTest::newRow(qPrintable("active: " + console)) << console;
}

void TestPortDevices::consoleIsRefusedByName() {
    QFETCH(QString, device);
    const QString resolved = PortDevices::resolvedName(device);
    QVERIFY(PortDevices::isSystemConsole(resolved));

    QTemporaryDir folder;
    const QString link = folder.filePath("console-link");
    // The link points to the resolved path, because a bare name such as "console" would be looked
    // up inside the temporary folder.
    QVERIFY(QFile::link(resolved, link));
    // Port 2 gets the name from the variable and port 3 from the option, so the refusal is checked
    // for both sources, by the console's own name and through a link.
    for (const QString& name : {device, link}) {
        qputenv("QUILLON_COM2", name.toLocal8Bit());
        PortDevices::setOverride(3, name);
        for (int port : {2, 3}) {
            QCOMPARE(PortDevices::devicePath(port), std::nullopt);
            // devicePath gives nothing for a refused device, but the mapping keeps its name so
            // that the reason can quote it.
            const PortDevices::Mapping mapped = PortDevices::mapping(port);
            QVERIFY(!mapped.usable());
            const QString reason = PortDevices::unusableReason(port);
            QVERIFY2(reason.contains(mapped.device) && reason.contains(u"system console"),
                     qPrintable(reason));
            QVERIFY2(PortDevices::describe(port).contains(u"refused"),
                     qPrintable(PortDevices::describe(port)));
        }
    }
}

// A folder of its own, passed as the second argument, keeps the result independent of the links on
// the machine. Two of the three links lead to the same device and must both be found, in name
// order.
void TestPortDevices::linksNameTheDevice() {
    PtyPair pty;
    PtyPair other;
    QTemporaryDir folder;
    QVERIFY(QFile::link(pty.slavePath(), folder.filePath("usb-Maker_Adapter_42-if00-port0")));
    QVERIFY(QFile::link(other.slavePath(), folder.filePath("usb-Other_1-if00-port0")));
    QVERIFY(QFile::link(pty.slavePath(), folder.filePath("usb-Maker_Adapter_42-if01-port0")));
    const QStringList expected{folder.filePath("usb-Maker_Adapter_42-if00-port0"),
                               folder.filePath("usb-Maker_Adapter_42-if01-port0")};
    QCOMPARE(PortDevices::linksTo(pty.slavePath(), folder.path()), expected);
    // Asking with one of the links must give the same answer, that link included, since the
    // comparison is by the device behind it.
    QCOMPARE(PortDevices::linksTo(expected.first(), folder.path()), expected);
    QCOMPARE(PortDevices::linksTo("/tmp/quillon-no-such-device", folder.path()), QStringList());
}

void TestPortDevices::factsOfAPseudoTerminal() {
    PtyPair pty;
    QVERIFY(PortDevices::facts(pty.slavePath()).pseudoTerminal);
    // /dev/null is a character device too, so being one is not enough to count as a
    // pseudo-terminal.
    QVERIFY(!PortDevices::facts("/dev/null").pseudoTerminal);
    QVERIFY(!PortDevices::isSystemConsole(pty.slavePath()));
    PortDevices::setOverride(6, pty.slavePath());
    // An empty reason means the device is usable.
    QCOMPARE(PortDevices::unusableReason(6), QString());
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPortDevices)
#include "tst_portdevices.moc"
