/*
 * Tests the command line at two levels: in process, through CommandLine::run with text streams
 * that collect the output, and as the real program in a QProcess, with pseudo-terminals as serial
 * devices. An empty exit code from run means that the windows are to start; a number means that
 * the program ends with it. Variables, --com choices and emulation files leave their marks in
 * process-wide state, so clearMappings runs before and after every test row. The runner has no GUI
 * application, so the in-process part has to manage without one.
 */
#include "serial/PortDevices.h"
#include "serial/modEmulationCalls.h"
#include "support/PtyPair.h"
#include "windows/CommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <termios.h>

namespace {

// Ends the refusals of a bad command line: the expected text is the prefix, the message and this
// suffix with its one line break. The warning and the no-display messages go without it.
const QString kHelpSuffix = QStringLiteral(" (see quillon --help)\n");

// What a run gave; exitCode stays empty when the command line lets the windows start.
struct Outcome {
    std::optional<int> exitCode;
    QString out;
    QString err;
};

// The program name is a full path here, yet the messages are expected to begin with a bare
// "quillon:", so the path must not leak into them.
Outcome runWith(const QStringList& arguments) {
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    outcome.exitCode =
        CommandLine::run(QStringList{QStringLiteral("/usr/bin/quillon")} + arguments, out, err);
    return outcome;
}

// The real program on the tests' offscreen platform, started with arguments.
void startOffscreen(QProcess& program, const QStringList& arguments) {
    // Starting from the system environment keeps what the program needs from it; only the platform
    // is replaced. The caller owns the QProcess and has to end it, as destroying one that still
    // runs kills the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUILLON_PROGRAM), arguments);
}

// Drops what a run or a test can leave behind: the variables, the --com choices and the loaded
// emulation files. Running it before a test as well keeps a QUILLON_COM variable set in the
// developer's shell out of the results.
void clearMappings() {
    for (int port = 1; port <= 6; ++port)
        qunsetenv(qPrintable(QStringLiteral("QUILLON_COM%1").arg(port)));
    PortDevices::clearOverrides();
    modEmulationCalls::Reset();
}

const QByteArray kRules = R"(# Quillon answer rules
{"rateLimit": 7}
{"name": "read", "pattern": "hex: 01 03 00 00 00 02 {crc16modbus}", "answer": "hex: 01 03 04 00 2A 00 2B {crc16modbus}"}
)";
// In the raw string \r stays a backslash and an r, as JSON wants it. "hello" is marked for the
// open and "once" is not, and programEmulatesFromTheStart relies on that difference.
const QByteArray kSendList = R"(# Quillon send list
{"name": "hello", "bytes": "hex: AA 55", "repeatMs": 20, "times": 3, "onOpen": true}
{"name": "once", "bytes": "AT\r"}
)";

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
    void consoleIsRefused();
    void absentDeviceIsAWarning();
    void comMapsThePort();
    void startStateIsRead_data();
    void startStateIsRead();
    void linesAtOpenAreRead_data();
    void linesAtOpenAreRead();
    void programStartsAtAnyRate();
    void listPortsShowsHowEachWasChosen();
    void listPortsShowsRemoteUrls();
    void listPortsTellsWhatIsAtAPath();
    void programRunsWithoutADisplay_data();
    void programRunsWithoutADisplay();
    void explicitPlatformNeedsNoDisplay();
    void programStartsInTheStateAsked();
    void emulationFilesAreLoaded();
    void emulationFilesAreRefusedWithTheirLine_data();
    void emulationFilesAreRefusedWithTheirLine();
    void programEmulatesFromTheStart();

private:
    // A file of the test's own folder with text in it; its path.
    QString fileWith(const QString& name, const QByteArray& text);

    // Removed with its contents when the test object goes, so a path from fileWith stays good for
    // the whole row.
    QTemporaryDir m_files;
};

// Replaces a file of the same name, so the next row can use the name again. The local QFile closes
// on return, which writes the text out before the caller hands the path on.
QString tst_CommandLine::fileWith(const QString& name, const QByteArray& text) {
    QFile file(m_files.filePath(name));
    // A test without its input would mislead, so a failed or short write aborts the whole run;
    // QVERIFY cannot serve in a function that returns a value.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void tst_CommandLine::initTestCase() {
    // The --version rows expect "Quillon 1.0.0", while Qt's default application name is that of
    // the test executable.
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void tst_CommandLine::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // -1: the windows start
    QTest::addColumn<QStringList>("printed");

    // These are fragments, not the full text, so the help can be reworded without touching the
    // rows as long as they still occur in it.
    const QStringList help{
        "Usage: quillon [options]", "-h, --help",     "-v, --version", "--list-ports",
        "--com <N=DEVICE>",         "QUILLON_COM<N>", "/dev/ttyUSB0"};
    QTest::newRow("no options") << QStringList{} << -1 << QStringList{};
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help;
    // --help wins over --version even when it comes second.
    QTest::newRow("help before version") << QStringList{"--version", "--help"} << 0 << help;
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{"Quillon 1.0.0\n"};
    QTest::newRow("--help names the emulation's files")
        << QStringList{"--help"} << 0 << QStringList{"--rules <FILE>", "--send-list <FILE>"};
    QTest::newRow("-v") << QStringList{"-v"} << 0 << QStringList{"Quillon 1.0.0\n"};
    QTest::newRow("--com alone starts the windows")
        << QStringList{"--com", "1=/dev/null"} << -1 << QStringList{};
    // The option ends at the first = and its value is "2=/dev/null", which holds an = of its own.
    QTest::newRow("--com=") << QStringList{"--com=2=/dev/null"} << -1 << QStringList{};
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << 0
                                  << QStringList{"COM 1: ", "COM 6: "};
}

// Measures the output in one of three ways: a single piece that ends in a line break is the whole
// output, other pieces have to occur somewhere in it, and an empty list means that nothing may be
// printed.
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

    // Malformed values share one message, which differs only in the value quoted back.
    const auto badCom = [](const char* value) {
        return QStringLiteral("bad --com value '%1': expected N=DEVICE with N from 1 to 6")
            .arg(QLatin1String(value));
    };
    QTest::newRow("unknown long") << QStringList{"--frobnicate"} << "unknown option '--frobnicate'";
    QTest::newRow("unknown short") << QStringList{"-x"} << "unknown option '-x'";
    QTest::newRow("unknown with value")
        << QStringList{"--speed=9600"} << "unknown option '--speed=9600'";
    // A good option in front does not save the line: --help may print nothing here, so the
    // arguments have to be checked before any of them is acted on.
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
    // "1=/dev/a" is well formed and comes first, yet it must not be mapped either; the loop at the
    // end of the test looks at ports 1 to 6 for that.
    QTest::newRow("bad among good")
        << QStringList{"--com", "1=/dev/a", "--com", "9=/dev/b"} << badCom("9=/dev/b");
    QTest::newRow("bad value before --version")
        << QStringList{"--version", "--com", "1"} << badCom("1");
    // The number has to be a single bare digit: " 1", "01" and "+1", which a lenient number parser
    // would take, are refused in this row and the next two.
    QTest::newRow("blank before the number")
        << QStringList{"--com", " 1=/dev/null"} << badCom(" 1=/dev/null");
    QTest::newRow("leading zero") << QStringList{"--com", "01=/dev/null"} << badCom("01=/dev/null");
    QTest::newRow("sign") << QStringList{"--com", "+1=/dev/null"} << badCom("+1=/dev/null");
    // The spellings with a blank and with = count as the same option, and the message quotes both
    // values in the order given.
    QTest::newRow("number given twice")
        << QStringList{"--com", "1=/dev/null", "--com=1=/dev/zero"}
        << "--com 1 is given twice ('1=/dev/null' and '1=/dev/zero')";
    // A remote port has to lie in 1 to 65535; this row is above that range and the next one, with
    // 0, just below it.
    QTest::newRow("remote port out of range")
        << QStringList{"--com", "1=rfc2217://host:99999"}
        << "--com 1: \"rfc2217://host:99999\" is not a valid remote port: the port must be a "
           "number from 1 to 65535";
    QTest::newRow("remote port 0") << QStringList{"--com", "2=socket://host:0"}
                                   << "--com 2: \"socket://host:0\" is not a valid remote port: "
                                      "the port must be a number from 1 to 65535";
    QTest::newRow("open bracket")
        << QStringList{"--com", "1=socket://[::1"}
        << "--com 1: \"socket://[::1\" is not a valid remote port: the bracket around the IPv6 "
           "address is not closed";
    QTest::newRow("no host") << QStringList{"--com", "1=rfc2217://:4001"}
                             << "--com 1: \"rfc2217://:4001\" is not a valid remote port: the "
                                "host is missing";
    // A scheme in front makes the value a URL, so it is not taken for the path of an absent
    // device, which would merely give a warning.
    QTest::newRow("unknown scheme")
        << QStringList{"--com", "1=foo://x:1"}
        << "--com 1: unknown scheme 'foo://' in 'foo://x:1': a port on a device server is "
           "rfc2217://HOST:PORT or socket://HOST:PORT";
    // An existing path of the wrong kind is refused at once, unlike an absent one, which
    // absentDeviceIsAWarning lets pass.
    QTest::newRow("no character device")
        << QStringList{"--com", "3=/etc/passwd"}
        << "--com 3: /etc/passwd is not a serial device (no character device)";
    // The message names /dev although /dev/ was given, so the trailing slash has to be gone by the
    // time the path is reported.
    QTest::newRow("a folder") << QStringList{"--com", "3=/dev/"}
                              << "--com 3: /dev is not a serial device (no character device)";
    QTest::newRow("bad settings")
        << QStringList{"--settings", "9600,N,9,1"}
        << "bad --settings value '9600,N,9,1': expected BAUD,PARITY,DATA,STOP with BAUD a whole "
           "number from 50 to 4000000 (such as 9600, 115200 or 250000), PARITY N, O or E, DATA 7 "
           "or 8, STOP 1 or 2";
    // 49 and 4000001 lie one step outside the range. The others break the form: a leading zero, a
    // parity in lower case or of an unknown kind, a stop value of 1.5, a missing part, a comma too
    // many, a leading blank.
    for (const char* settings :
         {"49,N,8,1", "4000001,N,8,1", "0250000,N,8,1", "9600,n,8,1", "9600,M,8,1", "9600,N,8,1.5",
          "9600,N,8", "9600,N,8,1,", " 9600,N,8,1"})
        QTest::newRow(settings) << QStringList{"--settings", settings}
                                << QStringLiteral("bad --settings value '%1': expected "
                                                  "BAUD,PARITY,DATA,STOP with BAUD a whole number "
                                                  "from 50 to 4000000 (such as 9600, 115200 or "
                                                  "250000), PARITY N, O or E, DATA 7 or 8, STOP 1 "
                                                  "or 2")
                                       .arg(QLatin1String(settings));
    // 7 and -1 lie next to the ends of the range 0 to 6. "01" shows that a leading zero is refused
    // here too, and an empty value is quoted back as a pair of quotes with nothing between.
    for (const char* pass : {"7", "-1", "01", "x", ""})
        QTest::newRow(qPrintable(QStringLiteral("--pass '%1'").arg(QLatin1String(pass))))
            << QStringList{"--pass", pass}
            << QStringLiteral("bad --pass value '%1': expected a port number from 1 to 6, or 0 "
                              "for none")
                   .arg(QLatin1String(pass));
    // The names are matched exactly, so RTSCTS in capitals is refused where rtscts is taken.
    for (const char* handshake : {"RTSCTS", "hardware", "xon", ""})
        QTest::newRow(qPrintable(QStringLiteral("--handshake '%1'").arg(QLatin1String(handshake))))
            << QStringList{"--handshake", handshake}
            << QStringLiteral("bad --handshake value '%1': expected none, xonxoff, rtscts or both")
                   .arg(QLatin1String(handshake));
    for (const char* line : {"--dtr", "--rts"})
        QTest::newRow(line) << QStringList{line, "high"}
                            << QStringLiteral("bad %1 value 'high': expected on, off or keep")
                                   .arg(QLatin1String(line));
    QTest::newRow("settings twice")
        << QStringList{"--settings", "9600,N,8,1", "--settings=300,E,7,2"}
        << "--settings is given twice ('9600,N,8,1' and '300,E,7,2')";
    // Giving the same value twice is refused as well, although the two do not contradict each
    // other.
    QTest::newRow("pass twice") << QStringList{"--pass", "1", "--pass", "1"}
                                << "--pass is given twice ('1' and '1')";
    QTest::newRow("missing settings")
        << QStringList{"--settings"} << "missing value after '--settings'";
}

// Compares the full error text, so a second line of whatever kind fails the row, and standard
// output has to stay empty.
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

// The console is whatever the kernel names in its active list, by any name that reaches it.
void tst_CommandLine::consoleIsRefused() {
    // The list differs from machine to machine, so /dev/console is the one name demanded of it;
    // the others are tried as found.
    const QStringList consoles = PortDevices::systemConsoleDevices();
    QVERIFY(consoles.contains(QStringLiteral("/dev/console")));
    for (const QString& console : consoles) {
        // The kernel can name a console for which no node exists under /dev, as in a container.
        // Such a path would give the warning for an absent device and not the refusal.
        if (!QFileInfo::exists(console))
            continue;
        const Outcome outcome = runWith({"--com", "1=" + console});
        QCOMPARE(outcome.exitCode, std::optional<int>(CommandLine::usageError));
        QCOMPARE(outcome.err, QStringLiteral("quillon: --com 1: %1 is the system console, which "
                                             "Quillon does not open")
                                      .arg(console) +
                                  kHelpSuffix);
        // mid(5) cuts off "/dev/", so /dev/console is given as the bare name console, which has to
        // be refused just the same.
        const Outcome bare = runWith({"--com", "2=" + console.mid(5)});
        QCOMPARE(bare.exitCode, std::optional<int>(CommandLine::usageError));
        QVERIFY2(bare.err.contains(u"system console"), qPrintable(bare.err));
    }
    // The link has a name that tells nothing of the console, so a check on the text of the path
    // alone would let it through; the target has to be looked at.
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("looks-like-an-adapter"));
    QVERIFY(QFile::link(QStringLiteral("/dev/console"), link));
    const Outcome linked = runWith({"--com", "1=" + link});
    QCOMPARE(linked.exitCode, std::optional<int>(CommandLine::usageError));
    QVERIFY2(linked.err.contains(u"system console"), qPrintable(linked.err));
}

// An adapter may be plugged in after the start, so a missing path only warns, on one line.
void tst_CommandLine::absentDeviceIsAWarning() {
    // The bare name is completed with /dev/ in the warning as in the mapping, and the mapping is
    // kept although nothing is there yet.
    const Outcome outcome = runWith({"--com", "4=ttyUSB-quillon-absent"});
    QCOMPARE(outcome.exitCode, std::nullopt);
    QCOMPARE(outcome.err, QStringLiteral("quillon: warning: --com 4: /dev/ttyUSB-quillon-absent "
                                         "does not exist at present; it is looked for again when "
                                         "the port opens\n"));
    QCOMPARE(PortDevices::mapping(4).device, QStringLiteral("/dev/ttyUSB-quillon-absent"));
    // Options that print and end say nothing of the devices.
    QCOMPARE(runWith({"--com", "4=ttyUSB-quillon-absent", "--version"}).err, QString());
}

void tst_CommandLine::comMapsThePort() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    // The variable names another device for the same port, so the checks below show that the
    // option wins.
    qputenv("QUILLON_COM2", "/dev/from-variable");
    // Port 2 gets the name without /dev/, such as pts/3, and port 5 the full path; both have to
    // end as the same device path.
    const Outcome outcome =
        runWith({"--com", "2=" + pty.slavePath().mid(5), "--com=5=" + pty.slavePath()});
    QCOMPARE(outcome.exitCode, std::nullopt);
    QCOMPARE(outcome.err, QString());
    const PortDevices::Mapping second = PortDevices::mapping(2);
    QCOMPARE(second.device, pty.slavePath());
    QCOMPARE(second.source, PortDevices::Source::Option);
    QCOMPARE(PortDevices::mapping(5).device, pty.slavePath());
}

void tst_CommandLine::startStateIsRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings");     // empty: not asked
    QTest::addColumn<int>("replicatePortNum"); // -1: not asked
    QTest::addColumn<int>("handshaking");      // -1: not asked
    QTest::addColumn<bool>("openPorts");
    QTest::newRow("nothing") << QStringList{} << "" << -1 << -1 << false;
    QTest::newRow("settings") << QStringList{"--settings", "19200,E,7,2"} << "19200,E,7,2" << -1
                              << -1 << false;
    QTest::newRow("slowest") << QStringList{"--settings=300,O,8,1"} << "300,O,8,1" << -1 << -1
                             << false;
    // 0 is a choice, no pass-through, and has to be told from -1, which stands for an option not
    // given.
    QTest::newRow("no pass-through") << QStringList{"--pass", "0"} << "" << 0 << -1 << false;
    QTest::newRow("pass-through 6") << QStringList{"--pass=6"} << "" << 6 << -1 << false;
    // The four names give 0, 1, 2 and 3 in this order; "none" is thus a choice of its own and
    // differs from -1.
    QTest::newRow("none") << QStringList{"--handshake", "none"} << "" << -1 << 0 << false;
    QTest::newRow("xonxoff") << QStringList{"--handshake", "xonxoff"} << "" << -1 << 1 << false;
    QTest::newRow("rtscts") << QStringList{"--handshake", "rtscts"} << "" << -1 << 2 << false;
    QTest::newRow("both") << QStringList{"--handshake", "both"} << "" << -1 << 3 << false;
    // The options come together and in another order than in the rows above, so one that swallowed
    // or reset its neighbour would show.
    QTest::newRow("everything") << QStringList{"--open", "--handshake", "rtscts",      "--pass",
                                               "2",      "--settings",  "115200,N,8,2"}
                                << "115200,N,8,2" << 2 << 2 << true;
    QTest::newRow("any rate") << QStringList{"--settings", "250000,N,8,1"} << "250000,N,8,1" << -1
                              << -1 << false;
}

void tst_CommandLine::linesAtOpenAreRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("dtr"); // -1: not asked
    QTest::addColumn<int>("rts");
    QTest::newRow("nothing") << QStringList{} << -1 << -1;
    // The columns hold the enumerator as an int so that -1 can mean an option not given. "keep" is
    // a value that was asked for and has to arrive as such.
    QTest::newRow("dtr on") << QStringList{"--dtr", "on"} << int(LineAtOpen::Raise) << -1;
    QTest::newRow("dtr off") << QStringList{"--dtr=off"} << int(LineAtOpen::Lower) << -1;
    QTest::newRow("rts keep") << QStringList{"--rts", "keep"} << -1 << int(LineAtOpen::Keep);
    QTest::newRow("both") << QStringList{"--dtr", "keep", "--rts", "off"} << int(LineAtOpen::Keep)
                          << int(LineAtOpen::Lower);
}

void tst_CommandLine::linesAtOpenAreRead() {
    QFETCH(QStringList, arguments);
    QFETCH(int, dtr);
    QFETCH(int, rts);
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    // This form of run also fills a Start, which carries the choices over to the windows; runWith
    // uses the form without it.
    CommandLine::Start start;
    QCOMPARE(CommandLine::run(QStringList{"quillon"} + arguments, out, err, start), std::nullopt);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(start.dtr ? int(*start.dtr) : -1, dtr);
    QCOMPARE(start.rts ? int(*start.rts) : -1, rts);
}

void tst_CommandLine::startStateIsRead() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(int, replicatePortNum);
    QFETCH(int, handshaking);
    QFETCH(bool, openPorts);
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    CommandLine::Start start;
    // Set to the opposite beforehand, so the comparison below passes only if run writes the field
    // in both cases, with --open and without.
    start.openPorts = !openPorts;
    QCOMPARE(CommandLine::run(QStringList{"quillon"} + arguments, out, err, start), std::nullopt);
    QCOMPARE(outcome.err, QString());
    // An option not given leaves its optional empty, which value_or turns into the mark used in
    // the table.
    QCOMPARE(start.choice.settings.value_or(QString()), settings);
    QCOMPARE(start.choice.replicatePortNum.value_or(-1), replicatePortNum);
    QCOMPARE(start.choice.handshaking.value_or(-1), handshaking);
    QCOMPARE(start.openPorts, openPorts);
}

void tst_CommandLine::listPortsShowsHowEachWasChosen() {
    PtyPair byOption;
    PtyPair byVariable;
    PtyPair overridden;
    QVERIFY(byOption.isValid() && byVariable.isValid() && overridden.isValid());
    qputenv("QUILLON_COM2", byVariable.slavePath().toLocal8Bit());
    // COM 3 has a variable and an option at once. The option wins, and the variable's path may not
    // appear anywhere in the list.
    qputenv("QUILLON_COM3", "/dev/quillon-not-this-one");
    const Outcome outcome = runWith({"--list-ports", "--com", "1=" + byOption.slavePath(), "--com",
                                     "3=" + overridden.slavePath()});
    QCOMPARE(outcome.exitCode, std::optional<int>(0));
    QCOMPARE(outcome.err, QString());

    const QString text = outcome.out;
    // The port is filled in first, then device and source in a single arg call, so a percent sign
    // in a device path would not be taken for a place marker.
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
        // The search goes on from the entry found before, so a missing or misplaced entry gives -1
        // and fails on at >= from before text.at is reached.
        const qsizetype at = text.indexOf(QStringLiteral("COM %1: ").arg(port), from);
        QVERIFY2(at >= from && (at == 0 || text.at(at - 1) == u'\n'), qPrintable(text));
        from = at;
    }
    // Continuation lines are indented by four blanks; with the empty parts skipped, a line of
    // another shape means that some text broke over a line end.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(u"COM ") || line.startsWith(u"    "), qPrintable(line));
}

// A URL is listed as given, with its protocol; a malformed one with the reason its open gives.
void tst_CommandLine::listPortsShowsRemoteUrls() {
    qputenv("QUILLON_COM2", "socket://device-server.example:2000");
    // The command line refuses a malformed URL at once; the variable's is only described.
    qputenv("QUILLON_COM3", "rfc2217://device-server.example");
    const Outcome outcome = runWith({"--list-ports", "--com", "1=rfc2217://127.0.0.1:4001"});
    QCOMPARE(outcome.exitCode, std::optional<int>(0));
    QCOMPARE(outcome.err, QString());
    const QString text = outcome.out;
    // One prefix spans three entries, so their order and the absence of anything between them are
    // checked along with the texts.
    QVERIFY2(text.startsWith("COM 1: rfc2217://127.0.0.1:4001\n    chosen by --com 1\n    a port "
                             "on an RFC 2217 server (Telnet Com Port Control)\nCOM 2: "
                             "socket://device-server.example:2000\n    chosen by QUILLON_COM2\n"
                             "    a port on a raw TCP server (no line settings)\nCOM 3: "
                             "rfc2217://device-server.example\n    chosen by QUILLON_COM3\n    not "
                             "usable: \"rfc2217://device-server.example\" is not a valid remote "
                             "port: the port number is missing."),
             qPrintable(text));
}

// A named path that cannot serve is said so; a link shows where it points.
void tst_CommandLine::listPortsTellsWhatIsAtAPath() {
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("usb-Quillon_Test_Cable-if00-port0"));
    // The link's own name goes to --com, and the list has to show both that name and the
    // pseudo-terminal behind it.
    QVERIFY(QFile::link(pty.slavePath(), link));
    // Given through a variable, because --com refuses /etc/passwd, which would end the run before
    // the list is printed.
    qputenv("QUILLON_COM2", "/etc/passwd");
    // /dev/null passes as a character device and fails as a terminal, so the two reasons for "not
    // a serial device" are told apart.
    qputenv("QUILLON_COM3", "/dev/null");
    const Outcome outcome =
        runWith({"--list-ports", "--com", "1=" + link, "--com", "4=/dev/ttyUSB-quillon-absent"});
    QCOMPARE(outcome.exitCode, std::optional<int>(0));
    const QString text = outcome.out;
    QVERIFY2(text.startsWith(QStringLiteral("COM 1: %1\n    chosen by --com 1\n    links to %2\n"
                                            "    a pseudo-terminal\n")
                                 .arg(link, pty.slavePath())),
             qPrintable(text));
    QVERIFY2(text.contains("COM 2: /etc/passwd\n    chosen by QUILLON_COM2\n    not a serial "
                           "device: /etc/passwd is no character device\n"),
             qPrintable(text));
    QVERIFY2(text.contains("COM 3: /dev/null\n    chosen by QUILLON_COM3\n    not a serial "
                           "device: /dev/null is a character device but no terminal\n"),
             qPrintable(text));
    QVERIFY2(text.contains("COM 4: /dev/ttyUSB-quillon-absent\n    chosen by --com 4\n    "
                           "absent: there is no such file at present\n"),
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
    // Nothing here prints and ends, so the program needs its windows, finds no display and exits
    // with 1, where a bad command line gives 2.
    QTest::newRow("the windows") << QStringList{} << 1 << ""
                                 << "quillon: no display: neither DISPLAY nor WAYLAND_DISPLAY is "
                                    "set, so there is nowhere to show the windows\n";
    // Valid start options make no difference to the missing display: the same message and status
    // are expected.
    QTest::newRow("the windows, in a known state")
        << QStringList{"--settings", "19200,E,7,2", "--open"} << 1 << ""
        << "quillon: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so there is nowhere "
           "to show the windows\n";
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
    // QT_QPA_PLATFORM has to go too: with offscreen inherited from the test run, the program would
    // start its windows instead of reporting that there is no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUILLON_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(60000));
    // The exit code has a meaning only after a normal exit, so a crash is ruled out first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
    // An empty text or one that ends in a line break is the full output; any other is just its
    // beginning, as for the help and the port list.
    if (out.isEmpty() || out.endsWith(u'\n'))
        QCOMPARE(printed, out);
    else
        QVERIFY2(printed.startsWith(out), qPrintable(printed));
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
}

// A platform the user chose is left to Qt, as the tests' offscreen one; an X server that is
// named but does not answer ends with one line too.
void tst_CommandLine::explicitPlatformNeedsNoDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUILLON_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    // waitForFinished returns false on a timeout, so a program still running after 2 seconds
    // passes. If it ended early, its error output becomes the message.
    QVERIFY2(!program.waitForFinished(2000), program.readAllStandardError().constData());
    // Qt's plug-in may say things of its own; Quillon says nothing.
    QVERIFY(!program.readAllStandardError().contains("quillon:"));
    // Nothing else would end this program, and waiting after the kill lets it go before its
    // QProcess is destroyed.
    program.kill();
    program.waitForFinished();

    QTemporaryDir folder;
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // No X server listens on a display number this high.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9731"));
    QProcess unanswered;
    unanswered.setProcessEnvironment(environment);
    unanswered.start(QStringLiteral(QUILLON_PROGRAM), {});
    QVERIFY(unanswered.waitForFinished(60000));
    // Qt by itself aborts when it cannot connect to a display, so a normal exit with status 1
    // shows that Quillon found out first.
    QCOMPARE(unanswered.exitStatus(), QProcess::NormalExit);
    QCOMPARE(unanswered.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(unanswered.readAllStandardError()),
             QStringLiteral("quillon: no display: the X server named by DISPLAY=:9731 does not "
                            "answer, and WAYLAND_DISPLAY is not set\n"));
}

// The real program: --settings reaches the device when --open opens it after the splash.
void tst_CommandLine::programStartsInTheStateAsked() {
    PtyPair device;
    QVERIFY(device.isValid());
    QProcess program;
    startOffscreen(program, {"--com", "1=" + device.slavePath(), "--settings", "57600,N,8,1",
                             "--handshake", "none", "--open"});
    QVERIFY(program.waitForStarted());
    // The splash holds the start for 5 seconds; then the port opens at the asked speed.
    const auto speed = [&device] {
        // Fetches the line's settings anew on each call, as the QTRY macro evaluates the
        // expression again until it holds.
        const termios line = device.attributes();
        return cfgetospeed(&line);
    };
    // A new Linux pseudo-terminal stands at 38400, so 57600 shows that the program has set the
    // line. The 20 seconds leave room for the splash and a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(speed(), speed_t(B57600), 20000);
    // terminate sends SIGTERM. A normal exit shows that the program caught it and shut down in
    // order; death by the signal itself would be reported as CrashExit.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(!program.readAllStandardError().contains("quillon:"));
}

// A rate no termios constant names reaches the device, as the pty's master side reads it.
void tst_CommandLine::programStartsAtAnyRate() {
    PtyPair device;
    QVERIFY(device.isValid());
    QProcess program;
    startOffscreen(program,
                   {"--com", "1=" + device.slavePath(), "--settings", "250000,N,8,1", "--open"});
    QVERIFY(program.waitForStarted());
    // Linux reports a rate set through termios2 as BOTHER (<asm/termbits.h>, which cannot
    // stand beside <termios.h>) in the classic speed bits.
    constexpr speed_t otherRate = 0010000;
    const auto speed = [&device] {
        const termios line = device.attributes();
        return cfgetospeed(&line);
    };
    // The speed field holds the marker for a free rate, not the number 250000; a rate with a
    // constant of its own, such as B57600 in the test above, would show that constant instead.
    QTRY_COMPARE_WITH_TIMEOUT(speed(), otherRate, 20000);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QVERIFY(!program.readAllStandardError().contains("quillon:"));
}

// The emulation's files are read before any window, as the windows' Load... reads them.
void tst_CommandLine::emulationFilesAreLoaded() {
    // Both files go into one run, and their contents are then read back from modEmulationCalls.
    const Outcome outcome =
        runWith({"--rules", fileWith(QStringLiteral("good.rules"), kRules), "--send-list",
                 fileWith(QStringLiteral("good.sends"), kSendList)});
    QCOMPARE(outcome.exitCode, std::optional<int>());
    QCOMPARE(outcome.err, QString());
    const std::vector<AnswerRule> rules = modEmulationCalls::Rules()->rules();
    // The header is a comment and the rateLimit line a setting, so the three lines of kRules give
    // a single rule.
    QCOMPARE(rules.size(), std::size_t(1));
    QCOMPARE(rules[0].name, QStringLiteral("read"));
    // {crc16modbus} stays in the stored rule as text; its two bytes first show in the answer that
    // programEmulatesFromTheStart reads.
    QCOMPARE(rules[0].answer, QStringLiteral("hex: 01 03 04 00 2A 00 2B {crc16modbus}"));
    QCOMPARE(modEmulationCalls::Rules()->rateLimit(), 7);
    const std::vector<SendEntry>& entries = modEmulationCalls::SendList();
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].name, QStringLiteral("hello"));
    QCOMPARE(entries[0].repeatMs, 20);
    QCOMPARE(entries[0].times, qint64(3));
    QVERIFY(entries[0].onOpen);
    // Reading the JSON turned the backslash and the r of the file into one carriage return.
    QCOMPARE(entries[1].bytes, QStringLiteral("AT\r"));
}

void tst_CommandLine::emulationFilesAreRefusedWithTheirLine_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("text"); // empty: no such file
    QTest::addColumn<QString>("reason");
    QTest::newRow("no rules file") << "--rules" << QByteArray() << "No such file or directory";
    QTest::newRow("rules: a bad delay")
        << "--rules" << kRules + R"({"pattern": "AT", "answer": "OK", "delayMs": -1})"
        << "line 4: \"delayMs\" must be a whole number from 0 to 60000";
    QTest::newRow("rules: a wildcard in the answer")
        << "--rules"
        << kRules + "\n# the next one is wrong\n" + R"({"pattern": "A", "answer": "??"})"
        << "line 6: the answer holds \"??\", which only a pattern may; write \\?\\? for two "
           "question marks";
    // The object breaks off after 16 characters, so the column named is 17, one past its comma.
    QTest::newRow("rules: broken JSON") << "--rules" << kRules + "{\"pattern\": \"A\",\n"
                                        << "line 4: unterminated object at column 17";
    // The first line tells the two kinds of file apart, so a send list given to --rules is refused
    // there, before its entries are looked at.
    QTest::newRow("rules: the send list's file")
        << "--rules" << kSendList
        << "line 1: the file does not begin with \"# Quillon answer rules\"";
    QTest::newRow("send list: an unknown field")
        << "--send-list" << kSendList + R"({"bytes": "A", "every": 5})"
        << "line 4: \"every\" is not a field here";
    // A file of line breaks counts as empty. The bytes themselves are needed, as an empty array in
    // this column stands for a file that does not exist.
    QTest::newRow("send list: empty")
        << "--send-list" << QByteArray("\n\n") << "line 1: the file is empty";
}

// Refused as any other bad value: one line that names the file, the line and why; exit status
// 2; nothing of the file in use.
void tst_CommandLine::emulationFilesAreRefusedWithTheirLine() {
    QFETCH(QString, option);
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    // For the row without text no file is written and the path leads nowhere; the other rows
    // overwrite one file by the name of "bad".
    const QString path = text.isEmpty() && option == QLatin1String("--rules")
                             ? m_files.filePath(QStringLiteral("absent.rules"))
                             : fileWith(QStringLiteral("bad"), text);
    const Outcome outcome = runWith({option, path});
    QCOMPARE(outcome.exitCode, std::optional<int>(CommandLine::usageError));
    QCOMPARE(outcome.err,
             QStringLiteral("quillon: bad %1 file '%2': %3").arg(option, path, reason) +
                 kHelpSuffix);
    QCOMPARE(outcome.out, QString());
    // init has cleared both lists, so an entry found here could only come from the refused file.
    QVERIFY(modEmulationCalls::Rules()->rules().empty());
    QVERIFY(modEmulationCalls::SendList().empty());
}

// The real program plays a device from its files alone: the repeats marked for the open start
// with --open, and a request is answered.
void tst_CommandLine::programEmulatesFromTheStart() {
    PtyPair device;
    QVERIFY(device.isValid());
    QProcess program;
    // The pseudo-terminal's master side plays the peer on the line. --open is what sets off the
    // entries marked onOpen, with no click in the windows.
    startOffscreen(program, {"--com", "1=" + device.slavePath(), "--rules",
                             fileWith(QStringLiteral("slave.rules"), kRules), "--send-list",
                             fileWith(QStringLiteral("start.sends"), kSendList), "--open"});
    QVERIFY(program.waitForStarted());
    // The splash holds the start for 5 seconds.
    QCOMPARE(device.readExactly(6, 20000).toHex(' '), QByteArray("aa 55 aa 55 aa 55"));
    // "hello" is two bytes sent three times, which makes the six just read. Silence now shows that
    // no fourth repeat follows and that "once", which is not marked onOpen, is not sent.
    QCOMPARE(device.readAvailable(200), QByteArray());
    // The request is the six bytes of the rule's pattern followed by their checksum, C4 0B, which
    // stands where the pattern has {crc16modbus}.
    QVERIFY(device.writeAll(QByteArray::fromHex("010300000002C40B")));
    // Seven bytes come from the rule's answer as written; 9B E4 is their checksum, worked out by
    // the program.
    QCOMPARE(device.readExactly(9).toHex(' '), QByteArray("01 03 04 00 2a 00 2b 9b e4"));
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(!program.readAllStandardError().contains("quillon:"));
}

// Sets up a QCoreApplication without a GUI, so the tests run with no display; windows are made in
// the started programs alone.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
