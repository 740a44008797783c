#include "serial/PortDevices.h"
#include "support/PtyPair.h"
#include "windows/CommandLine.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace {

const QString kHelpSuffix = QStringLiteral(" (see quillon --help)\n");

struct Outcome {
    std::optional<int> exitCode;
    QString out;
    QString err;
};

Outcome runWith(const QStringList& arguments) {
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    outcome.exitCode =
        CommandLine::run(QStringList{QStringLiteral("/usr/bin/quillon")} + arguments, out, err);
    return outcome;
}

void clearMappings() {
    for (int port = 1; port <= 6; ++port)
        qunsetenv(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)));
    PortDevices::clearOverrides();
}

} // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { clearMappings(); }
    void cleanup() { clearMappings(); }

    void options_data();
    void options();
    void badValuesEndWithOneLine_data();
    void badValuesEndWithOneLine();
    void comMapsThePort();
    void listPortsShowsHowEachWasChosen();
    void listPortsShowsRemoteUrls();
    void programRunsWithoutADisplay_data();
    void programRunsWithoutADisplay();
};

void tst_CommandLine::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void tst_CommandLine::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // -1: the windows start
    QTest::addColumn<QStringList>("printed");

    const QStringList help{
        "Usage: quillon [options]", "-h, --help",     "-v, --version", "--list-ports",
        "--com <N=DEVICE>",         "QUILLON_COM<N>", "/dev/ttyUSB0"};
    QTest::newRow("no options") << QStringList{} << -1 << QStringList{};
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help;
    QTest::newRow("help before version") << QStringList{"--version", "--help"} << 0 << help;
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{"Quillon 1.0.0\n"};
    QTest::newRow("-v") << QStringList{"-v"} << 0 << QStringList{"Quillon 1.0.0\n"};
    QTest::newRow("--com alone starts the windows")
        << QStringList{"--com", "1=/dev/null"} << -1 << QStringList{};
    QTest::newRow("--com=") << QStringList{"--com=2=/dev/null"} << -1 << QStringList{};
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << 0
                                  << QStringList{"COM 1: ", "COM 6: "};
}

void tst_CommandLine::options() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, printed);
    const Outcome outcome = runWith(arguments);
    QCOMPARE(outcome.exitCode.value_or(-1), exitCode);
    QCOMPARE(outcome.err, QString());
    if (printed.size() == 1 && printed.first().endsWith(u'\n'))
        QCOMPARE(outcome.out, printed.first());
    for (const QString& piece : printed)
        QVERIFY2(outcome.out.contains(piece), qPrintable(piece + " not in:\n" + outcome.out));
    if (printed.isEmpty())
        QCOMPARE(outcome.out, QString());
}

void tst_CommandLine::badValuesEndWithOneLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const auto badCom = [](const char* value) {
        return QStringLiteral("bad --com value '%1': expected N=DEVICE with N from 1 to 6")
            .arg(QLatin1String(value));
    };
    QTest::newRow("unknown long") << QStringList{"--frobnicate"} << "unknown option '--frobnicate'";
    QTest::newRow("unknown short") << QStringList{"-x"} << "unknown option '-x'";
    QTest::newRow("unknown with value")
        << QStringList{"--speed=9600"} << "unknown option '--speed=9600'";
    QTest::newRow("unknown after a good one")
        << QStringList{"--help", "--bogus"} << "unknown option '--bogus'";
    QTest::newRow("missing value") << QStringList{"--com"} << "missing value after '--com'";
    QTest::newRow("stray argument")
        << QStringList{"/dev/ttyUSB0"} << "unexpected argument '/dev/ttyUSB0'";
    QTest::newRow("port 0") << QStringList{"--com", "0=/dev/ttyUSB0"} << badCom("0=/dev/ttyUSB0");
    QTest::newRow("port 7") << QStringList{"--com", "7=/dev/ttyUSB0"} << badCom("7=/dev/ttyUSB0");
    QTest::newRow("no number") << QStringList{"--com", "=/dev/ttyUSB0"} << badCom("=/dev/ttyUSB0");
    QTest::newRow("not a number") << QStringList{"--com", "x=/dev/ttyUSB0"}
                                  << badCom("x=/dev/ttyUSB0");
    QTest::newRow("no device") << QStringList{"--com", "1="} << badCom("1=");
    QTest::newRow("no equals sign")
        << QStringList{"--com", "/dev/ttyUSB0"} << badCom("/dev/ttyUSB0");
    QTest::newRow("bad among good")
        << QStringList{"--com", "1=/dev/a", "--com", "9=/dev/b"} << badCom("9=/dev/b");
    QTest::newRow("bad value before --version")
        << QStringList{"--version", "--com", "1"} << badCom("1");
}

void tst_CommandLine::badValuesEndWithOneLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Outcome outcome = runWith(arguments);
    QCOMPARE(outcome.exitCode, std::optional<int>(CommandLine::usageError));
    QCOMPARE(outcome.err, QStringLiteral("quillon: ") + message + kHelpSuffix);
    QCOMPARE(outcome.out, QString());
    // A refused command line maps nothing.
    for (int port = 1; port <= 6; ++port)
        QVERIFY(PortDevices::mapping(port).source != PortDevices::Source::Option);
}

void tst_CommandLine::comMapsThePort() {
    qputenv("QUILLON_COM2", "/dev/from-variable");
    const Outcome outcome = runWith({"--com", "2=ttyUSB7", "--com", "5=/tmp/a", "--com=5=/tmp/b"});
    QCOMPARE(outcome.exitCode, std::nullopt);
    const PortDevices::Mapping second = PortDevices::mapping(2);
    QCOMPARE(second.device, QStringLiteral("/dev/ttyUSB7"));
    QCOMPARE(second.source, PortDevices::Source::Option);
    // The last --com for a number holds.
    QCOMPARE(PortDevices::mapping(5).device, QStringLiteral("/tmp/b"));
}

void tst_CommandLine::listPortsShowsHowEachWasChosen() {
    PtyPair byOption;
    PtyPair byVariable;
    PtyPair overridden;
    QVERIFY(byOption.isValid() && byVariable.isValid() && overridden.isValid());
    qputenv("QUILLON_COM2", byVariable.slavePath().toLocal8Bit());
    qputenv("QUILLON_COM3", "/dev/quillon-not-this-one");
    const Outcome outcome = runWith({"--list-ports", "--com", "1=" + byOption.slavePath(), "--com",
                                     "3=" + overridden.slavePath()});
    QCOMPARE(outcome.exitCode, std::optional<int>(0));
    QCOMPARE(outcome.err, QString());

    const QString text = outcome.out;
    const auto block = [](int port, const QString& device, const QString& source) {
        return QStringLiteral("COM %1: %2\n    chosen by %3\n    a pseudo-terminal\n")
            .arg(port)
            .arg(device, source);
    };
    QVERIFY2(text.startsWith(block(1, byOption.slavePath(), "--com 1")), qPrintable(text));
    QVERIFY2(text.contains(block(2, byVariable.slavePath(), "QUILLON_COM2")), qPrintable(text));
    QVERIFY2(text.contains(block(3, overridden.slavePath(), "--com 3")), qPrintable(text));
    QVERIFY(!text.contains(u"quillon-not-this-one"));

    // Every number has its entry, in order, each first line flush left.
    qsizetype from = 0;
    for (int port = 1; port <= 6; ++port) {
        const qsizetype at = text.indexOf(QStringLiteral("COM %1: ").arg(port), from);
        QVERIFY2(at >= from && (at == 0 || text.at(at - 1) == u'\n'), qPrintable(text));
        from = at;
    }
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(u"COM ") || line.startsWith(u"    "), qPrintable(line));
}

// A URL is listed as given, with its protocol; a malformed one with the reason its open gives.
void tst_CommandLine::listPortsShowsRemoteUrls() {
    qputenv("QUILLON_COM2", "socket://device-server.example:2000");
    const Outcome outcome = runWith({"--list-ports", "--com", "1=rfc2217://127.0.0.1:4001", "--com",
                                     "3=rfc2217://device-server.example"});
    QCOMPARE(outcome.exitCode, std::optional<int>(0));
    QCOMPARE(outcome.err, QString());
    const QString text = outcome.out;
    QVERIFY2(text.startsWith("COM 1: rfc2217://127.0.0.1:4001\n    chosen by --com 1\n    a port "
                             "on an RFC 2217 server (Telnet Com Port Control)\nCOM 2: "
                             "socket://device-server.example:2000\n    chosen by QUILLON_COM2\n"
                             "    a port on a raw TCP server (no line settings)\nCOM 3: "
                             "rfc2217://device-server.example\n    chosen by --com 3\n    not "
                             "usable: \"rfc2217://device-server.example\" is not a valid remote "
                             "port: the port number is missing."),
             qPrintable(text));
}

void tst_CommandLine::programRunsWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Quillon 1.0.0\n"
                               << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: quillon [options]"
                            << "";
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << 0 << "COM 1: "
                                  << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "quillon: unknown option '--bogus'" + kHelpSuffix;
    QTest::newRow("bad --com") << QStringList{"--com", "8=/dev/ttyUSB0"} << 2 << ""
                               << "quillon: bad --com value '8=/dev/ttyUSB0': expected N=DEVICE "
                                  "with N from 1 to 6" +
                                      kHelpSuffix;
}

// The program itself, with no display to open: anything that tried to make a window would
// fail here instead of exiting as asked.
void tst_CommandLine::programRunsWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUILLON_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
    if (out.isEmpty() || out.endsWith(u'\n'))
        QCOMPARE(printed, out);
    else
        QVERIFY2(printed.startsWith(out), qPrintable(printed));
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
