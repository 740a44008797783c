/*
 * Turns the command line into either an exit status or a start state for the windows. run first
 * reads and checks the port mappings and start values without changing anything, then answers
 * --help and --version, and only after that sets port overrides, the capture and the emulation
 * files. An empty result means that the program should go on; the caller then hands the filled
 * Start to apply, once the main window and both port objects exist. Helpers report a refusal as a
 * text, empty when all is well, and fail turns it into the one-line message and the status.
 */
#include "windows/CommandLine.h"

#include "serial/MSComm.h"
#include "serial/PortDevices.h"
#include "serial/RemoteLink.h"
#include "serial/modEmulationCalls.h"
#include "serial/modGlobalVars.h"
#include "serial/modLineCalls.h"
#include "serial/modMonitorCalls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <array>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

namespace CommandLine {

namespace {

const QString kProgram = QStringLiteral("quillon");

// --capture FILE: the line monitor's capture for unattended runs.
QCommandLineOption captureOption() {
    return {QStringLiteral("capture"),
            QStringLiteral("Capture the line monitor into FILE from when the ports open until "
                           "they close or the program ends. The extension chooses the form: "
                           ".pcapng (for Wireshark), .txt (the monitor's text) or .bin (the raw "
                           "bytes, one file per port and direction)."),
            QStringLiteral("FILE")};
}

// An option with a value name, such as N=DEVICE, takes a value; the others are flags and are asked
// for with isSet. Where there is a short name it comes first, so names().constLast() is the long
// one that the messages quote.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    QCommandLineOption listPorts{
        QStringLiteral("list-ports"),
        QStringLiteral("Show the device behind each of COM 1 to 6, how it was chosen and what "
                       "the system knows of it, then exit.")};
    QCommandLineOption com{QStringLiteral("com"),
                           QStringLiteral("Use DEVICE as COM N (N from 1 to 6), ahead of "
                                          "QUILLON_COM<N>. Give it once for each port."),
                           QStringLiteral("N=DEVICE")};
    QCommandLineOption settings{
        QStringLiteral("settings"),
        QStringLiteral("Start with these line settings, as Serial Port Settings... offers them: "
                       "baud rate (any whole number from 50 to 4000000), parity N, O or E, data "
                       "bits 7 or 8, stop bits 1 or 2."),
        QStringLiteral("BAUD,PARITY,DATA,STOP")};
    QCommandLineOption pass{QStringLiteral("pass"),
                            QStringLiteral("Start with COM N as the pass-through port (0: none)."),
                            QStringLiteral("N")};
    QCommandLineOption handshake{
        QStringLiteral("handshake"),
        QStringLiteral("Start with this flow control: none, xonxoff, rtscts or both."),
        QStringLiteral("KIND")};
    QCommandLineOption dtr{QStringLiteral("dtr"),
                           QStringLiteral("How both ports set DTR when they open: on (raise, the "
                                          "default), off (lower) or keep (as the device has it)."),
                           QStringLiteral("on|off|keep")};
    QCommandLineOption rts{QStringLiteral("rts"),
                           QStringLiteral("How both ports set RTS when they open: on, off or "
                                          "keep, as --dtr."),
                           QStringLiteral("on|off|keep")};
    QCommandLineOption open{QStringLiteral("open"),
                            QStringLiteral("Open the port(s) once the main window is up, as "
                                           "Open Port(s) does.")};
};

// helpText puts this after the parser's own text and reads it as Latin-1, so characters outside
// that set can't be used here.
const char* const kMapping =
    "\nCOM N is the device given by --com N=DEVICE; otherwise the one in the environment\n"
    "variable QUILLON_COM<N> when it is set and not empty; otherwise the N-th serial port the\n"
    "system lists, sorted by path, leaving out the system console. A relative DEVICE is taken\n"
    "inside /dev (ttyUSB0 is /dev/ttyUSB0), unless it starts with ./ or ../ (the working\n"
    "directory). The system console is never opened. DEVICE may also name a port on a serial\n"
    "device server: rfc2217://HOST:PORT (Telnet Com Port Control) or socket://HOST:PORT (raw\n"
    "TCP, no line settings).\n"
    "\nWithout --settings, --pass and --handshake every start is 9600,N,8,1, no pass-through\n"
    "port and no flow control.\n"
    "\nExit status: 0; 1 when there is no display to show the windows on; 2 when the command\n"
    "line is not understood.\n";

// The position in this list is converted straight to LineAtOpen in readStart, so the order has to
// stay that of the enumeration.
const QStringList kLineChoices = {QStringLiteral("on"), QStringLiteral("off"),
                                  QStringLiteral("keep")};

// The position becomes the handshaking number of the start choice: none is 0, xonxoff 1, rtscts 2
// and both 3. Reordering the list would change what the words mean.
const QStringList kHandshakes = {QStringLiteral("none"), QStringLiteral("xonxoff"),
                                 QStringLiteral("rtscts"), QStringLiteral("both")};

// The argument as the user wrote it that carries an option the parser did not know.
QString writtenAs(const QStringList& arguments, const QString& name) {
    // The parser reports an unknown option by its bare name, while the message should show what
    // was typed. The program's own path is skipped, and the search ends at "--", after which
    // nothing is an option.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        QString bare = argument;
        while (bare.startsWith(u'-'))
            bare.remove(0, 1);
        // Only the part before the first = is compared, but the whole argument is returned: for
        // the name foo, --foo=3 matches and is quoted in full. If nothing matches, the name is
        // shown with two dashes.
        if (bare.section(u'=', 0, 0) == name && argument.startsWith(u'-'))
            return argument;
    }
    return QStringLiteral("--") + name;
}

// "N=DEVICE" with N one digit from 1 to 6 and a device; empty when the text is not that.
std::optional<std::pair<int, QString>> portAndDevice(const QString& value) {
    // "3=ttyUSB0" gives 3 and ttyUSB0, while "7=x", "12=x" and "1=" are refused. The device may
    // itself hold an = since only the one after the digit separates. The dot is allowed to match
    // line breaks because a path may contain them.
    static const QRegularExpression form(QStringLiteral("^([1-6])=(.+)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1).toInt(), match.captured(2));
}

// A reason as a clause of the one-line message: its first sentence, without the full stop.
QString clause(QString reason) {
    // Only a full stop followed by a space ends the sentence, so the dots in file names and host
    // names do not cut it short. The final stop goes because fail adds its hint in brackets after
    // the text.
    if (const qsizetype end = reason.indexOf(QLatin1String(". ")); end >= 0)
        reason.truncate(end);
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

// Whatever can be told of a device before it is opened: an error that ends the program, or a
// warning for a path that may appear later. Both empty when nothing is wrong.
struct DeviceCheck {
    QString error;
    QString warning;
};

DeviceCheck checkDevice(int port, const QString& device) {
    static const QRegularExpression anyScheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    // The address is parsed only to learn whether it is refused; the result is thrown away, and
    // the reason in the CommError becomes the message.
    if (isRemoteName(device)) {
        try {
            (void)parseRemoteAddress(device);
        } catch (const CommError& error) {
            return {QStringLiteral("--com %1: %2").arg(port).arg(clause(error.reason())), {}};
        }
        return {};
    }
    // The scheme and the device go into one arg() call, which fills both places at once. With
    // separate calls, a % and a digit in the user's text could be taken for a placeholder.
    if (const QRegularExpressionMatch scheme = anyScheme.match(device); scheme.hasMatch())
        return {QStringLiteral("--com %1: unknown scheme '%2://' in '%3': a port on a device "
                               "server is rfc2217://HOST:PORT or socket://HOST:PORT")
                    .arg(port)
                    .arg(scheme.captured(1), device),
                {}};
    // The tests and messages below use the resolved path, so the user sees which file a short name
    // such as ttyUSB0 was taken for.
    const QString path = PortDevices::resolvedName(device);
    if (PortDevices::isSystemConsole(path))
        return {QStringLiteral("--com %1: %2 is the system console, which Quillon does not open")
                    .arg(port)
                    .arg(path),
                {}};
    // A missing path is only a warning, because an adapter may be plugged in before the port
    // opens, while a path that exists and is no device is an error. There is no default case, so a
    // compiler can warn here when a kind is added.
    switch (PortDevices::pathKind(path)) {
    case PortDevices::PathKind::Absent:
        return {{},
                QStringLiteral("--com %1: %2 does not exist at present; it is looked for again "
                               "when the port opens")
                    .arg(port)
                    .arg(path)};
    case PortDevices::PathKind::NoDevice:
        return {QStringLiteral("--com %1: %2 is not a serial device (no character device)")
                    .arg(port)
                    .arg(path),
                {}};
    case PortDevices::PathKind::OtherDevice:
    case PortDevices::PathKind::Terminal:
        break;
    }
    return {};
}

QString helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    // The parser names the program by its path, when it knows it at all; users know it by name.
    const qsizetype usageEnd = text.indexOf(u'\n');
    // Replaces the parser's first line, up to but not including its line break, and leaves the
    // option list below it as it is.
    text.replace(0, usageEnd, QStringLiteral("Usage: %1 [options]").arg(kProgram));
    return text + QString::fromLatin1(kMapping);
}

QString listing() {
    QString text;
    for (int port = PortDevices::firstPort; port <= PortDevices::lastPort; ++port) {
        // split gives at least one element even for an empty text, so first() is valid. The first
        // line of each port stands at the margin and the rest are indented by four spaces.
        const QStringList lines = PortDevices::describe(port).split(u'\n');
        text += lines.first() + u'\n';
        for (const QString& line : lines.mid(1))
            text += QStringLiteral("    ") + line + u'\n';
    }
    return text;
}

// Returns the status so that a caller can report and leave in one statement. A message such as
// "unexpected argument 'x'" comes out as "quillon: unexpected argument 'x' (see quillon --help)",
// so it should have no full stop of its own.
int fail(QTextStream& err, const QString& message) {
    err << kProgram << ": " << message << " (see " << kProgram << " --help)\n";
    err.flush();
    return usageError;
}

// The one value of an option that takes one; an error when it is given more than once.
std::optional<QString> single(const QCommandLineParser& parser, const QCommandLineOption& option,
                              QString& error) {
    // On a repeated option the error is set but the last value is still returned, so the caller
    // has to look at error before using the value. The error is not cleared when all is well,
    // which lets several calls share one string.
    const QStringList values = parser.values(option);
    if (values.size() > 1)
        error = QStringLiteral("--%1 is given twice ('%2' and '%3')")
                    .arg(option.names().constLast(), values[0], values[1]);
    if (values.isEmpty())
        return std::nullopt;
    return values.constLast();
}

// The start state the options ask for; an error for a value the windows could not take.
QString readStart(const QCommandLineParser& parser, const Options& options, Start& start) {
    // The single calls share one error, tested once after the last of them; if two options are
    // repeated, the later call's message is the one shown. An error further down can leave start
    // partly filled, so run passes in an object of its own.
    QString error;
    const std::optional<QString> settings = single(parser, options.settings, error);
    const std::optional<QString> pass = single(parser, options.pass, error);
    const std::optional<QString> handshake = single(parser, options.handshake, error);
    const std::optional<QString> dtr = single(parser, options.dtr, error);
    const std::optional<QString> rts = single(parser, options.rts, error);
    if (!error.isEmpty())
        return error;
    // Each entry holds the value, the name for the message and a pointer to the field to fill.
    // Without the option the field is left alone, and apply then keeps the port's own setting.
    for (const auto& [value, name, chosen] :
         {std::tuple{dtr, "dtr", &start.dtr}, std::tuple{rts, "rts", &start.rts}}) {
        if (!value)
            continue;
        // The comparison is exact, so "ON" is refused.
        const qsizetype choice = kLineChoices.indexOf(*value);
        if (choice < 0)
            return QStringLiteral("bad --%1 value '%2': expected on, off or keep")
                .arg(QLatin1String(name), *value);
        *chosen = LineAtOpen(choice);
    }
    if (settings) {
        // The text is tried out on a throwaway selection, so the command line accepts just what
        // SelectSettings accepts. Only the text itself is kept; it takes effect later, through
        // apply.
        DialogSelection scratch;
        if (!modCommPortCalls::SelectSettings(scratch, *settings))
            return QStringLiteral("bad --settings value '%1': expected BAUD,PARITY,DATA,STOP "
                                  "with BAUD a whole number from 50 to 4000000 (such as 9600, "
                                  "115200 or 250000), PARITY N, O or E, DATA 7 or 8, STOP 1 or "
                                  "2")
                .arg(*settings);
        start.choice.settings = *settings;
    }
    if (pass) {
        // One digit is allowed, so "7", "07" and "-1" are refused, and 0 stands for no
        // pass-through port.
        static const QRegularExpression digit(QStringLiteral("^[0-6]$"));
        if (!digit.match(*pass).hasMatch())
            return QStringLiteral("bad --pass value '%1': expected a port number from 1 to 6, "
                                  "or 0 for none")
                .arg(*pass);
        start.choice.replicatePortNum = pass->toInt();
    }
    if (handshake) {
        const qsizetype kind = kHandshakes.indexOf(*handshake);
        if (kind < 0)
            return QStringLiteral("bad --handshake value '%1': expected none, xonxoff, rtscts or "
                                  "both")
                .arg(*handshake);
        start.choice.handshaking = static_cast<int>(kind);
    }
    start.openPorts = parser.isSet(options.open);
    return {};
}

// The ports that --com maps; an error for a malformed or repeated number or a device that can
// never be opened. Warnings collect what may still come right.
QString readPorts(const QStringList& values, std::vector<std::pair<int, QString>>& mapped,
                  QStringList& warnings) {
    // Indexed by the port number itself, with slot 0 left unused. portAndDevice lets through 1 to
    // 6, so lastPort must not fall below 6 unless its pattern is narrowed too.
    std::array<QString, PortDevices::lastPort + 1> given;
    for (const QString& value : values) {
        const auto entry = portAndDevice(value);
        if (!entry)
            return QStringLiteral("bad --com value '%1': expected N=DEVICE with N from 1 to 6")
                .arg(value);
        // The whole "N=DEVICE" text is stored, which is never empty, so an empty slot means that
        // the port has not come up yet. Repeating a port is an error even when the device is the
        // same.
        QString& earlier = given[static_cast<std::size_t>(entry->first)];
        if (!earlier.isEmpty())
            return QStringLiteral("--com %1 is given twice ('%2' and '%3')")
                .arg(entry->first)
                .arg(earlier, value);
        earlier = value;
        mapped.push_back(*entry);
    }
    // The devices are looked at only after every value has been read, so a malformed or repeated
    // mapping is reported before any trouble with a device. Warnings gathered before an error are
    // not shown, since run prints the error alone.
    for (const auto& [port, device] : mapped) {
        const DeviceCheck check = checkDevice(port, device);
        if (!check.error.isEmpty())
            return check.error;
        if (!check.warning.isEmpty())
            warnings << check.warning;
    }
    return {};
}

// --rules FILE and --send-list FILE: a device to emulate from the start, as the windows' Load...
// would set it up.
QCommandLineOption rulesOption() {
    return {QStringLiteral("rules"),
            QStringLiteral("Start with the answer rules in FILE, as Answer Rules' Load... reads "
                           "them."),
            QStringLiteral("FILE")};
}

QCommandLineOption sendListOption() {
    return {QStringLiteral("send-list"),
            QStringLiteral("Start with the send list in FILE, as Send List's Load... reads it; "
                           "its repeats marked to start when the ports open start with --open."),
            QStringLiteral("FILE")};
}

// Loads the file an emulation option names; the one-line error when it is refused.
QString loadEmulation(const QCommandLineParser& parser, const QCommandLineOption& option,
                      QString (*load)(const QString&)) {
    // When the option is absent this returns an empty text, as on success, and load is not called.
    // load has to follow the same convention: empty when the file was taken, otherwise the reason.
    QString error;
    const std::optional<QString> path = single(parser, option, error);
    if (!error.isEmpty() || !path)
        return error;
    if (const QString refused = load(*path); !refused.isEmpty())
        return QStringLiteral("bad --%1 file '%2': %3")
            .arg(option.names().constLast(), *path, clause(refused));
    return {};
}

} // namespace

// A number is the status to exit with, after any output has been written; an empty result means
// that the windows should start. start is written only in that last case.
std::optional<int> run(const QStringList& arguments, QTextStream& out, QTextStream& err,
                       Start& start) {
    const Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test and troubleshoot RS-232 serial links: send bytes, watch the reply as\n"
                       "text and hex, relay between two ports."));
    // With this mode -com is read as --com and not as the three short options c, o and m.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({options.help, options.version, options.listPorts, options.com,
                       options.settings, options.pass, options.handshake, options.dtr, options.rts,
                       options.open});
    const QCommandLineOption capture = captureOption();
    parser.addOption(capture);
    const QCommandLineOption rules = rulesOption();
    const QCommandLineOption sendList = sendListOption();
    parser.addOptions({rules, sendList});

    // parse only reports failure, where process would print and end the program itself. That keeps
    // the output on the streams passed in and leaves the exit to the caller.
    if (!parser.parse(arguments)) {
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            return fail(
                err,
                QStringLiteral("unknown option '%1'").arg(writtenAs(arguments, unknown.first())));
        QString reason = parser.errorText();
        // The reason follows "quillon: " on the same line, so it starts in lower case.
        reason[0] = reason[0].toLower();
        return fail(err, clause(reason));
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return fail(err, QStringLiteral("unexpected argument '%1'").arg(extra.first()));

    std::vector<std::pair<int, QString>> mapped;
    QStringList warnings;
    // The ports and start values are checked before --help and --version are answered, so --help
    // --pass 9 is an error and not a help text. The warnings are only collected here.
    if (const QString error = readPorts(parser.values(options.com), mapped, warnings);
        !error.isEmpty())
        return fail(err, error);
    // Filled apart from the caller's start, so that a refusal further down can't leave that one
    // half changed.
    Start asked;
    if (const QString error = readStart(parser, options, asked); !error.isEmpty())
        return fail(err, error);

    if (parser.isSet(options.help)) {
        out << helpText(parser);
        out.flush();
        return 0;
    }
    if (parser.isSet(options.version)) {
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
            << '\n';
        out.flush();
        return 0;
    }
    // Printed after --help and --version have returned, so those stay free of warnings. They go to
    // err, which keeps the listing on out clean for use in a pipe.
    for (const QString& warning : std::as_const(warnings))
        err << kProgram << ": warning: " << warning << '\n';
    err.flush();
    for (const auto& [port, device] : mapped)
        PortDevices::setOverride(port, device);
    // Stands after the overrides have been set, so that the listing can show what --com chose. It
    // leaves before the capture and the emulation files are touched.
    if (parser.isSet(options.listPorts)) {
        out << listing();
        out.flush();
        return 0;
    }
    if (parser.isSet(capture)) {
        const QString refused = modMonitorCalls::SetCommandLineCapture(parser.value(capture));
        if (!refused.isEmpty())
            return fail(err, QStringLiteral("bad --capture value: %1").arg(refused));
    }
    // The rules are read before the send list, and the first refusal ends the run. The pairs hold
    // pointers to the options, which avoids copying them. Both loaders need the same signature, or
    // the list would have no single element type.
    for (const auto& [option, load] : {std::pair{&rules, &modEmulationCalls::ReadRulesFile},
                                       std::pair{&sendList, &modEmulationCalls::ReadSendListFile}})
        if (const QString error = loadEmulation(parser, *option, load); !error.isEmpty())
            return fail(err, error);
    // Reached only when nothing was refused and no option asked for an immediate exit.
    start = asked;
    return std::nullopt;
}

// For a caller that needs only the status. The start state is dropped, but port overrides, the
// capture and the emulation files still take effect.
std::optional<int> run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    Start start;
    return run(arguments, out, err, start);
}

// Both MSComm objects have to exist by now, because they are used without a test. The settings and
// line states are put in place before the opening is queued, since they say how the ports are to
// open.
void apply(const Start& start, QObject& mainWindow) {
    modCommPortCalls::ApplyStartChoice(start.choice);
    for (MSComm* port : {modGlobalVars::MSComm1, modGlobalVars::MSComm2}) {
        // Works on the port's present values and replaces only what was asked for: with --dtr off
        // and no --rts, dtr changes and rts goes back as it was.
        LinesAtOpen lines = port->linesAtOpen();
        lines.dtr = start.dtr.value_or(lines.dtr);
        lines.rts = start.rts.value_or(lines.rts);
        modLineCalls::SetLinesAtOpen(*port, lines);
    }
    // The zero timer fires once the event loop runs, so opening does not hold up the code that
    // shows the window. With the main window as context, the call is dropped if the window is
    // destroyed first.
    if (start.openPorts)
        QTimer::singleShot(0, &mainWindow, [] { modCommPortCalls::OpenPorts(); });
}

// Decodes the arguments in the system's encoding. argv[0] stays in the list, because both the
// parser and writtenAs take the first element for the program's name and skip it.
std::optional<int> run(int argc, char* argv[], Start& start) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QString::fromLocal8Bit(argv[index]);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return run(arguments, out, err, start);
}

} // namespace CommandLine
