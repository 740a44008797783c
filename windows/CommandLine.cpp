#include "windows/CommandLine.h"

#include "serial/PortDevices.h"
#include "serial/modMonitorCalls.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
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
};

const char* const kMapping =
    "\nCOM N is the device given by --com N=DEVICE; otherwise the one in the environment\n"
    "variable QUILLON_COM<N> when it is set and not empty; otherwise the N-th serial port the\n"
    "system lists, sorted by path, leaving out the system console. A relative DEVICE is taken\n"
    "inside /dev (ttyUSB0 is /dev/ttyUSB0), unless it starts with ./ or ../ (the working\n"
    "directory). The system console is never opened. DEVICE may also name a port on a serial\n"
    "device server: rfc2217://HOST:PORT (Telnet Com Port Control) or socket://HOST:PORT (raw\n"
    "TCP, no line settings).\n"
    "\nExit status: 0, or 2 when the command line is not understood.\n";

// The argument as the user wrote it that carries an option the parser did not know.
QString writtenAs(const QStringList& arguments, const QString& name) {
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        QString bare = argument;
        while (bare.startsWith(u'-'))
            bare.remove(0, 1);
        if (bare.section(u'=', 0, 0) == name && argument.startsWith(u'-'))
            return argument;
    }
    return QStringLiteral("--") + name;
}

// "N=DEVICE" with N from 1 to 6 and a device; empty when the text is not that.
std::optional<std::pair<int, QString>> portAndDevice(const QString& value) {
    const qsizetype equals = value.indexOf(u'=');
    if (equals <= 0)
        return std::nullopt;
    bool isNumber = false;
    const int port = value.left(equals).toInt(&isNumber);
    const QString device = value.mid(equals + 1);
    if (!isNumber || port < PortDevices::firstPort || port > PortDevices::lastPort ||
        device.isEmpty())
        return std::nullopt;
    return std::make_pair(port, device);
}

QString helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    // The parser names the program by its path, when it knows it at all; users know it by name.
    const qsizetype usageEnd = text.indexOf(u'\n');
    text.replace(0, usageEnd, QStringLiteral("Usage: %1 [options]").arg(kProgram));
    return text + QString::fromLatin1(kMapping);
}

QString listing() {
    QString text;
    for (int port = PortDevices::firstPort; port <= PortDevices::lastPort; ++port) {
        const QStringList lines = PortDevices::describe(port).split(u'\n');
        text += lines.first() + u'\n';
        for (const QString& line : lines.mid(1))
            text += QStringLiteral("    ") + line + u'\n';
    }
    return text;
}

int fail(QTextStream& err, const QString& message) {
    err << kProgram << ": " << message << " (see " << kProgram << " --help)\n";
    err.flush();
    return usageError;
}

} // namespace

std::optional<int> run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    const Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test and troubleshoot RS-232 serial links: send bytes, watch the reply as\n"
                       "text and hex, relay between two ports."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({options.help, options.version, options.listPorts, options.com});
    const QCommandLineOption capture = captureOption();
    parser.addOption(capture);

    if (!parser.parse(arguments)) {
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            return fail(
                err,
                QStringLiteral("unknown option '%1'").arg(writtenAs(arguments, unknown.first())));
        QString reason = parser.errorText();
        reason[0] = reason[0].toLower();
        if (reason.endsWith(u'.'))
            reason.chop(1);
        return fail(err, reason);
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return fail(err, QStringLiteral("unexpected argument '%1'").arg(extra.first()));

    std::vector<std::pair<int, QString>> mapped;
    const QStringList comValues = parser.values(options.com);
    for (const QString& value : comValues) {
        const auto entry = portAndDevice(value);
        if (!entry)
            return fail(err, QStringLiteral("bad --com value '%1': expected N=DEVICE with N "
                                            "from 1 to 6")
                                 .arg(value));
        mapped.push_back(*entry);
    }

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
    for (const auto& [port, device] : mapped)
        PortDevices::setOverride(port, device);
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
    return std::nullopt;
}

std::optional<int> run(int argc, char* argv[]) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QString::fromLocal8Bit(argv[index]);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return run(arguments, out, err);
}

} // namespace CommandLine
